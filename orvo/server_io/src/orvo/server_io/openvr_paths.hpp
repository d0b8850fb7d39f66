#pragma once

// The VR runtime registry file "openvrpaths.vrpath" in the user's configuration folder: its
// runtime folder ("runtime") and the extra driver folders ("external_drivers"). The file is kept
// as a whole value tree, so keys we do not know survive an edit. It is never created here.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/json/value_fwd.hpp"

namespace orvo_server_io {

// The user's configuration folder joined with "openvr/openvrpaths.vrpath", when that file exists.
orvo::Result<std::filesystem::path> openvr_source_file_path();

orvo::Result<orvo::json::Value> load_openvr_paths_json();
// Replaces the whole file (which must still exist) with the value, pretty-printed.
orvo::Result<void> save_openvr_paths_json(const orvo::json::Value& value);

// The string elements of an array, each with doubled backslashes made single; anything but an
// array gives no paths.
std::vector<std::filesystem::path> from_openvr_paths(const orvo::json::Value& value);
orvo::json::Value to_openvr_paths(std::span<const std::filesystem::path> paths);

// The first path listed under `key`.
orvo::Result<std::filesystem::path> get_single_openvr_path(std::string_view key);
orvo::Result<std::filesystem::path> steamvr_root_dir();
orvo::Result<std::vector<std::filesystem::path>> get_registered_drivers();
// Adds (`add`) or removes driver folders; the list keeps each folder once.
orvo::Result<void> driver_registration(std::span<const std::filesystem::path> paths, bool add);

}  // namespace orvo_server_io
