/*
 * Hands the shared buffer's samples to the output in fixed batches. `StreamingSource` locks the
 * buffer once per batch, not once per sample, and then serves that batch one sample at a time
 * until its cursor wraps.
 */
#include "orvo/audio/sample_buffer.hpp"

#include <algorithm>
#include <utility>

namespace orvo_audio {

std::vector<float> get_next_frame_batch(std::deque<float>& buffer, std::size_t channels, std::size_t frames) {
  const std::size_t count = channels * frames;
  // Example: with 2 channels and 480 frames, a buffer of 959 samples holds only 479 whole frames.
  // It yields silence and is left untouched.
  if (buffer.size() / channels < frames) return std::vector<float>(count, 0.0f);

  std::vector<float> batch(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  // The fade runs from gain 1 down to 1 / frames. With 4 frames, the gains are 1, 0.75, 0.5 and
  // 0.25.
  if (buffer.size() / channels < frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      const float gain = 1.0f - static_cast<float>(f) / static_cast<float>(frames);
      for (std::size_t c = 0; c < channels; ++c) batch[f * channels + c] *= gain;
    }
  }
  return batch;
}

StreamingSource::StreamingSource(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels,
                                 std::uint32_t sample_rate, std::size_t batch_frames)
    : buffer_(std::move(buffer)),
      channels_(channels),
      sample_rate_(sample_rate),
      batch_frames_(batch_frames) {}

float StreamingSource::next() {
  if (cursor_ == 0) {
    std::lock_guard lock(buffer_->mutex);
    current_batch_ = get_next_frame_batch(buffer_->samples, channels_, batch_frames_);
  }
  const float sample = current_batch_[cursor_];
  // The batch always has `channels × batch_frames` samples, which is nonzero under the
  // constructor's rule. The modulo therefore never divides by zero and brings the cursor back to 0
  // for the next batch.
  cursor_ = (cursor_ + 1) % current_batch_.size();
  return sample;
}

void StreamingSource::fill(std::span<float> out) {
  for (float& sample : out) sample = next();
}

}  // namespace orvo_audio
