#pragma once

// The VR runtime registry file "openvrpaths.vrpath" in the user's configuration folder: its
// runtime folder ("runtime") and the extra driver folders ("external_drivers"). Other programs
// own this file with us: an edit of the driver list changes the bytes of that list alone, so every
// other key and every entry of the list that stays (whatever its type, however its text is
// escaped) is kept byte for byte, in the file's own encoding; an edit that changes nothing writes
// nothing. It is never created here.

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
// Adds (`add`) driver folders that are not listed yet at the end of the list, or removes the
// entries that name the given folders (as written, or with doubled backslashes made single).
// Registering refuses an empty path or one that is not a folder, before the file is read.
orvo::Result<void> driver_registration(std::span<const std::filesystem::path> paths, bool add);

}  // namespace orvo_server_io
