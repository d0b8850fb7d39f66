/*
 * Closes the held descriptor before taking a new one, and duplicates with close-on-exec set.
 */
#include "orvo/sockets/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace orvo_sockets {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Fd, std::error_code> Fd::duplicate() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  return Fd(copy);
}

}  // namespace orvo_sockets
