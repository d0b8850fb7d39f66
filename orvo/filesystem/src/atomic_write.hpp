#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvo {

// Writes `contents` to `path` so that a reader, or a crash, never sees a half-written file:
// the bytes go to a temporary file in the same folder, are flushed to disk, the temporary file is
// renamed over `path` and the folder is flushed, so the new file survives a crash. The new file gets
// permission `mode`. On a failure before the rename the previous file (if any) is left as it was
// and no temporary file remains; a failure to flush the folder comes after the rename, so the new
// file is in place but may not survive a crash.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);

}  // namespace orvo
