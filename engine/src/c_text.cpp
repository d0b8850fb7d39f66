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

}  // namespace kyv_mac_orvo
