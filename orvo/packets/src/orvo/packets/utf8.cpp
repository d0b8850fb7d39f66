#include "orvo/packets/utf8.hpp"

namespace orvo_packets {

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    // The valid prefix of the sequence decides the length that is reported.
    std::size_t valid = 1;
    for (; valid < width; ++valid) {
      if (i + valid >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const std::uint8_t c = bytes[i + valid];
      const std::uint8_t lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
      if (c < lo || c > hi)
        return "invalid utf-8 sequence of " + std::to_string(valid) + " bytes from index " +
               std::to_string(i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace orvo_packets
