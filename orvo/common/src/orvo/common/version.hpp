#pragma once

// The engine's version, the protocol identifier derived from it, and the one string hash that
// turns texts (input paths, the protocol identifier) into 64-bit ids. The headset client computes
// the same ids, so the hash and the texts are part of the wire protocol.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvo/common/error.hpp"
#include "orvo/common/lazy.hpp"

namespace orvo {

// A semantic version (Semantic Versioning 2.0.0).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none

  static Result<Version> parse(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;
};

Version build_orvo_version();
inline constexpr Lazy<Version, &build_orvo_version> ORVO_VERSION{};

bool is_nightly(const Version& version);
bool is_stable(const Version& version);
// The major number, and "-" with the pre-release text when there is one: "20" for 20.14.0.
std::string protocol_id(const Version& version);

inline bool is_nightly() {
  return is_nightly(*ORVO_VERSION);
}
inline bool is_stable() {
  return is_stable(*ORVO_VERSION);
}
inline std::string protocol_id() {
  return protocol_id(*ORVO_VERSION);
}
std::uint64_t protocol_id_u64();

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;  // keys are zero, so v = the initialisation constants
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  constexpr void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  constexpr void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace detail

// SipHash-1-3 with both keys zero over the text's bytes followed by one 0xFF byte (which the
// length in the last block counts). Usable at compile time.
constexpr std::uint64_t hash_string(std::string_view text) {
  detail::SipState s;
  const std::size_t length = text.size() + 1;  // the trailing 0xFF
  auto byte_at = [&](std::size_t i) -> std::uint64_t {
    return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0xFFu;
  };
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
  for (std::size_t k = 0; i + k < length; ++k) last |= byte_at(i + k) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace orvo
