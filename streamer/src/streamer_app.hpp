#pragma once

#include <span>

namespace kyv::streamer {

// The whole program: start-up in its fixed order, the main loop, and shutdown; returns the exit
// code. `args` excludes the program name.
int run_streamer(std::span<const char* const> args);

}  // namespace kyv::streamer
