#pragma once

// An owned file descriptor: closed when dropped, duplicated explicitly.

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

namespace orvo_sockets {

inline std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

  // A second descriptor of the same open socket (close-on-exec).
  std::expected<Fd, std::error_code> duplicate() const;

 private:
  int fd_ = -1;
};

}  // namespace orvo_sockets
