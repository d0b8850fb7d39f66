#pragma once

// The one packet codec: every message of the control socket and every stream header goes through
// these five operations. This header only declares them; each packet type's code is compiled once,
// in the source that lists its group (see codec_impl.hpp), so users of the sockets compile none.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvo/common/error.hpp"

namespace orvo_packets {

using Bytes = std::vector<std::uint8_t>;

// The header of a stream without one (game audio, microphone): encodes to nothing.
struct EmptyHeader {
  friend bool operator==(const EmptyHeader&, const EmptyHeader&) = default;
};

// The exact number of bytes `encode_into` writes; a counting walk that writes nothing.
template <class T>
std::size_t encoded_size(const T& value);
// Writes the value into `out`, which holds exactly encoded_size(value) bytes.
template <class T>
void encode_into(std::span<std::uint8_t> out, const T& value);
template <class T>
Bytes encode(const T& value);
// One value from the start of `bytes`; what follows it is ignored.
template <class T>
orvo::Result<T> decode(std::span<const std::uint8_t> bytes);
// One value from the front of `bytes`, which then starts after it; on failure it stays.
template <class T>
orvo::Result<T> decode_prefix(std::span<const std::uint8_t>& bytes);

}  // namespace orvo_packets
