#pragma once

// Whether a starting streamer is ready for the game: its ready file (contract::kReadyFile) in the
// run directory names the bridge version the launcher reads (and a hardware encoder where the platform needs
// one), and the head of its bridge file reads as not stopped.

#include <filesystem>

namespace kyv::launcher {

// Never fails: anything unreadable or unexpected is "not ready".
bool streamerReady(const std::filesystem::path& bridgeFile, const std::filesystem::path& runDirectory,
                   bool needsHardwareEncoder);

}  // namespace kyv::launcher
