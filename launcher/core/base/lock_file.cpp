/*
 * Wraps flock on an open descriptor. Both acquire functions open the file, try an exclusive lock
 * without waiting, and close the descriptor again if the lock fails. A LockFile then owns the
 * descriptor until release, move-assignment or destruction closes it. A moved-from object holds -1
 * and releases nothing.
 */
#include "core/base/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kyv::launcher {

std::expected<LockFile, std::error_code> LockFile::acquire(const std::filesystem::path& path) {
  // Read-write with O_CREAT, so the lock file is made on first use; O_NOFOLLOW refuses a link in
  // its place.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(error);
  }
  return LockFile(fd);
}

std::expected<std::optional<LockFile>, std::error_code> LockFile::acquireExisting(
    const std::filesystem::path& path) {
  // Not blocking: a FIFO put in the file's place must not hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is not an error: it yields an empty optional and no lock is taken.
    if (errno == ENOENT) return std::optional<LockFile>();
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(error);
  }
  return std::optional<LockFile>(LockFile(fd));
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock this object already holds is let go before it takes over the other object's
    // descriptor.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  release();
}

void LockFile::release() {
  // Closing the only descriptor of the open file releases its lock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace kyv::launcher
