#pragma once

// The sample buffer between the microphone's receive loop and the audio output, and the playback
// source that drains it in fixed batches.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvo_audio {

// Interleaved 32-bit float samples. The receive loop appends at the back, the playback source takes
// from the front; each holds the mutex for one packet or one batch.
struct SampleBuffer {
  std::mutex mutex;
  std::deque<float> samples;
};

// The next `frames` frames of `channels` samples each, removed from the front of the buffer: silence
// (and the buffer left alone) while it holds fewer than `frames` whole frames, and faded out when
// fewer than `frames` whole frames remain after it, so that playback ends near silence instead of
// cutting off. The caller holds the buffer's mutex.
std::vector<float> get_next_frame_batch(std::deque<float>& buffer, std::size_t channels, std::size_t frames);

// The pull side of playback: yields the buffer's samples one by one, refilling its batch under the
// buffer's mutex whenever the cursor comes back to the start, and never ends. It never waits for the
// network: an empty buffer plays silence at once.
class StreamingSource {
 public:
  // `channels` and `batch_frames` are at least 1.
  StreamingSource(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels, std::uint32_t sample_rate,
                  std::size_t batch_frames);

  float next();
  // Fills `out` with the next samples, interleaved like the source.
  void fill(std::span<float> out);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  std::shared_ptr<SampleBuffer> buffer_;
  std::vector<float> current_batch_;
  std::size_t cursor_ = 0;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::size_t batch_frames_;
};

}  // namespace orvo_audio
