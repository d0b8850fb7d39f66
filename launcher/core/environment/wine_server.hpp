#pragma once

// Ending a Wine prefix's server together with every program it serves. The setup runner does it
// after each Wine command, a VR session's clean-up after its children have ended: a Wine program
// that outlives its starter keeps the prefix's server, services and desktop running, and a Windows
// program started in the prefix while that desktop closes finds none.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"

namespace kyv::launcher {

// The server of programs started by one of `wines` with `environment`: the one the environment
// names (WINESERVER), else the first "wineserver" beside one of them; none when none can run.
std::optional<std::filesystem::path> wineServerFor(const std::map<std::string, std::string>& environment,
                                                   const std::vector<std::filesystem::path>& wines);

// Ends every program of the environment's prefix (WINEPREFIX) and waits for its server to go, in
// rounds while a server still answers. A main-thread task whose waits are timers; they cannot be
// cancelled and each server command is bounded. A prefix without a running server is no failure;
// a missing server, one that cannot start and one that does not end in time are.
Task<Result<void>> endWineServer(std::map<std::string, std::string> environment,
                                 std::vector<std::filesystem::path> wines);

}  // namespace kyv::launcher
