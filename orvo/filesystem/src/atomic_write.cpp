/*
 * Creates a hidden, uniquely named temporary file beside the target with mkstemp, writes and
 * fsyncs it, renames it over the target and then fsyncs the folder. Every system failure comes
 * back as the errno value in the generic category.
 */
#include "atomic_write.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvo {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                      std::filesystem::perms mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // For "/x/ready.json" the template is "/x/.ready.json.XXXXXX". mkstemp rewrites the six X's in
  // place, so the template must be a mutable std::string.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return last_error();

  auto fail = [&](std::error_code ec) {
    ::close(fd);
    ::unlink(temp.c_str());
    return ec;
  };

  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(last_error());
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write only moves data and left
      // forward, so the loop ends once every byte is written.
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_error());
  // The descriptor is released whether or not close succeeds, so this path unlinks directly
  // instead of calling fail, which would close it a second time.
  if (::close(fd) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  // The rename is a change of the folder: until the folder is on disk too, a crash can bring back
  // the previous file, or none.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return last_error();
  std::error_code ec;
  if (::fsync(dir) != 0) ec = last_error();
  ::close(dir);
  return ec;
}

}  // namespace orvo
