#pragma once

// File helpers of the launcher, one of each: containment of paths, link tests, bounded reads,
// private folders and atomic writes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

// The path with symbolic links resolved in the part of it that exists; the missing rest is appended
// as written (lexically normalised). A folder that is not there yet is judged by where its existing
// parent leads.
std::filesystem::path resolveExisting(const std::filesystem::path& path);

// Whether `path`, links resolved, lies strictly inside `folder`, links resolved: the resolved path
// begins with the resolved folder followed by "/".
bool staysInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The one containment rule for what the launcher writes, removes or renames in a tree it owns (an
// installation root, the Normal-hair or Hair Test root): `path` lies inside `root` by its text (no
// ".." leading out), and no entry from the first one below the root down to `path` itself is a
// symbolic link, wherever it leads: a planted link is refused, never followed. An existing `path`
// that is not a folder must have one name only: a hard link would carry a write in place to a file
// elsewhere. The check reads only; missing entries are what the caller is about to make. The root
// itself is the caller's (it may lie behind a link of the system's own). Callers pass each managed
// folder they work in (the folder a file is replaced in, a folder they remove or rename), before
// anything is created. The refusal names the entry relative to the root: "A managed folder points
// outside this installation. Nothing was changed there: Windows".
Result<void> guardManagedPath(const std::filesystem::path& path, const std::filesystem::path& root);

// Opens a file of the launcher's own to write into it in place (appending to a log, resuming a
// partial download): `flags` (O_WRONLY or O_RDWR, O_APPEND, O_CREAT, O_TRUNC) with O_NOFOLLOW and
// O_CLOEXEC, and only a regular file with one link and this user as its owner is kept; anything
// else is closed again and refused ("A managed file is not the launcher's own. Nothing was written
// to it: <name>"), nothing written or cut. O_TRUNC is applied only after that check. A missing file
// is made with `mode` under O_CREAT.
Result<int> openOwnFileInPlace(const std::filesystem::path& path, int flags, unsigned mode = 0600);

// Writes all of `data` to `fd`, again after an interrupted or short write; false on an error (errno
// says which).
bool writeAll(int fd, const char* data, std::size_t size);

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
// The same for a file the launcher keeps for itself (a record it wrote), judged as
// openOwnFileInPlace judges one: opened with O_NOFOLLOW, and a symbolic link, a regular file with a
// second name or another user's file is refused ("A managed file is not the launcher's own. Nothing
// was read from it: <name>") before a byte is read: its content would be another installation's.
// Anything else is read as readWholeFile reads it (a folder fails with the system's error).
Result<std::string> readOwnFile(const std::filesystem::path& path, std::size_t limit = kDefaultReadLimit);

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
