#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "game_audio_tap.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace kyv::audio {

// Captures one process's sound from PulseAudio: a record stream on the monitor of the sink that
// plays the process's sink input, limited to that one sink input, so no other program's sound is
// mixed in. The sink input is the one whose "application.process.id" is the process id (Wine sets
// it to the pid of the Windows program's process). Audio arrives on the main loop thread of
// PulseAudio's client library, which is the ring's producer.
class PulseAudioCapture final : public CaptureSource {
 public:
  // `timeout` bounds each wait for the server while starting, so a stuck server cannot stall the
  // streamer's main loop for long.
  explicit PulseAudioCapture(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  uint32_t start(int pid, AudioRing& ring) override;
  void stop() override;

 private:
  struct Target {
    uint32_t sink_input = 0;
    uint32_t sink = 0;
    std::string monitor;
    uint32_t rate = 0;
  };

  bool connect();
  bool find_target(int pid, Target& target);
  bool open_stream(const Target& target);
  template <typename Done>
  bool wait_until(Done done);
  bool finish(pa_operation* operation);
  static void on_read(pa_stream* stream, size_t bytes, void* self);

  std::chrono::milliseconds timeout_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  AudioRing* ring_ = nullptr;
};

}  // namespace kyv::audio
