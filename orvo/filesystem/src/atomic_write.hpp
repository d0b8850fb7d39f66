#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvo {

// Writes `contents` to `path` so that a reader, or a crash, never sees a half-written file:
// the bytes go to a temporary file in the same folder, are flushed to disk, and the temporary
// file is renamed over `path`. The new file gets permission `mode`. On failure the previous file
// (if any) is left as it was and no temporary file remains.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);

}  // namespace orvo
