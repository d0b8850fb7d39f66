#pragma once

// The programs the launcher runs with everything they start (setup commands, the Normal hair and
// Hair Test stages, a VR session's streamer and game: orvo's ContainedProcess), seen from the
// application's exit.

#include <chrono>

namespace kyv::launcher {

// Kills every such program still running, with everything it started, and waits at most `limit`
// until all of it has gone. Called before the application ends: a preparation still running on a
// worker thread holds its environments' locks until then, and its programs must end first.
void endEveryProgram(std::chrono::milliseconds limit);

}  // namespace kyv::launcher
