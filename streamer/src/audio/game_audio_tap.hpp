#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio_ring.hpp"
#include "sample_converter.hpp"

namespace kyv::audio {

// The platform's capture of one process's sound. Its capture thread is the ring's only producer.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Starts feeding the sound of process `pid`, as 32-bit float stereo, into `ring`. Returns the
  // capture's sample rate, or 0 when capture could not start (everything made so far is undone).
  virtual uint32_t start(int pid, AudioRing& ring) = 0;
  // Stops capture; once it returns no more audio reaches the ring. Safe in any state.
  virtual void stop() = 0;
};

// Receives one converted chunk: interleaved 16-bit stereo at 48 kHz, and whether it is audible.
using AudioSink = std::function<void(std::span<const uint8_t> bytes, bool audible)>;

// Capture of the game process: the platform source fills the ring on its own thread, the main loop
// drains it in chunks through the converter.
class GameAudioTap {
 public:
  static constexpr uint32_t kMinChunk = 128;
  static constexpr uint32_t kMaxChunk = 1024;

  explicit GameAudioTap(std::unique_ptr<CaptureSource> source);
  ~GameAudioTap();
  GameAudioTap(const GameAudioTap&) = delete;
  GameAudioTap& operator=(const GameAudioTap&) = delete;

  // False when `pid` is below 1, capture already runs, or the source or converter fails.
  bool start(int pid);
  // Converts up to kMaxChunk queued frames, when at least kMinChunk are queued, and hands the
  // result to `sink`. A chunk the converter fails on is lost.
  void drain(const AudioSink& sink);
  void stop();

  bool started() const { return started_; }
  uint32_t sample_rate() const { return converter_ ? converter_->input_rate() : 0; }
  AudioRing& ring() { return *ring_; }

 private:
  std::unique_ptr<CaptureSource> source_;
  std::unique_ptr<AudioRing> ring_ = std::make_unique<AudioRing>();
  std::unique_ptr<SampleConverter> converter_;
  std::vector<float> input_;
  std::vector<int16_t> output_;
  bool started_ = false;
};

}  // namespace kyv::audio
