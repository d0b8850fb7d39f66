#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio_pump.hpp"
#include "game_audio_tap.hpp"
#include "process_search.hpp"

namespace kyv::audio {

inline constexpr std::string_view kStatusFileName = "audio-status.txt";
inline constexpr std::string_view kStatusWaiting = "Waiting for game audio / macOS permission";
inline constexpr std::string_view kStatusCapturing = "Capture active; waiting for audible game audio";
inline constexpr std::string_view kStatusSent = "Game audio sent to Quest (playback test pending)";

// The leading decimal integer of the pid file's text (leading white space and a sign allowed), or
// 0 when the file cannot be read, holds no such integer, or the value does not fit a process id.
int read_pid_file(const std::filesystem::path& path);

// Game audio for the streamer's main loop: finds the game process from the pid file, retries
// capture every 2 seconds until it starts, then drains the captured audio to the engine while a
// headset is connected, and keeps audio-status.txt beside the pid file up to date.
class GameAudioCapture final : public streamer::AudioPump {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::filesystem::path pid_file;
    // The engine's audio entry: 48 kHz 16-bit stereo bytes; true when accepted.
    std::function<bool(const uint8_t* data, size_t length)> send;
    // Whether a headset is connected (the bridge's connection flag).
    std::function<bool()> connected;
    std::unique_ptr<CaptureSource> source;
    // The system's process table when null.
    std::shared_ptr<const ProcessTable> processes;
    // steady_clock::now when empty.
    std::function<Clock::time_point()> now;
    // Where a failed status write is reported; standard error when empty.
    std::function<void(const std::string& message)> report;
  };

  static constexpr Clock::duration kRetryInterval = std::chrono::seconds(2);

  // Writes the first status text; the first start attempt is due at once.
  explicit GameAudioCapture(Options options);

  // One main-loop pass: a start attempt when due, then a drain once capture runs.
  void on_pass() override;

  bool capturing() const { return tap_.started(); }
  const std::filesystem::path& status_file() const { return status_file_; }

 private:
  bool try_start();
  void send(std::span<const uint8_t> bytes, bool audible);
  void write_status(std::string_view text) const;

  Options options_;
  GameAudioTap tap_;
  std::filesystem::path status_file_;
  Clock::time_point next_attempt_;
  bool audible_sent_ = false;
};

}  // namespace kyv::audio
