#pragma once

// adb's server outlives the adb commands that use it, and the headset stays attached to it from one
// command to the next. The launcher starts it on its own, before the commands that need it (the
// headset scan and installation, a USB session's streamer): a server that one of those commands
// started would be the command's, and its keeper ends everything a command leaves behind.

#include <filesystem>

#include "core/base/task.hpp"

namespace kyv::launcher {

// Runs "adb start-server" to its end (the server, when one has to be started, outlives it), at most
// 30 seconds or until the task is cancelled. A main-thread task whose waits are timers. A failure is
// logged and nothing more: the next adb command then starts a server itself, or says what fails.
Task<void> startAdbServer(std::filesystem::path adb);

}  // namespace kyv::launcher
