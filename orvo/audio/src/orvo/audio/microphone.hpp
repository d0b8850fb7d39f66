#pragma once

// Playback of the headset's microphone: the audio stream's packets become samples in the shared
// buffer, kept at a steady fill, and an output device plays them. Packet losses are smoothed with a
// fade-out, a re-buffering pause and a fade-in; a buffer that grows too long is cut back with a
// cross-fade.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/audio/devices.hpp"
#include "orvo/audio/sample_buffer.hpp"
#include "orvo/common/connection_result.hpp"
#include "orvo/common/error.hpp"

namespace orvo_audio {

inline constexpr std::string_view AUDIO_LOG_TARGET = "orvo_audio";
inline constexpr std::chrono::milliseconds AUDIO_RECEIVE_TIMEOUT{500};

// Frame counts of the buffering settings: B, the frames of one playback batch, and A, the frames the
// buffer holds on average.
struct MicrophoneBuffering {
  std::size_t batch_frames;
  std::size_t average_frames;
};

// sample rate x milliseconds / 1000 for both. Fails for a batch of no frames (a zero sample rate or
// batch), which could not be played; an average below one batch is raised to one batch, since the
// cut-back of an overflow blends a whole batch of what it keeps.
orvo::Result<MicrophoneBuffering> microphone_buffering(std::uint32_t sample_rate,
                                                       std::uint64_t average_buffering_ms,
                                                       std::uint64_t batch_ms);

// Signed 16-bit little-endian samples as floats (value / 32768), appended to `out`; a trailing odd
// byte is ignored.
void append_samples(std::span<const std::uint8_t> payload, std::vector<float>& out);

// The receiving side of the buffer: one call per packet, in arrival order, on one thread.
class SampleReceiver {
 public:
  SampleReceiver(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels, MicrophoneBuffering counts);

  void receive(std::span<const std::uint8_t> payload, bool had_packet_loss);

  // Frames collected while playback re-buffers.
  std::size_t recovery_frames() const { return recovery_.size() / channels_; }

 private:
  std::shared_ptr<SampleBuffer> buffer_;
  std::size_t channels_;
  std::size_t batch_;
  std::size_t average_;
  std::vector<float> recovery_;
  std::vector<float> incoming_;
};

// Receives the audio stream's packets until `is_running()` turns false (checked before every wait of
// at most 500 ms) and hands them to `SampleReceiver`. A receive failure other than a time-out, or a
// packet whose payload cannot be taken, ends it with that error.
//
// Receiver: `recv(timeout)` gives an orvo::ConnectionResult of a packet with `get()` (a Result of the
// header and the payload bytes) and `had_packet_loss()`, as the stream socket's receivers do.
template <class IsRunning, class Receiver>
orvo::Result<void> receive_samples_loop(IsRunning&& is_running, Receiver& receiver, SampleReceiver& samples) {
  while (is_running()) {
    auto packet = receiver.recv(AUDIO_RECEIVE_TIMEOUT);
    if (!packet) {
      if (packet.error().is_try_again()) continue;
      return std::unexpected(std::move(packet.error()).error());
    }
    auto data = packet->get();
    if (!data) return std::unexpected(std::move(data.error()));
    samples.receive(data->second, packet->had_packet_loss());
  }
  return {};
}

// Playback started on an output device, with the receiving side of its buffer. Playback stops when
// this is dropped.
struct MicrophonePlayback {
  std::unique_ptr<Playback> playback;
  SampleReceiver receiver;
};

orvo::Result<MicrophonePlayback> start_microphone_playback(const AudioDevice& device, std::uint16_t channels,
                                                           std::uint32_t sample_rate,
                                                           std::uint64_t average_buffering_ms,
                                                           std::uint64_t batch_ms);

// Plays the audio stream on `device` while `is_running()` holds. An output that cannot be opened or
// started is returned as the error; the end of the stream (a receive failure) ends playback and is a
// success.
template <class IsRunning, class Receiver>
orvo::Result<void> play_audio_loop(IsRunning&& is_running, const AudioDevice& device,
                                   std::uint16_t channels_count, std::uint32_t sample_rate,
                                   std::uint64_t average_buffering_ms, std::uint64_t batch_ms,
                                   Receiver& receiver) {
  auto started =
      start_microphone_playback(device, channels_count, sample_rate, average_buffering_ms, batch_ms);
  if (!started) return std::unexpected(std::move(started.error()));
  (void)receive_samples_loop(is_running, receiver, started->receiver);
  return {};
}

}  // namespace orvo_audio
