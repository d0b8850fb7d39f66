#pragma once

// File helpers of the launcher, one of each: containment of paths, link tests, bounded reads,
// private folders and atomic writes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kyv::launcher {

// The path with symbolic links resolved in the part of it that exists; the missing rest is appended
// as written (lexically normalised). A folder that is not there yet is judged by where its existing
// parent leads.
std::filesystem::path resolveExisting(const std::filesystem::path& path);

// Whether `path`, links resolved, lies strictly inside `folder`, links resolved: the resolved path
// begins with the resolved folder followed by "/".
bool staysInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The two attributes of the entry at `path` itself (a link is not followed).
struct LinkAttributes {
  bool regularFile = false;
  bool symbolicLink = false;
};
Result<LinkAttributes> linkAttributes(const std::filesystem::path& path);

// A regular file that is not a symbolic link; false also when the attributes cannot be read.
bool isRegularFileNotLink(const std::filesystem::path& path);

// Whether a file or folder is there, links followed (a dangling link is not there).
bool fileExists(const std::filesystem::path& path);
// A regular file (links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The whole file; larger than `limit` bytes fails ("File too large") without reading on.
inline constexpr std::size_t kDefaultReadLimit = 256u << 20;
Result<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit = kDefaultReadLimit);

// Creates the folder and its missing parents; each folder created gets `mode` (existing folders
// keep theirs).
Result<void> createFolders(const std::filesystem::path& folder,
                           std::filesystem::perms mode = std::filesystem::perms::owner_all);

inline constexpr auto kPrivateFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
inline constexpr auto kSharedFile =
    kPrivateFile | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// orvo::write_file_atomically with its error as a launcher error: readers see the whole old or the
// whole new content, and the file has `mode` from its creation.
Result<void> writeAtomically(const std::filesystem::path& path, std::string_view contents,
                             std::filesystem::perms mode = kPrivateFile);

// The path without its last `count` components ("/a/b/c/" less 1 is "/a/b").
std::filesystem::path removingLastComponents(const std::filesystem::path& path, int count);

}  // namespace kyv::launcher
