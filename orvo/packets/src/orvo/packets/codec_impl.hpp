#pragma once

// The definitions behind codec.hpp. Include it only in the one source that instantiates a group of
// packet types, with ORVO_PACKET_CODEC(Type) for each.

#include <cstring>
#include <type_traits>

#include "orvo/packets/codec.hpp"
#include "orvo/record/binary.hpp"

namespace orvo_packets {

namespace detail {

// Writes the encoding straight into the caller's bytes, the same walk as the counting one.
struct SpanWriter {
  std::uint8_t* at;
  void u8(std::uint8_t v) { *at++ = v; }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void raw(const void* p, std::size_t n) {
    if (n > 0) std::memcpy(at, p, n);
    at += n;
  }
  template <class U>
  void fixed(U v) {
    if constexpr (std::is_floating_point_v<U>) {
      using Bits = std::conditional_t<sizeof(U) == 4, std::uint32_t, std::uint64_t>;
      put(std::bit_cast<Bits>(v));
    } else {
      put(static_cast<std::make_unsigned_t<U>>(v));
    }
  }
  template <class U>
  void put(U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) *at++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

}  // namespace detail

template <class T>
std::size_t encoded_size(const T& value) {
  if constexpr (std::is_same_v<T, EmptyHeader>) {
    return 0;
  } else {
    return orvo::record::binary_size(value);
  }
}

template <class T>
void encode_into(std::span<std::uint8_t> out, const T& value) {
  if constexpr (!std::is_same_v<T, EmptyHeader>) {
    detail::SpanWriter writer{out.data()};
    orvo::record::Binary<T>::encode(writer, value);
  }
}

template <class T>
Bytes encode(const T& value) {
  Bytes out(encoded_size(value));
  encode_into(std::span<std::uint8_t>(out), value);
  return out;
}

template <class T>
orvo::Result<T> decode_prefix(std::span<const std::uint8_t>& bytes) {
  if constexpr (std::is_same_v<T, EmptyHeader>) {
    return EmptyHeader{};
  } else {
    orvo::record::BinaryReader in(bytes);
    auto value = orvo::record::decode_binary<T>(in);
    if (!value) return std::unexpected(orvo::Error(value.error().message));
    bytes = bytes.subspan(in.position());
    return std::move(*value);
  }
}

template <class T>
orvo::Result<T> decode(std::span<const std::uint8_t> bytes) {
  return decode_prefix<T>(bytes);
}

}  // namespace orvo_packets

// Compiles the five operations for one type; put it in the type group's source.
#define ORVO_PACKET_CODEC(T)                                                       \
  template std::size_t orvo_packets::encoded_size<T>(const T&);                    \
  template void orvo_packets::encode_into<T>(std::span<std::uint8_t>, const T&);   \
  template orvo_packets::Bytes orvo_packets::encode<T>(const T&);                  \
  template orvo::Result<T> orvo_packets::decode<T>(std::span<const std::uint8_t>); \
  template orvo::Result<T> orvo_packets::decode_prefix<T>(std::span<const std::uint8_t>&);
