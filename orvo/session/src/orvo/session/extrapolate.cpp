/*
 * Recursively walks a settings schema over two stored-form JSON trees and builds a new tree.
 * extrapolate dispatches on the kind of schema node. member, element and null_value return one
 * shared null for anything that is absent or of the wrong kind, so a subtree with the wrong shape
 * reads as absent instead of failing. Vectors and dictionaries extrapolate their template first
 * and then use it as the base for any element or entry that base lacks. Only flag and the
 * dictionary "key" can panic, and only when base lacks a value that incoming also fails to supply.
 */
#include "orvo/session/extrapolate.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "orvo/common/logging.hpp"
#include "orvo/record/schema.hpp"

namespace orvo_session {

namespace {

using orvo::json::Value;
namespace rec = orvo::record;

// A function-local static, so references returned for absent values stay valid for every caller.
const Value& null_value() {
  static const Value null;
  return null;
}

// Member `key` of an object, else null.
const Value& member(const Value& v, const char* key) {
  // A non-object also gives null, so walking into a number or a list never fails.
  if (!v.is_object()) return null_value();
  auto it = v.find(key);
  return it == v.end() ? null_value() : *it;
}
const Value& member(const Value& v, const std::string& key) {
  return member(v, key.c_str());
}

// Element `i` of a list, else null.
const Value& element(const Value& v, std::size_t i) {
  return v.is_array() && i < v.size() ? v[i] : null_value();
}

// The flag `key`: incoming's when it is a boolean, else base's, which must be one.
Value flag(const Value& base, const Value& incoming, const char* key) {
  // An incoming value that is not a boolean counts as absent, and base's value is used.
  if (const Value& in = member(incoming, key); in.is_boolean()) return in;
  const Value& from_base = member(base, key);
  if (!from_base.is_boolean())
    orvo::panic("settings extrapolation: the base has no boolean \"" + std::string(key) + "\"");
  return from_base;
}

// Gives base's value when incoming is not a number. Integer kinds truncate toward zero. For
// example, -3.7 becomes 3 for an unsigned field (the magnitude) and -3 for a signed one.
Value number(const Value& base, const Value& incoming, rec::NumberType type) {
  if (!incoming.is_number()) return base;
  const double x = incoming.get<double>();
  switch (type) {
    case rec::NumberType::Unsigned: {
      const double magnitude = std::trunc(std::fabs(x));
      // This constant is 2^64 as a double. Any magnitude at or above it, infinity included,
      // saturates. For example, 1e20 gives the largest uint64.
      if (magnitude >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(magnitude);
    }
    case rec::NumberType::Signed: {
      const double t = std::trunc(x);
      // These are the bounds ±2^63. A value of exactly -2^63 fits and is cast. Anything above the
      // range gives INT64_MAX, and anything below it gives INT64_MIN.
      if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
      if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      const auto v = static_cast<std::int64_t>(t);
      return v < 0 ? Value(v) : Value(static_cast<std::uint64_t>(v));  // a tree keeps non-negatives unsigned
    }
    case rec::NumberType::Float:
      break;
  }
  // Float fields keep incoming's number as given, whether it is integral or not.
  return incoming;
}

// Declared ahead because the content helpers below recurse through it.
Value extrapolate(const Value& base, const Value& incoming, const rec::SchemaNode& node);

// A vector's content: incoming's elements, each onto base's element at its position or the template.
Value vector_content(const Value& base, const Value& incoming, const Value& templ,
                     const rec::SchemaNode& node) {
  const Value& in = member(incoming, "content");
  const Value& from_base = member(base, "content");
  // When incoming has no list, base's list is kept whole. When it has one, the result has exactly
  // incoming's length, so base's extra elements are dropped.
  if (!in.is_array()) return from_base;
  Value out = Value::array();
  for (std::size_t i = 0; i < in.size(); ++i) {
    // For example, if base has 2 elements and incoming has 3, elements 0 and 1 merge onto base's
    // elements and element 2 merges onto the template.
    const Value& b = from_base.is_array() && i < from_base.size() ? from_base[i] : templ;
    out.push_back(extrapolate(b, in[i], node));
  }
  return out;
}

// Base's value for a dictionary key: under that key of an object, or of the first pair with that
// key in a list of pairs; else the template.
const Value& base_entry(const Value& content, const std::string& key, const Value& templ) {
  if (content.is_object()) {
    auto it = content.find(key);
    return it == content.end() ? templ : *it;
  }
  // When several pairs share a key, the first one wins.
  if (content.is_array())
    for (const Value& pair : content)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
          pair[0].get_ref<const std::string&>() == key)
        return pair[1];
  return templ;
}

// A dictionary's content. Given as an object {key: value} or as the list of [key, value] pairs
// that the stored form is written in, every entry is carried over in its order; a list element
// that is no such pair is dropped. Anything else gives base's content.
Value dictionary_content(const Value& base, const Value& incoming, const Value& templ,
                         const rec::SchemaNode& node) {
  const Value& in = member(incoming, "content");
  const Value& from_base = member(base, "content");
  Value out = Value::array();
  auto carry = [&](const std::string& key, const Value& value) {
    // Each output entry is a [key, value] pair, whichever form incoming used.
    out.push_back(Value::array({key, extrapolate(base_entry(from_base, key, templ), value, node)}));
  };
  if (in.is_object()) {
    for (auto it = in.begin(); it != in.end(); ++it) carry(it.key(), it.value());
  } else if (in.is_array()) {
    for (const Value& pair : in)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string())
        carry(pair[0].get<std::string>(), pair[1]);
  } else {
    return from_base;
  }
  return out;
}

Value extrapolate(const Value& base, const Value& incoming, const rec::SchemaNode& node) {
  return std::visit(
      [&]<class K>(const K& kind) -> Value {
        using N = rec::SchemaNode;
        // Only schema entries that have content are written, so keys in incoming that the schema
        // does not list are dropped.
        if constexpr (std::is_same_v<K, N::Section>) {
          Value out = Value::object();
          for (const rec::SchemaEntry& entry : kind.entries) {
            if (!entry.content) continue;
            out[entry.name] =
                extrapolate(member(base, entry.name), member(incoming, entry.name), **entry.content);
          }
          // Unlike flag, this never panics. A base without a boolean here gives null.
          if (kind.collapsible) {
            const Value& in = member(incoming, "gui_collapsed");
            out["gui_collapsed"] = in.is_boolean() ? in : member(base, "gui_collapsed");
          }
          return out;
        } else if constexpr (std::is_same_v<K, N::Choice>) {
          // An incoming name that the schema does not list leaves base's selection in place.
          Value selected = member(base, "variant");
          if (const Value& in = member(incoming, "variant"); in.is_string())
            for (const rec::SchemaEntry& variant : kind.variants)
              if (variant.name == in.get_ref<const std::string&>()) selected = in;
          Value out = Value::object();
          // Every data variant is carried over, not just the selected one, so switching variants
          // later keeps their values.
          for (const rec::SchemaEntry& variant : kind.variants) {
            if (!variant.content) continue;
            out[variant.name] =
                extrapolate(member(base, variant.name), member(incoming, variant.name), **variant.content);
          }
          out["variant"] = std::move(selected);
          return out;
        } else if constexpr (std::is_same_v<K, N::Optional> || std::is_same_v<K, N::Switch>) {
          const char* key = std::is_same_v<K, N::Optional> ? "set" : "enabled";
          Value out = Value::object();
          out[key] = flag(base, incoming, key);
          // The content is carried over whether the flag is on or off.
          out["content"] = extrapolate(member(base, "content"), member(incoming, "content"), *kind.content);
          return out;
        } else if constexpr (std::is_same_v<K, N::Boolean>) {
          return incoming.is_boolean() ? incoming : base;
        } else if constexpr (std::is_same_v<K, N::Number>) {
          return number(base, incoming, kind.number_type);
        } else if constexpr (std::is_same_v<K, N::Text>) {
          return incoming.is_string() ? incoming : base;
        } else if constexpr (std::is_same_v<K, N::Array>) {
          Value out = Value::object();
          out["gui_collapsed"] = flag(base, incoming, "gui_collapsed");
          Value content = Value::array();
          const Value& from_base = member(base, "content");
          const Value& in = member(incoming, "content");
          // The schema fixes the length. Incoming elements past it are dropped, and missing ones
          // merge onto null or base's element.
          for (std::size_t i = 0; i < kind.elements.size(); ++i)
            content.push_back(extrapolate(element(from_base, i), element(in, i), kind.elements[i]));
          out["content"] = std::move(content);
          return out;
        } else if constexpr (std::is_same_v<K, N::Vector>) {
          Value out = Value::object();
          out["gui_collapsed"] = flag(base, incoming, "gui_collapsed");
          // The template is built first because it serves as the base for elements that base
          // lacks.
          Value templ = extrapolate(member(base, "element"), member(incoming, "element"), *kind.element);
          out["content"] = vector_content(base, incoming, templ, *kind.element);
          out["element"] = std::move(templ);
          return out;
        } else {
          // Makes any added node kind fail to compile here until it gets its own branch.
          static_assert(std::is_same_v<K, N::Dictionary>);
          Value out = Value::object();
          out["gui_collapsed"] = flag(base, incoming, "gui_collapsed");
          if (const Value& in = member(incoming, "key"); in.is_string()) {
            out["key"] = in;
          } else {
            const Value& from_base = member(base, "key");
            if (!from_base.is_string()) orvo::panic("settings extrapolation: the base has no text \"key\"");
            out["key"] = from_base;
          }
          // The template is built first because it serves as the base for keys that base lacks.
          Value templ = extrapolate(member(base, "value"), member(incoming, "value"), *kind.value);
          out["content"] = dictionary_content(base, incoming, templ, *kind.value);
          out["value"] = std::move(templ);
          return out;
        }
      },
      node.kind);
}

}  // namespace

// Forwards to the internal walk, starting at the schema root.
Value extrapolate_session_settings_from_session_settings(const Value& base, const Value& incoming,
                                                         const rec::SchemaNode& schema) {
  return extrapolate(base, incoming, schema);
}

}  // namespace orvo_session
