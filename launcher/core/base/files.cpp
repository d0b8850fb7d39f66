/*
 * Implements the launcher's file helpers on POSIX calls: containment checked by path text and by
 * lstat of each entry, opens that judge the opened descriptor with fstat, bounded reads, folder
 * creation with exact modes, and atomic writes. An open that succeeds hands its descriptor either
 * to the caller or to readToEnd, which closes it on every path. Each failure path closes what it
 * opened before it returns. Refusals of linked or foreign entries are installation errors with a
 * fixed sentence. Other failures carry the system's errno.
 */
#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "atomic_write.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// Must be called before anything else can change errno, which is why callers save it before close.
std::error_code lastError() {
  return {errno, std::generic_category()};
}

// Without trailing separators, so that "/a/b/" and "/a/b" name the same last component.
fs::path trimmed(const fs::path& path) {
  // Works on the text: the loop keeps at least one character, so "/" stays "/", and "/a/b//"
  // becomes "/a/b".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

const QString kPointsOutside =
    QStringLiteral("A managed folder points outside this installation. Nothing was changed there: %1");
const QString kSecondName =
    QStringLiteral("A managed file is also linked from another folder. Nothing was changed there: %1");
const QString kNotOwnFile =
    QStringLiteral("A managed file is not the launcher's own. Nothing was written to it: %1");
const QString kNotOwnFileRead =
    QStringLiteral("A managed file is not the launcher's own. Nothing was read from it: %1");

// A regular file of this user's with one name: a file of the launcher's own.
bool ownRegularFile(const struct stat& info) {
  // A link count of 1 rules out a second name elsewhere. The owner must be the effective user, who
  // owns the files this process creates.
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// Reads the descriptor to its end, at most `limit` bytes, and closes it.
Result<std::string> readToEnd(int fd, const fs::path& path, std::size_t limit) {
  std::string contents;
  // Reads in 64 KiB chunks and checks the limit before appending. A file of exactly `limit` bytes
  // is accepted, and one byte more fails without that chunk being kept.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      const auto error = lastError();
      ::close(fd);
      return fail(LauncherError::system(error, "read", path));
    }
    if (n == 0) break;
    if (contents.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return fail(LauncherError::system(std::make_error_code(std::errc::file_too_large), "read", path));
    }
    contents.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

Result<void> guardManagedPath(const fs::path& path, const fs::path& root) {
  const fs::path base = trimmed(root.lexically_normal());
  const fs::path target = trimmed(path.lexically_normal());
  const fs::path relative = target.lexically_relative(base);
  // The result is empty when the two paths have no common base, for example a relative path
  // against an absolute root. It begins with ".." when the target lies beside or above the root:
  // "/r/x" against root "/r/y" gives "../x".
  if (relative.empty() || *relative.begin() == "..") return fail(kPointsOutside.arg(text(target)));
  if (relative == ".") return {};

  // `walked` is the real path that lstat sees, and `named` is the same entries relative to the
  // root, used only in refusal texts. For root "/r" and path "/r/a/b", lstat looks at "/r/a" and
  // then at "/r/a/b".
  fs::path walked = base;
  fs::path named;
  struct stat info {};
  for (const fs::path& part : relative) {
    walked /= part;
    named /= part;
    if (::lstat(walked.c_str(), &info) != 0) {
      // Missing (or a file where a folder should be): nothing there can lead elsewhere, and the
      // caller's own operation fails on what is in the way.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail(LauncherError::system(lastError(), "inspect", walked));
    }
    // A link is refused at any depth, even one leading back inside the root, because lstat reports
    // the link itself.
    if (S_ISLNK(info.st_mode)) return fail(kPointsOutside.arg(text(named)));
  }
  // After the loop, `info` describes the last entry, `path` itself. Folders are left out because
  // their link count also counts their subfolders.
  if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) return fail(kSecondName.arg(text(named)));
  return {};
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A short write advances `data` and loops for the rest; EINTR retries with the same remainder.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<int> openOwnFileInPlace(const fs::path& path, int flags, unsigned mode) {
  // O_TRUNC is held back so that a file refused below is never cut. O_NOFOLLOW makes a link as the
  // last component fail the open.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(LauncherError::system(lastError(), "open", path));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto error = lastError();
    ::close(fd);
    return fail(LauncherError::system(error, "inspect", path));
  }
  // The check applies to the file actually opened, even if its name is replaced afterwards.
  if (!ownRegularFile(info)) {
    ::close(fd);
    return fail(kNotOwnFile.arg(text(path.filename())));
  }
  // Truncation happens only once the owner and link-count checks have passed.
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    const auto error = lastError();
    ::close(fd);
    return fail(LauncherError::system(error, "write", path));
  }
  // The caller owns the descriptor from here and must close it.
  return fd;
}

fs::path resolveExisting(const fs::path& path) {
  std::error_code ec;
  // Resolves the existing prefix and appends the rest; if that fails, the path is only normalised
  // by its text.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return trimmed(path.lexically_normal());
  return trimmed(resolved);
}

bool staysInside(const fs::path& path, const fs::path& folder) {
  const std::string inner = resolveExisting(path).string();
  std::string outer = resolveExisting(folder).string();
  // The trailing "/" stops "/a/bc" from counting as inside "/a/b". The size test keeps the folder
  // itself from counting as inside it.
  if (outer != "/") outer += '/';
  return inner.size() > outer.size() && inner.starts_with(outer);
}

Result<LinkAttributes> linkAttributes(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself, so `regularFile` and `symbolicLink` are never both true.
  if (::lstat(path.c_str(), &info) != 0) return fail(LauncherError::system(lastError(), "inspect", path));
  return LinkAttributes{S_ISREG(info.st_mode), S_ISLNK(info.st_mode)};
}

bool isRegularFileNotLink(const fs::path& path) {
  const auto attributes = linkAttributes(path);
  return attributes && attributes->regularFile && !attributes->symbolicLink;
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports an unreadable path as not there instead of throwing.
  return fs::exists(path, ec);
}

bool isExecutableFile(const fs::path& path) {
  std::error_code ec;
  // access judges the process's real user, not its effective one.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO at the path from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(LauncherError::system(lastError(), "read", path));
  return readToEnd(fd, path, limit);
}

Result<std::string> readOwnFile(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // O_NOFOLLOW met a link as the last entry.
    if (errno == ELOOP) return fail(kNotOwnFileRead.arg(text(path.filename())));
    return fail(LauncherError::system(lastError(), "read", path));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto error = lastError();
    ::close(fd);
    return fail(LauncherError::system(error, "read", path));
  }
  // Only regular files are judged by owner and link count; a folder or other kind goes on to
  // readToEnd.
  if (S_ISREG(info.st_mode) && !ownRegularFile(info)) {
    ::close(fd);
    return fail(kNotOwnFileRead.arg(text(path.filename())));
  }
  return readToEnd(fd, path, limit);
}

Result<void> createFolders(const fs::path& folder, fs::perms mode) {
  // From the outermost missing folder inwards, so that each one made gets its mode.
  std::vector<fs::path> missing;
  // Walks upwards until an entry exists, links not followed; "/" ends the walk as its own parent.
  // For "/a/b/c" with only "/a" present, `missing` holds "/a/b/c" then "/a/b", and is created in
  // reverse.
  for (fs::path p = trimmed(folder.lexically_normal()); !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: keeps its mode
      return fail(LauncherError::system(lastError(), "create", *it));
    }
    // The process's umask may have taken bits away.
    if (::chmod(it->c_str(), static_cast<mode_t>(mode)) != 0)
      return fail(LauncherError::system(lastError(), "create", *it));
  }
  std::error_code ec;
  // Links are followed here, so a file, or a link to a file, standing where the folder should be
  // fails as not a directory.
  if (!fs::is_directory(folder, ec))
    return fail(LauncherError::system(std::make_error_code(std::errc::not_a_directory), "create", folder));
  return {};
}

Result<void> writeAtomically(const fs::path& path, std::string_view contents, fs::perms mode) {
  if (const auto ec = orvo::write_file_atomically(path, contents, mode))
    return fail(LauncherError::system(ec, "write", path));
  return {};
}

fs::path removingLastComponents(const fs::path& path, int count) {
  // Trimmed first, so a trailing "/" is not counted as a component: "/a/b/c/" less 2 is "/a". At
  // "/" further removals stay at "/".
  fs::path result = trimmed(path);
  for (int i = 0; i < count; ++i) result = trimmed(result.parent_path());
  return result;
}

}  // namespace kyv::launcher
