/*
 * Makes the web API token, 64 lowercase hex characters from 32 random bytes taken from getrandom,
 * and writes it atomically to the token file in a given folder, with a failure's error naming the
 * path.
 */
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "atomic_write.hpp"
#include "orvo/web_server/web_server.hpp"

namespace orvo_web_server {

orvo::Result<std::string> new_token() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop asks again for the
  // rest until all 32 are filled.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(orvo::Error(std::error_code(errno, std::generic_category())));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High nibble first: byte 0xa5 gives "a5".
    token += digits[b >> 4];
    token += digits[b & 0xF];
  }
  return token;
}

orvo::Result<std::filesystem::path> write_token_file(const std::filesystem::path& folder,
                                                     std::string_view token) {
  auto path = folder / TOKEN_FILE_NAME;
  if (auto error = orvo::write_file_atomically(path, token)) {
    return std::unexpected(orvo::Error(error).context("writing the web API token to " + path.string()));
  }
  return path;
}

}  // namespace orvo_web_server
