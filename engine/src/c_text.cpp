/*
 * Turns C string arguments into checked UTF-8 text and copies text out as NUL-terminated C
 * strings. One function serves both the size query and the copy.
 */
#include "c_text.hpp"

#include <cstring>

#include "orvo/text/utf8.hpp"

namespace kyv_mac_orvo {

std::optional<std::string> c_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string owned(text, std::strlen(text));
  if (!orvo::valid_utf8(owned)) return std::nullopt;
  return owned;
}

std::optional<std::filesystem::path> log_file_argument(const char* text) {
  auto owned = c_text(text);
  if (!owned) return std::nullopt;
  return std::filesystem::path(std::move(*owned));
}

std::uint64_t string_to_c_str(char* buffer, std::string_view text) {
  if (buffer != nullptr) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
  }
  // Example: "abc" gives 4 whether or not a buffer was passed, so a caller can ask with null,
  // allot 4 bytes and call again.
  return text.size() + 1;
}

}  // namespace kyv_mac_orvo
