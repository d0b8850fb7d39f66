#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/json/number.hpp"

namespace orvo::json {

// Buffered content: a JSON value that an enclosing reader took in while looking further ahead.
// Unlike the value tree it keeps object members in document order, repeated keys included, and a
// key may be any value (a number names a member or variant by its position). Content read from text
// remembers where each value stood.
//
// One value is one node, kept small: its kind's payload shares one place (a number, a text, the
// elements or the members) and its positions are 32-bit. A document holds one node per value, so
// the node's size is most of what reading a large document into content costs, in memory and in
// time.
struct Content {
  // In the order of the payload's alternatives.
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Seq, Map };
  struct Member;
  using Seq = std::vector<Content>;
  using Map = std::vector<Member>;

  // Where the text reader stood when it had read the value (before the bracket of an array or
  // object), and after the closing bracket; 0 for content made in memory. Errors about this value
  // carry these positions. Lines and columns beyond 32 bits are held as the largest they can be.
  std::uint32_t line = 0, column = 0;
  std::uint32_t end_line = 0, end_column = 0;

  static std::uint32_t position(std::size_t p) {
    return p < std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(p)
                                                         : std::numeric_limits<std::uint32_t>::max();
  }

  // Defined below Member: making a Content needs Member complete (clang insists).
  static Content null();
  static Content of(bool b);
  static Content of(Number n);
  static Content of(std::string s);
  static Content of(const char* s);
  static Content sequence(Seq items);
  static Content mapping(Map members);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The payload of the value's own kind; asking a value for another kind's is the caller's fault
  // (std::bad_variant_access).
  bool boolean() const { return std::get<bool>(value_); }
  const Number& number() const { return std::get<Number>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }
  const Seq& seq() const { return std::get<Seq>(value_); }
  Seq& seq() { return std::get<Seq>(value_); }
  const Map& map() const { return std::get<Map>(value_); }
  Map& map() { return std::get<Map>(value_); }

  // The same value (of the same kind, numbers of the same type), wherever each was read.
  friend bool operator==(const Content& a, const Content& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Seq, Map> value_;
};

struct Content::Member {
  Content key;
  Content value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline bool operator==(const Content& a, const Content& b) {
  return a.value_ == b.value_;
}

inline Content Content::null() {
  return {};
}
inline Content Content::of(bool b) {
  Content c;
  c.value_ = b;
  return c;
}
inline Content Content::of(Number n) {
  Content c;
  c.value_ = n;
  return c;
}
inline Content Content::of(std::string s) {
  Content c;
  c.value_ = std::move(s);
  return c;
}
inline Content Content::of(const char* s) {
  return of(std::string(s));
}

inline Content Content::sequence(Seq items) {
  Content c;
  c.value_ = std::move(items);
  return c;
}

inline Content Content::mapping(Map members) {
  Content c;
  c.value_ = std::move(members);
  return c;
}

}  // namespace orvo::json
