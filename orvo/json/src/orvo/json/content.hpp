#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orvo/json/number.hpp"

namespace orvo::json {

// Buffered content: a JSON value that an enclosing reader took in while looking further ahead.
// Unlike the value tree it keeps object members in document order, repeated keys included, and a
// key may be any value (a number names a member or variant by its position). Content read from text
// remembers where each value stood.
struct Content {
  enum class Kind { Null, Bool, Number, String, Seq, Map };
  struct Member;

  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string text;
  std::vector<Content> seq;
  std::vector<Member> map;
  // Where the text reader stood when it had read the value (before the bracket of an array or
  // object), and after the closing bracket; 0 for content made in memory. Errors about this value
  // carry these positions.
  std::size_t line = 0, column = 0;
  std::size_t end_line = 0, end_column = 0;

  // Defined below Member: making a Content needs Member complete (clang insists).
  static Content null();
  static Content of(bool b);
  static Content of(Number n);
  static Content of(std::string s);
  static Content of(const char* s);
  static Content sequence(std::vector<Content> items);
  static Content mapping(std::vector<Member> members);

  // The same value (of the same kind, numbers of the same type), wherever each was read.
  friend bool operator==(const Content& a, const Content& b);
};

struct Content::Member {
  Content key;
  Content value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline bool operator==(const Content& a, const Content& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Content::Kind::Null:
      return true;
    case Content::Kind::Bool:
      return a.boolean == b.boolean;
    case Content::Kind::Number:
      return a.number.type == b.number.type && a.number.u == b.number.u && a.number.i == b.number.i &&
             a.number.f == b.number.f;
    case Content::Kind::String:
      return a.text == b.text;
    case Content::Kind::Seq:
      return a.seq == b.seq;
    case Content::Kind::Map:
      return a.map == b.map;
  }
  return false;
}

inline Content Content::null() {
  return {};
}
inline Content Content::of(bool b) {
  Content c;
  c.kind = Kind::Bool;
  c.boolean = b;
  return c;
}
inline Content Content::of(Number n) {
  Content c;
  c.kind = Kind::Number;
  c.number = n;
  return c;
}
inline Content Content::of(std::string s) {
  Content c;
  c.kind = Kind::String;
  c.text = std::move(s);
  return c;
}
inline Content Content::of(const char* s) {
  return of(std::string(s));
}

inline Content Content::sequence(std::vector<Content> items) {
  Content c;
  c.kind = Kind::Seq;
  c.seq = std::move(items);
  return c;
}

inline Content Content::mapping(std::vector<Member> members) {
  Content c;
  c.kind = Kind::Map;
  c.map = std::move(members);
  return c;
}

}  // namespace orvo::json
