#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kyv::streamer {

// {"bridgeVersion":2,"hardwareEncoder":true} (42 characters, no line end) or the same with false;
// the keys are the contract's, the version is the bridge's.
std::string ready_file_text(bool hardware_encoder);

// The ready file (contract::kReadyFile, "streamer-ready.json") in the bridge file's folder.
std::filesystem::path ready_file_path(const std::filesystem::path& bridge_file);

// Replaces the ready file in one step; the error when that failed (the launcher would keep waiting).
std::error_code write_ready_file(const std::filesystem::path& bridge_file, bool hardware_encoder);

}  // namespace kyv::streamer
