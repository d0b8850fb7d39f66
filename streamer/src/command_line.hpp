#pragma once

#include <optional>
#include <span>
#include <string>

namespace kyv::streamer {

inline constexpr const char* kUsage =
    "Usage: kyv-streamer <adapter.dylib> <session-dir> <bridge-file> <wifi|usb> "
    "[--self-test | --loopback-test | --audio-pid-file path]\n";

enum class Mode { kNormal, kPrepareOnly, kSelfTest, kLoopbackTest };

struct CommandLine {
  std::string engine_library;
  std::string session_folder;
  std::string bridge_file;
  bool wired = false;  // transport "usb"
  Mode mode = Mode::kNormal;
  std::optional<std::string> audio_pid_file;  // normal mode with game-audio capture
};

// `args` without the program name. nullopt for fewer than four arguments (a usage error). An
// unknown option, or "--audio-pid-file" without its path, leaves the normal mode without audio.
std::optional<CommandLine> parse_command_line(std::span<const char* const> args);

}  // namespace kyv::streamer
