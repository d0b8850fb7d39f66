#pragma once

// The packet encoding of declared types: fixed-width little-endian values with nothing between
// them. A bool is one byte 0 or 1; integers take their own width; floats their IEEE bytes, bit for
// bit (NaN included); a record is its fields in declaration order; a choice is the position of its
// variant (counted from 0 in declaration order, not the choice's own number) as a u32, followed by
// the variant's data; a switch is the choice Enabled (0, then the value) or Disabled (1); an
// optional is the byte 0, or the byte 1 and the value; a text, a list, a keyed list or a map is its
// length as a u64 and then its bytes, elements, [name, value] pairs or (key, value) pairs in key
// order; a fixed array and a tuple record are their elements with no length.
//
// A message is sized first (binary_size walks the value by the same rules) and then written into a
// buffer reserved with exactly that size.
//
// Reading walks the same declarations (`Binary<T>::decode` next to `encode`) from a cursor. It fails
// on too few bytes, a variant position past the last variant, and a bool or optional tag other than
// 0 or 1; the value is only handed out when all of it was read. Bytes after the value are the
// caller's business: a packet decoder reads the header and then the body from one cursor and looks
// at `remaining()` itself.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/record/type_info.hpp"

namespace orvo::record {

using Bytes = std::vector<std::uint8_t>;

namespace detail {

template <class U>
void put_le(Bytes& out, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class U>
U get_le(const std::uint8_t* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  return v;
}

}  // namespace detail

enum class BinaryErrorKind {
  EndOfData,            // fewer bytes than the value needs
  InvalidVariantIndex,  // a choice's position past its last variant
  InvalidTag,           // a bool or an optional's tag other than 0 or 1
  InvalidValue,         // a value its kind refuses (a duration whose seconds overflow)
};

// The parts of a failed read kept apart: what went wrong (`message`), and for data that ran short
// the innermost record that was being read, its number of fields and how many were complete.
// `text()` is the text for logs ("unexpected end of data, expected struct Fov with 4 elements,
// read 3"); `to_error` turns it into an engine error like a JSON error.
struct BinaryError {
  BinaryErrorKind kind{};
  std::string message;
  std::string record{};
  std::size_t fields = 0;
  std::size_t fields_read = 0;
  // A refused tag or variant position: what was read ("bool", "option" or the choice's name), the
  // value found, and how many values are allowed (2 for a tag), for callers with texts of their own.
  std::string what{};
  std::uint64_t found = 0;
  std::size_t allowed = 0;

  std::string text() const {
    if (record.empty()) return message;
    return message + ", expected struct " + record + " with " + std::to_string(fields) + " elements, read " +
           std::to_string(fields_read);
  }

  bool operator==(const BinaryError&) const = default;
};

template <class T>
using BinaryResult = std::expected<T, BinaryError>;
using BinaryStatus = std::expected<void, BinaryError>;

// A read position in a received buffer. A primitive read that fails leaves the position where it
// was; decode_binary rewinds a value that failed half-way.
class BinaryReader {
 public:
  explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  BinaryStatus u8(std::uint8_t& v) { return take(v); }
  BinaryStatus u32(std::uint32_t& v) { return take(v); }
  BinaryStatus u64(std::uint64_t& v) { return take(v); }
  BinaryStatus raw(void* p, std::size_t n) {
    if (n > remaining()) return end_of_data();
    if (n > 0) std::memcpy(p, data_.data() + pos_, n);
    pos_ += n;
    return {};
  }
  template <class U>
  BinaryStatus fixed(U& v) {
    if constexpr (std::floating_point<U>) {
      using Bits = std::conditional_t<sizeof(U) == 4, std::uint32_t, std::uint64_t>;
      Bits bits{};
      auto status = take(bits);
      if (status) v = std::bit_cast<U>(bits);
      return status;
    } else {
      std::make_unsigned_t<U> bits{};
      auto status = take(bits);
      if (status) v = static_cast<U>(bits);
      return status;
    }
  }

  // Fails unless n more bytes are there; checked before allocating for a length read from the data.
  BinaryStatus require(std::uint64_t n) const {
    if (n > remaining()) return end_of_data();
    return {};
  }

  // Rewinds to an earlier position, for a value that failed half-way.
  void rewind(std::size_t position) { pos_ = position; }

 private:
  static std::unexpected<BinaryError> end_of_data() {
    return std::unexpected(BinaryError{BinaryErrorKind::EndOfData, "unexpected end of data"});
  }
  template <class U>
  BinaryStatus take(U& v) {
    if (sizeof(U) > remaining()) return end_of_data();
    v = detail::get_le<U>(data_.data() + pos_);
    pos_ += sizeof(U);
    return {};
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Where an encoding goes: appended to a buffer, or only counted (no buffer), so that sizing and
// writing are one walk and can't disagree.
struct BinaryOut {
  Bytes* out = nullptr;
  std::size_t size = 0;

  void raw(const void* p, std::size_t n) {
    size += n;
    if (out) {
      auto* b = static_cast<const std::uint8_t*>(p);
      out->insert(out->end(), b, b + n);
    }
  }
  template <class U>
  void fixed(U v) {
    if constexpr (std::floating_point<U>) {
      using Bits = std::conditional_t<sizeof(U) == 4, std::uint32_t, std::uint64_t>;
      fixed(std::bit_cast<Bits>(v));
    } else if constexpr (std::endian::native == std::endian::little) {
      raw(&v, sizeof(U));
    } else {
      size += sizeof(U);
      if (out) detail::put_le(*out, static_cast<std::make_unsigned_t<U>>(v));
    }
  }
  void u8(std::uint8_t v) { fixed(v); }
  void u32(std::uint32_t v) { fixed(v); }
  void u64(std::uint64_t v) { fixed(v); }
};

// The one encoder and decoder, over a type's description (compiled once, in binary.cpp).
void encode_value(BinaryOut& o, const void* value, const TypeInfo& type);
// Reads into `out`, which a caller hands out only on success (see decode_binary).
BinaryStatus decode_value(BinaryReader& in, void* out, const TypeInfo& type);

template <class T>
concept PacketForm = !StoredForm<T>;

template <class T>
std::size_t binary_size(const T& v) {
  static_assert(PacketForm<T>, "stored forms have no packet encoding");
  BinaryOut o;
  encode_value(o, &v, type_info<T>());
  return o.size;
}

// Appends the encoding of v to out.
template <class T>
void encode_binary(Bytes& out, const T& v) {
  static_assert(PacketForm<T>, "stored forms have no packet encoding");
  BinaryOut o{&out};
  encode_value(o, &v, type_info<T>());
}

template <class T>
Bytes to_binary(const T& v) {
  Bytes out;
  out.reserve(binary_size(v));
  encode_binary(out, v);
  return out;
}

// Reads one value at the reader's position and moves past it; on failure the position stays where
// it was and nothing half-read comes out.
template <class T>
BinaryResult<T> decode_binary(BinaryReader& in) {
  static_assert(PacketForm<T>, "stored forms have no packet encoding");
  const std::size_t start = in.position();
  T value{};
  if (auto status = decode_value(in, &value, type_info<T>()); !status) {
    in.rewind(start);
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

// Reads one value from the start of `bytes`; bytes after it are left unread (use a BinaryReader to
// know how many were used).
template <class T>
BinaryResult<T> from_binary(std::span<const std::uint8_t> bytes) {
  BinaryReader in(bytes);
  return decode_binary<T>(in);
}

}  // namespace orvo::record
