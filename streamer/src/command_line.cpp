#include "command_line.hpp"

#include <string_view>

namespace kyv::streamer {

std::optional<CommandLine> parse_command_line(std::span<const char* const> args) {
  if (args.size() < 4) return std::nullopt;
  CommandLine line;
  line.engine_library = args[0];
  line.session_folder = args[1];
  line.bridge_file = args[2];
  line.wired = std::string_view(args[3]) == "usb";
  if (args.size() < 5) return line;

  const std::string_view option = args[4];
  if (option == "--prepare-only") {
    line.mode = Mode::kPrepareOnly;
  } else if (option == "--self-test") {
    line.mode = Mode::kSelfTest;
  } else if (option == "--loopback-test") {
    line.mode = Mode::kLoopbackTest;
  } else if (option == "--audio-pid-file" && args.size() > 5) {
    line.audio_pid_file = args[5];
  }
  return line;
}

}  // namespace kyv::streamer
