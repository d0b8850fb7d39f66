/*
 * Builds the ready file's JSON from the contract's keys and the bridge version, and writes it in
 * one step beside the bridge file.
 */
#include "ready_file.hpp"

#include "atomic_write.hpp"
#include "kyv/bridge.hpp"
#include "kyv/contract.hpp"

namespace kyv::streamer {

std::string ready_file_text(bool hardware_encoder) {
  return std::string(R"({")") + contract::kReadyBridgeVersion + R"(":)" + std::to_string(bridge::kVersion) +
         R"(,")" + contract::kReadyHardwareEncoder + R"(":)" + (hardware_encoder ? "true" : "false") + "}";
}

std::filesystem::path ready_file_path(const std::filesystem::path& bridge_file) {
  // A bare file name has no parent, so the ready file goes into the current folder.
  const auto folder = bridge_file.has_parent_path() ? bridge_file.parent_path() : std::filesystem::path(".");
  return folder / contract::kReadyFile;
}

std::error_code write_ready_file(const std::filesystem::path& bridge_file, bool hardware_encoder) {
  return orvo::write_file_atomically(ready_file_path(bridge_file), ready_file_text(hardware_encoder));
}

}  // namespace kyv::streamer
