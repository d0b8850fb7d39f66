/*
 * Describes values in the wording of "invalid type" messages. It also maps the node types of the
 * value tree and of buffered content to the source's Kind, Number and Key. Non-negative signed
 * integers are reported as unsigned, which matches what the text parser produces for the same
 * literal.
 */
#include "orvo/json/tree_source.hpp"

#include "orvo/json/value_source.hpp"

namespace orvo::json {

std::string describe(const Value& v) {
  switch (ValueTraits::kind(v)) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return describe(ValueTraits::number(v));
    case Kind::String:
      return describe_string(v.get_ref<const std::string&>());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

std::string describe(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null:
      return "null";
    case Content::Kind::Bool:
      return c.boolean() ? "boolean `true`" : "boolean `false`";
    case Content::Kind::Number:
      return describe(c.number());
    case Content::Kind::String:
      return describe_string(c.text());
    case Content::Kind::Seq:
      return "sequence";
    case Content::Kind::Map:
      return "map";
  }
  return {};
}

// Node types not listed, null among them, map to Kind::Null.
Kind ValueTraits::kind(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return Kind::Bool;
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float:
      return Kind::Number;
    case Value::value_t::string:
      return Kind::String;
    case Value::value_t::array:
      return Kind::Array;
    case Value::value_t::object:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

// A signed but non-negative integer becomes unsigned, so 5 stored either way gives the same
// Number.
Number ValueTraits::number(const Value& v) {
  if (v.is_number_unsigned()) return Number::of_unsigned(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(i)) : Number::of_signed(i);
  }
  return Number::of_float(v.get<double>());
}

// Only the actual size appears in this message; the expected count is not used.
std::string ValueTraits::too_many(std::size_t size, std::size_t) {
  return "invalid length " + std::to_string(size) + ", expected fewer elements in array";
}

Kind ContentTraits::kind(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null:
      return Kind::Null;
    case Content::Kind::Bool:
      return Kind::Bool;
    case Content::Kind::Number:
      return Kind::Number;
    case Content::Kind::String:
      return Kind::String;
    case Content::Kind::Seq:
      return Kind::Array;
    case Content::Kind::Map:
      return Kind::Object;
  }
  return Kind::Null;
}

// A key may be a string or an unsigned integer. An unsigned integer key is passed as a Key
// carrying its number, and any other kind is an invalid type that names the key.
Expected<Key> ContentTraits::member_key(const MemberIt& it, std::string_view identifier_expect) {
  const Content& k = it->key;
  if (k.kind() == Content::Kind::String) return Key{k.text()};
  if (k.kind() == Content::Kind::Number && k.number().type == Number::Type::Unsigned)
    return Key{{}, true, k.number().u};
  return std::unexpected(
      Error{"invalid type: " + describe(k) + ", expected " + std::string(identifier_expect)});
}

// The wording follows n: 1 gives "expected 1 element in sequence", and 3 gives "expected 3
// elements in sequence".
std::string ContentTraits::too_many(std::size_t size, std::size_t n) {
  return "invalid length " + std::to_string(size) + ", expected " + std::to_string(n) +
         (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace orvo::json
