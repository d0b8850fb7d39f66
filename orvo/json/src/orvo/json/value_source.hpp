/*
 * Adapts a Value tree to the TreeSource template. ValueTraits gives static accessors for a node's
 * kind, its scalars, its array elements and its object members, and ValueSource is TreeSource
 * built over them. Each accessor reads straight from the Value, and member keys come from the
 * object iterator.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvo/json/tree_source.hpp"
#include "orvo/json/value.hpp"

namespace orvo::json {

struct ValueTraits {
  using Node = Value;
  using MemberIt = Value::const_iterator;
  // An object with no members is not treated as null.
  static constexpr bool empty_map_is_null = false;

  static Kind kind(const Value& v);
  static bool boolean(const Value& v) { return v.get<bool>(); }
  static Number number(const Value& v);
  static std::string string(const Value& v) { return v.get<std::string>(); }
  static std::size_t size(const Value& v) { return v.size(); }
  static const Value& element(const Value& v, std::size_t i) { return v[i]; }
  static MemberIt members_begin(const Value& v) { return v.cbegin(); }
  static MemberIt members_end(const Value& v) { return v.cend(); }
  static std::size_t member_count(const Value& v) { return v.size(); }
  static Expected<Key> member_key(const MemberIt& it, std::string_view) { return Key{it.key()}; }
  static const Value& member_value(const MemberIt& it) { return it.value(); }
  static const Value& member_key_node(const MemberIt& it) { return it.value(); }
  static void position(const Value&, bool, std::size_t& line, std::size_t& column) { line = column = 0; }
  static std::string describe(const Value& v) { return json::describe(v); }
  static std::string too_many(std::size_t size, std::size_t n);
};

using ValueSource = TreeSource<ValueTraits>;

}  // namespace orvo::json
