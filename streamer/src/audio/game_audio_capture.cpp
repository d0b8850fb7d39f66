/*
 * Finds the game process through a pid file, starts the tap on it and forwards converted chunks to
 * the engine while a headset is connected. Each on_pass either tries a start, at most once per
 * retry interval, or drains the tap, and the status file moves from waiting to capturing to sent.
 */
#include "game_audio_capture.hpp"

#include <atomic_write.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace kyv::audio {

int read_pid_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = std::move(buffer).str();

  // Example: " 1234\n" skips the space, parses 1234 and ignores the newline, while "-5" and
  // "9999999999" both give 0.
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (end == text.data() + at) return 0;  // no digits
  if (negative) return 0;                 // zero or below: not a process
  // A value that overflows does not name a process; it is not clamped onto one.
  if (ec != std::errc() || value > static_cast<uint64_t>(std::numeric_limits<int>::max())) return 0;
  return static_cast<int>(value);
}

// tap_ takes options_.source only after options_ is built, which relies on options_ being declared
// before tap_.
GameAudioCapture::GameAudioCapture(Options options)
    : options_(std::move(options)), tap_(std::move(options_.source)) {
  if (!options_.processes) options_.processes = std::make_shared<SystemProcessTable>();
  if (!options_.now) options_.now = [] { return Clock::now(); };
  if (!options_.report) {
    options_.report = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  }
  status_file_ = options_.pid_file.parent_path() / kStatusFileName;
  write_status(kStatusWaiting);
  next_attempt_ = options_.now();
}

void GameAudioCapture::on_pass() {
  if (!tap_.started() && !try_start()) return;
  tap_.drain([this](std::span<const uint8_t> bytes, bool audible) { send(bytes, audible); });
}

bool GameAudioCapture::try_start() {
  const auto now = options_.now();
  if (now < next_attempt_) return false;
  // Rescheduling before any check makes every failure wait the full interval: a failed try at 0 s
  // allows the next try at 2 s.
  next_attempt_ = now + kRetryInterval;
  const int pid = read_pid_file(options_.pid_file);
  if (pid < 1) return false;
  const int game = find_kyv_process(*options_.processes, pid);
  if (game < 1 || !tap_.start(game)) return false;
  write_status(kStatusCapturing);
  return true;
}

void GameAudioCapture::send(std::span<const uint8_t> bytes, bool audible) {
  // Chunks drained while no headset is connected are dropped.
  if (!options_.connected()) return;
  // audible_sent_ makes the sent status a one-time write, made after the engine accepts an audible
  // chunk.
  if (options_.send(bytes.data(), bytes.size()) && audible && !audible_sent_) {
    audible_sent_ = true;
    write_status(kStatusSent);
  }
}

void GameAudioCapture::write_status(std::string_view text) const {
  // The launcher shows this text and waits on it: a failed write is reported, but streaming goes on.
  if (const std::error_code error = orvo::write_file_atomically(status_file_, text)) {
    options_.report("Cannot write audio status " + status_file_.string() + ": " + error.message());
  }
}

}  // namespace kyv::audio
