#pragma once

// The packet encoding of declared types: fixed-width little-endian values with nothing between
// them. A bool is one byte 0 or 1; integers take their own width; floats their IEEE bytes, bit for
// bit (NaN included); a record is its fields in declaration order; a choice is the position of its
// variant (counted from 0 in declaration order, not the choice's own number) as a u32, followed by
// the variant's data; an optional is the byte 0, or the byte 1 and the value; a text or a list is
// its length as a u64 and then its bytes or elements.
//
// A message is sized first (binary_size walks the value by the same rules) and then written into a
// buffer reserved with exactly that size.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvo/record/codec.hpp"
#include "orvo/record/describe.hpp"

namespace orvo::record {

using Bytes = std::vector<std::uint8_t>;

namespace detail {

template <class U>
void put_le(Bytes& out, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace detail

// Counts the bytes (`Sizer`) or appends them (`Appender`): one walk serves both, so the two can't
// disagree.
template <class T>
struct Binary;

struct BinarySizer {
  std::size_t size = 0;
  void u8(std::uint8_t) { size += 1; }
  void u32(std::uint32_t) { size += 4; }
  void u64(std::uint64_t) { size += 8; }
  void raw(const void*, std::size_t n) { size += n; }
  template <class U>
  void fixed(U) {
    size += sizeof(U);
  }
};

struct BinaryAppender {
  Bytes& out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u32(std::uint32_t v) { detail::put_le(out, v); }
  void u64(std::uint64_t v) { detail::put_le(out, v); }
  void raw(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  template <class U>
  void fixed(U v) {
    if constexpr (std::floating_point<U>) {
      using Bits = std::conditional_t<sizeof(U) == 4, std::uint32_t, std::uint64_t>;
      detail::put_le(out, std::bit_cast<Bits>(v));
    } else {
      detail::put_le(out, static_cast<std::make_unsigned_t<U>>(v));
    }
  }
};

template <>
struct Binary<bool> {
  template <class O>
  static void encode(O& o, bool v) {
    o.u8(v ? 1 : 0);
  }
};

template <class T>
requires Integer<T> || std::floating_point<T>
struct Binary<T> {
  template <class O>
  static void encode(O& o, T v) {
    o.fixed(v);
  }
};

template <>
struct Binary<std::string> {
  template <class O>
  static void encode(O& o, const std::string& v) {
    o.u64(v.size());
    o.raw(v.data(), v.size());
  }
};

template <class T>
struct Binary<std::vector<T>> {
  template <class O>
  static void encode(O& o, const std::vector<T>& v) {
    o.u64(v.size());
    if constexpr (std::is_same_v<T, std::uint8_t>)
      o.raw(v.data(), v.size());
    else
      for (const T& e : v) Binary<T>::encode(o, e);
  }
};

template <class T>
struct Binary<std::optional<T>> {
  template <class O>
  static void encode(O& o, const std::optional<T>& v) {
    o.u8(v ? 1 : 0);
    if (v) Binary<T>::encode(o, *v);
  }
};

// Declared runtime records and choices.
template <Described T>
struct Binary<T> {
  template <class O>
  static void encode(O& o, const T& v) {
    const auto& d = description<T>();
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (D::kind == DescKind::Record) {
      static_assert(!std::is_void_v<typename D::stored>, "stored forms have no packet encoding");
      for_each(d.fields, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        Binary<M>::encode(o, v.*f.member);
      });
    } else if constexpr (D::kind == DescKind::EnumChoice) {
      for (std::size_t i = 0; i < d.variants.size(); ++i)
        if (d.variants[i].value == v) o.u32(static_cast<std::uint32_t>(i));
    } else if constexpr (D::kind == DescKind::DataChoice) {
      std::uint32_t position = 0;
      for_each(d.variants, [&](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        if (const auto* alt = std::get_if<typename V::alternative>(&v.value)) {
          o.u32(position);
          if constexpr (!std::is_void_v<typename V::data>) Binary<typename V::data>::encode(o, alt->value);
        }
        ++position;
      });
    } else {
      static_assert(D::kind != DescKind::VariantEnum, "stored forms have no packet encoding");
    }
  }
};

template <class T>
std::size_t binary_size(const T& v) {
  BinarySizer sizer;
  Binary<T>::encode(sizer, v);
  return sizer.size;
}

// Appends the encoding of v to out.
template <class T>
void encode_binary(Bytes& out, const T& v) {
  BinaryAppender appender{out};
  Binary<T>::encode(appender, v);
}

template <class T>
Bytes to_binary(const T& v) {
  Bytes out;
  out.reserve(binary_size(v));
  encode_binary(out, v);
  return out;
}

}  // namespace orvo::record
