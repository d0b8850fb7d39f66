#pragma once

// Checking that received bytes are UTF-8 text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvo_packets {

// Nothing for valid UTF-8; otherwise where and how it breaks: "invalid utf-8 sequence of 1 bytes
// from index 2" or "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);
inline std::optional<std::string> utf8_error(std::string_view text) {
  return utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace orvo_packets
