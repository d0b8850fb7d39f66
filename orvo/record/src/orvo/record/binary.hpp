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

#include "orvo/record/codec.hpp"
#include "orvo/record/describe.hpp"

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
};

// `message` is the text for logs; `to_error` turns it into an engine error like a JSON error.
struct BinaryError {
  BinaryErrorKind kind;
  std::string message;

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

namespace detail {

inline BinaryStatus read_tag(BinaryReader& in, bool& set, std::string_view what) {
  std::uint8_t byte = 0;
  if (auto status = in.u8(byte); !status) return status;
  if (byte > 1)
    return std::unexpected(
        BinaryError{BinaryErrorKind::InvalidTag,
                    "invalid " + std::string(what) + " tag " + std::to_string(byte) + ", expected 0 or 1"});
  set = byte == 1;
  return {};
}

inline std::unexpected<BinaryError> invalid_variant(std::uint32_t position, std::size_t count,
                                                    std::string_view choice) {
  return std::unexpected(BinaryError{BinaryErrorKind::InvalidVariantIndex,
                                     "invalid variant index " + std::to_string(position) + " of enum " +
                                         std::string(choice) + ", expected below " + std::to_string(count)});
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
  static BinaryStatus decode(BinaryReader& in, bool& out) { return detail::read_tag(in, out, "bool"); }
};

template <class T>
requires Integer<T> || std::floating_point<T>
struct Binary<T> {
  template <class O>
  static void encode(O& o, T v) {
    o.fixed(v);
  }
  static BinaryStatus decode(BinaryReader& in, T& out) { return in.fixed(out); }
};

template <>
struct Binary<std::string> {
  template <class O>
  static void encode(O& o, const std::string& v) {
    o.u64(v.size());
    o.raw(v.data(), v.size());
  }
  static BinaryStatus decode(BinaryReader& in, std::string& out) {
    std::uint64_t size = 0;
    if (auto status = in.u64(size); !status) return status;
    if (auto status = in.require(size); !status) return status;
    out.resize(static_cast<std::size_t>(size));
    return in.raw(out.data(), out.size());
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
  static BinaryStatus decode(BinaryReader& in, std::vector<T>& out) {
    std::uint64_t size = 0;
    if (auto status = in.u64(size); !status) return status;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (auto status = in.require(size); !status) return status;
      out.resize(static_cast<std::size_t>(size));
      return in.raw(out.data(), out.size());
    } else {
      // Elements are read one by one, so a corrupt length runs out of data instead of memory.
      out.clear();
      for (std::uint64_t i = 0; i < size; ++i) {
        T e{};
        if (auto status = Binary<T>::decode(in, e); !status) return status;
        out.push_back(std::move(e));
      }
      return {};
    }
  }
};

template <class T>
struct Binary<std::optional<T>> {
  template <class O>
  static void encode(O& o, const std::optional<T>& v) {
    o.u8(v ? 1 : 0);
    if (v) Binary<T>::encode(o, *v);
  }
  static BinaryStatus decode(BinaryReader& in, std::optional<T>& out) {
    bool set = false;
    if (auto status = detail::read_tag(in, set, "option"); !status) return status;
    if (!set) {
      out.reset();
      return {};
    }
    T value{};
    if (auto status = Binary<T>::decode(in, value); !status) return status;
    out = std::move(value);
    return {};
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

  // Reads into `out`, which a caller hands out only on success (see decode_binary).
  static BinaryStatus decode(BinaryReader& in, T& out) {
    const auto& d = description<T>();
    using D = std::remove_cvref_t<decltype(d)>;
    BinaryStatus status;
    if constexpr (D::kind == DescKind::Record) {
      static_assert(!std::is_void_v<typename D::stored>, "stored forms have no packet encoding");
      constexpr std::size_t count = std::tuple_size_v<decltype(d.fields)>;
      std::size_t read = 0;
      for_each(d.fields, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        if (!status) return;
        status = Binary<M>::decode(in, out.*f.member);
        if (status) ++read;
      });
      // The innermost record that ran short names itself; the records around it keep its text.
      if (!status && status.error().kind == BinaryErrorKind::EndOfData &&
          status.error().message.find(", expected") == std::string::npos)
        status.error().message += ", expected struct " + std::string(d.name) + " with " +
                                  std::to_string(count) + " elements, read " + std::to_string(read);
    } else if constexpr (D::kind == DescKind::EnumChoice) {
      std::uint32_t position = 0;
      status = in.u32(position);
      if (!status) return status;
      if (position >= d.variants.size()) return detail::invalid_variant(position, d.variants.size(), d.name);
      out = d.variants[position].value;
    } else if constexpr (D::kind == DescKind::DataChoice) {
      constexpr std::size_t count = std::tuple_size_v<decltype(d.variants)>;
      std::uint32_t position = 0;
      status = in.u32(position);
      if (!status) return status;
      if (position >= count) return detail::invalid_variant(position, count, d.name);
      visit_at(d.variants, position, [&](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        using Alt = typename V::alternative;
        Alt alt{};
        if constexpr (!std::is_void_v<typename V::data>)
          status = Binary<typename V::data>::decode(in, alt.value);
        if (status) out.value = std::move(alt);
      });
    } else {
      static_assert(D::kind != DescKind::VariantEnum, "stored forms have no packet encoding");
    }
    return status;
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

// Reads one value at the reader's position and moves past it; on failure the position stays where
// it was and nothing half-read comes out.
template <class T>
BinaryResult<T> decode_binary(BinaryReader& in) {
  const std::size_t start = in.position();
  T value{};
  if (auto status = Binary<T>::decode(in, value); !status) {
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
