#pragma once

// A server's own control command ("adb start-server", "wineserver -k"), run outside every keeper:
// the server it starts or ends belongs to no command, and a keeper ends everything its command
// leaves behind.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"

namespace kyv::launcher {

// Runs the command, with `environment` set over the launcher's, to its end: its exit code, or the
// number of the signal that ended it. A main-thread task whose waits are timers of the kind
// `waits`. One that has not ended within `limit`, or whose task is cancelled (cancellable waits
// only), is killed, the command alone (a server it started stays), and fails with why; so does one
// that cannot be started. One still running when the launcher ends, by an exit or killed, is killed
// with it, the command alone again.
Task<Result<int>> runServerCommand(std::filesystem::path program, std::vector<std::string> arguments,
                                   std::map<std::string, std::string> environment,
                                   std::chrono::milliseconds limit, Sleep::Kind waits);

}  // namespace kyv::launcher
