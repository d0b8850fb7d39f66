/*
 * Maps the fixed positional arguments into CommandLine, then looks at the one optional argument
 * after them; anything further is ignored.
 */
#include "command_line.hpp"

#include <string_view>

#include "kyv/contract.hpp"

namespace kyv::streamer {

std::optional<CommandLine> parse_command_line(std::span<const char* const> args) {
  namespace contract = kyv::contract;
  if (args.size() < contract::kStreamerArguments) return std::nullopt;
  CommandLine line;
  line.engine_library = args[contract::kEngineLibraryArgument];
  line.session_folder = args[contract::kSessionFolderArgument];
  line.bridge_file = args[contract::kBridgeFileArgument];
  // Any transport text other than the USB value selects the wireless transport.
  line.wired = std::string_view(args[contract::kTransportArgument]) == contract::kTransportUsb;
  if (args.size() == contract::kStreamerArguments) return line;

  const std::string_view option = args[contract::kStreamerArguments];
  if (option == contract::kPrepareOnlyOption) {
    line.mode = Mode::kPrepareOnly;
  } else if (option == contract::kSelfTestOption) {
    line.mode = Mode::kSelfTest;
  } else if (option == contract::kLoopbackTestOption) {
    line.mode = Mode::kLoopbackTest;
  } else if (option == contract::kAudioPidFileOption && args.size() > contract::kStreamerArguments + 1) {
    line.audio_pid_file = args[contract::kStreamerArguments + 1];
  }
  return line;
}

}  // namespace kyv::streamer
