#pragma once

// The one packet codec: every message of the control socket and every stream header goes through
// these five operations, over the record layer's packet form of the declared type. On top of the
// record layer's decoding, texts must be UTF-8 and durations must fit, and errors read as the
// protocol words them ("invalid value: integer `12`, expected variant index 0 <= i < 12").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/record/binary.hpp"

namespace orvo_packets {

using Bytes = std::vector<std::uint8_t>;

// Received bytes as text: an error naming where the first ill-formed UTF-8 sequence starts.
orvo::Result<void> check_utf8(std::string_view text);

namespace detail {
orvo::Error packet_error(const orvo::record::BinaryError& error);
// Texts that are not UTF-8 and durations past the 64-bit range of seconds, in a decoded value.
orvo::Result<void> check_decoded(const void* value, const orvo::record::TypeInfo& type);
}  // namespace detail

// The exact number of bytes `encode_into` adds; a counting walk that writes nothing.
template <class T>
std::size_t encoded_size(const T& value) {
  return orvo::record::binary_size(value);
}

// Adds the encoding at the end of `buffer`. The sockets keep their buffers and cut them back to
// the bytes in front of the message first, so a buffer in steady use allocates nothing.
template <class T>
void encode_into(Bytes& buffer, const T& value) {
  orvo::record::encode_binary(buffer, value);
}

template <class T>
Bytes encode(const T& value) {
  return orvo::record::to_binary(value);
}

// One value from the front of `bytes`, which then starts after it; on failure it stays.
template <class T>
orvo::Result<T> decode_prefix(std::span<const std::uint8_t>& bytes) {
  orvo::record::BinaryReader in(bytes);
  auto value = orvo::record::decode_binary<T>(in);
  if (!value) return std::unexpected(detail::packet_error(value.error()));
  if (auto checked = detail::check_decoded(&*value, orvo::record::type_info<T>()); !checked)
    return std::unexpected(std::move(checked.error()));
  bytes = bytes.subspan(in.position());
  return std::move(*value);
}

// One value from the start of `bytes`; what follows it is ignored.
template <class T>
orvo::Result<T> decode(std::span<const std::uint8_t> bytes) {
  return decode_prefix<T>(bytes);
}

}  // namespace orvo_packets
