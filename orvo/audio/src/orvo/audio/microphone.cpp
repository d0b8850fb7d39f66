/*
 * Plays the headset's microphone stream. Each packet is decoded from 16-bit samples to floats and
 * appended to a `SampleBuffer` that a `StreamingSource` drains on the output side.
 * `start_microphone_playback` converts the millisecond settings into frame counts, creates the
 * buffer and the source, starts the device and returns a `SampleReceiver` bound to the same
 * buffer. `receive` holds the buffer's mutex from its first change to its last, so the output
 * never takes a batch from a half-rearranged buffer. During re-buffering, packets gather in
 * `recovery_` rather than in the shared buffer.
 */
#include "orvo/audio/microphone.hpp"

#include <algorithm>
#include <iterator>

#include "orvo/common/log.hpp"

namespace orvo_audio {

namespace {

// The multiplication happens first, in 64 bits with an overflow check, and the division rounds
// down. For example, 48000 Hz × 10 ms gives 480000 / 1000 = 480 frames, and 44100 Hz × 1 ms gives
// 44.
std::optional<std::size_t> frames_of(std::uint32_t sample_rate, std::uint64_t ms) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(sample_rate), ms, &product)) return std::nullopt;
  return static_cast<std::size_t>(product / 1000);
}

}  // namespace

orvo::Result<MicrophoneBuffering> microphone_buffering(std::uint32_t sample_rate,
                                                       std::uint64_t average_buffering_ms,
                                                       std::uint64_t batch_ms) {
  const auto batch = frames_of(sample_rate, batch_ms);
  const auto average = frames_of(sample_rate, average_buffering_ms);
  if (!batch || !average) return orvo::fail("Microphone buffering too long to count in frames");
  if (*batch == 0)
    return orvo::fail("Microphone batch of 0 frames (sample rate " + std::to_string(sample_rate) +
                      " Hz, batch " + std::to_string(batch_ms) + " ms)");
  // Example: at 48000 Hz, a 5 ms average (240 frames) with a 10 ms batch (480 frames) gives an
  // average of 480 frames.
  return MicrophoneBuffering{.batch_frames = *batch, .average_frames = std::max(*average, *batch)};
}

void append_samples(std::span<const std::uint8_t> payload, std::vector<float>& out) {
  out.reserve(out.size() + payload.size() / 2);
  for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
    // The low byte comes first. Converting to `int16_t` wraps values at 0x8000 and above to
    // negatives, so the floats fall in [-1, 1).
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(payload[i]) |
                                                 static_cast<std::uint16_t>(payload[i + 1]) << 8);
    out.push_back(static_cast<float>(value) / 32768.0f);
  }
}

SampleReceiver::SampleReceiver(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels,
                               MicrophoneBuffering counts)
    : buffer_(std::move(buffer)),
      channels_(channels),
      batch_(counts.batch_frames),
      average_(counts.average_frames) {}

// `C`, `B` and `A` are nonzero: `start_microphone_playback` rejects zero channels,
// `microphone_buffering` rejects a zero batch, and the average is at least one batch.
void SampleReceiver::receive(std::span<const std::uint8_t> payload, bool had_packet_loss) {
  incoming_.clear();
  append_samples(payload, incoming_);

  std::lock_guard lock(buffer_->mutex);
  auto& buffer = buffer_->samples;
  const std::size_t C = channels_;
  const std::size_t B = batch_;
  const std::size_t A = average_;
  const auto frames = [&] { return buffer.size() / C; };

  // After a loss, at most one batch of old audio stays in the buffer, for the output to fade out
  // or for a cross-fade later. Frames collected before the loss are dropped.
  if (had_packet_loss) {
    orvo::log::info(AUDIO_LOG_TARGET, "Audio packet loss!");
    if (frames() < B)
      buffer.clear();
    else
      buffer.resize(B * C);
    recovery_.clear();
  }

  // A buffer holding less than one batch would only play silence, because `get_next_frame_batch`
  // returns nothing from it. Its samples move to `recovery_`, and playback re-buffers from there.
  if (frames() < B) {
    recovery_.insert(recovery_.end(), buffer.begin(), buffer.end());
    buffer.clear();
  }

  if (!buffer.empty() && !had_packet_loss) {
    buffer.insert(buffer.end(), incoming_.begin(), incoming_.end());
  } else {
    recovery_.insert(recovery_.end(), incoming_.begin(), incoming_.end());
    // Playback resumes only once more than A + B frames have gathered. For example, with A = B =
    // 480 it waits until more than 960 frames are collected.
    if (recovery_.size() / C > A + B) {
      // The first batch of recovered audio fades in, with gain f / B rising from 0.
      for (std::size_t f = 0; f < B; ++f) {
        const float gain = static_cast<float>(f) / static_cast<float>(B);
        for (std::size_t c = 0; c < C; ++c) recovery_[f * C + c] *= gain;
      }
      // This applies when a loss left exactly one batch still unplayed. That batch is faded out
      // over the fade-in and then dropped, so the old audio cross-fades into the new instead of
      // playing twice.
      if (had_packet_loss && frames() == B) {
        for (std::size_t f = 0; f < B; ++f) {
          const float gain = 1.0f - static_cast<float>(f) / static_cast<float>(B);
          for (std::size_t c = 0; c < C; ++c) recovery_[f * C + c] += buffer[f * C + c] * gain;
        }
        buffer.clear();
      }
      buffer.insert(buffer.end(), recovery_.begin(), recovery_.end());
      recovery_.clear();
      orvo::log::info(AUDIO_LOG_TARGET, "Audio recovered");
    }
  }

  const std::size_t n = frames();
  // Example: with A = B = 480 and 1500 frames, 1500 > 1440, so the first 1020 frames are erased
  // and the last 480 kept. The kept part's first batch is blended with the first batch that was
  // removed. Since A ≥ B, at least B frames remain to blend.
  if (n > 2 * A + B) {
    orvo::log::info(AUDIO_LOG_TARGET, "Audio buffer overflow! size: {}", n);
    const auto removed_end = buffer.begin() + static_cast<std::ptrdiff_t>((n - A) * C);
    std::vector<float> removed(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(B * C));
    buffer.erase(buffer.begin(), removed_end);
    for (std::size_t f = 0; f < B; ++f) {
      const float gain = static_cast<float>(f) / static_cast<float>(B);
      for (std::size_t c = 0; c < C; ++c) {
        float& kept = buffer[f * C + c];
        kept = kept * gain + removed[f * C + c] * (1.0f - gain);
      }
    }
  }
}

orvo::Result<MicrophonePlayback> start_microphone_playback(const AudioDevice& device, std::uint16_t channels,
                                                           std::uint32_t sample_rate,
                                                           std::uint64_t average_buffering_ms,
                                                           std::uint64_t batch_ms) {
  // Zero channels is rejected here, because `receive` divides by the channel count and the
  // source's batch would be empty.
  if (channels == 0) return orvo::fail("Microphone stream without channels");
  auto counts = microphone_buffering(sample_rate, average_buffering_ms, batch_ms);
  if (!counts) return std::unexpected(std::move(counts.error()));
  auto buffer = std::make_shared<SampleBuffer>();
  // The source and the receiver share one buffer. If the device fails to start, both are released
  // and no receiver is returned.
  auto source = std::make_shared<StreamingSource>(buffer, channels, sample_rate, counts->batch_frames);
  auto playback = play(device, std::move(source));
  if (!playback) return std::unexpected(std::move(playback.error()));
  return MicrophonePlayback{.playback = std::move(*playback),
                            .receiver = SampleReceiver(std::move(buffer), channels, *counts)};
}

}  // namespace orvo_audio
