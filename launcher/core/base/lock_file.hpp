#pragma once

// An exclusive lock on a file, held for as long as the object lives.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kyv::launcher {

class LockFile {
 public:
  // Opens (creating it with mode 0600) and locks the file without waiting. Fails with the system's
  // error: EWOULDBLOCK while another holder has it, ELOOP when the path is a symbolic link. The
  // descriptor is closed on exec, so no child process (a wineserver outliving the launcher) keeps
  // the lock.
  static std::expected<LockFile, std::error_code> acquire(const std::filesystem::path& path);
  // The same lock on a file someone else keeps: opened read-only (a link refused), never created.
  // None when there is no such file.
  static std::expected<std::optional<LockFile>, std::error_code> acquireExisting(
      const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  ~LockFile();

  // Releases the lock now; the file stays.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kyv::launcher
