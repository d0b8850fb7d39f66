#pragma once

#include <filesystem>
#include <string>

namespace kyv::streamer {

// {"bridgeVersion":2,"hardwareEncoder":true} (42 characters, no line end) or the same with false;
// the version is the bridge's.
std::string ready_file_text(bool hardware_encoder);

// Replaces streamer-ready.json in the bridge file's folder in one step; failures are not reported,
// as the launcher simply keeps waiting.
void write_ready_file(const std::filesystem::path& bridge_file, bool hardware_encoder);

}  // namespace kyv::streamer
