#pragma once

// Game-audio capture as the main loop drives it: once per pass it retries starting the capture
// when due, drains captured audio to the engine and keeps the audio status file up to date.
// Constructed only when the streamer is given "--audio-pid-file".

namespace kyv::streamer {

class AudioPump {
 public:
  virtual ~AudioPump() = default;
  virtual void on_pass() = 0;
};

}  // namespace kyv::streamer
