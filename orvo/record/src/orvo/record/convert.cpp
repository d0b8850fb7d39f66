/*
 * Turns a value kept in its stored form into the JSON form the runtime reader expects, guided by a
 * SchemaNode tree. convert dispatches on the node's kind and recurses through convert_at, which
 * puts the member's key or position in front of any error path. Stored forms wrap their data in
 * keyed objects ("variant", "set" or "enabled" with "content", "content" arrays). A missing
 * required key fails with the same missing-field text the runtime reader uses. Some malformed
 * shapes become placeholder values, leaving the runtime reader to report them.
 */
#include "orvo/record/convert.hpp"

#include <string>
#include <type_traits>
#include <variant>

namespace orvo::record {
namespace {

using json::Value;

std::unexpected<json::Error> missing(const char* key) {
  json::Error e("missing field `" + std::string(key) + "`");
  e.under(key);
  return std::unexpected(std::move(e));
}

// The member `key` of a stored object, or the missing-field error.
json::Expected<const Value*> need(const Value& stored, const char* key) {
  // A stored value that is not an object counts as lacking the key, so one error covers both
  // cases.
  if (stored.is_object())
    if (auto it = stored.find(key); it != stored.end()) return &*it;
  return missing(key);
}

json::Expected<Value> convert(const Value& stored, const SchemaNode& node);

// Converts a member's value; a failure inside gets the member's key in front of its path.
json::Expected<Value> convert_at(const Value& stored, const SchemaNode& node, std::string_view segment) {
  auto out = convert(stored, node);
  if (!out) out.error().under(segment);
  return out;
}

json::Expected<Value> convert(const Value& stored, const SchemaNode& node) {
  return std::visit(
      [&]<class K>(const K& kind) -> json::Expected<Value> {
        if constexpr (std::is_same_v<K, SchemaNode::Section>) {
          // Each entry with content must be present. Entries without content, and stored keys not
          // in the schema, are left out of the result.
          Value out = Value::object();
          for (const SchemaEntry& e : kind.entries) {
            if (!e.content) continue;
            auto v = need(stored, e.name.c_str());
            if (!v) return std::unexpected(v.error());
            auto converted = convert_at(**v, **e.content, e.name);
            if (!converted) return converted;
            out[e.name] = std::move(*converted);
          }
          return out;
        } else if constexpr (std::is_same_v<K, SchemaNode::Choice>) {
          // Stored as {"variant": name, name: data}; becomes the bare name for a variant without
          // data, or {name: data}.
          auto variant = need(stored, "variant");
          if (!variant) return std::unexpected(variant.error());
          if (!(*variant)->is_string()) return Value();  // not a name: the runtime reader reports it
          const auto& name = (*variant)->get_ref<const std::string&>();
          for (const SchemaEntry& e : kind.variants) {
            if (e.name != name) continue;
            if (!e.content) return Value(name);
            auto data = need(stored, name.c_str());
            if (!data) return std::unexpected(data.error());
            auto converted = convert_at(**data, **e.content, name);
            if (!converted) return converted;
            Value out = Value::object();
            out[name] = std::move(*converted);
            return out;
          }
          // An unknown name is passed on as is, so the runtime reader reports it with its
          // unknown-variant text.
          return Value(name);
        } else if constexpr (std::is_same_v<K, SchemaNode::Optional> ||
                             std::is_same_v<K, SchemaNode::Switch>) {
          constexpr bool is_switch = std::is_same_v<K, SchemaNode::Switch>;
          // Both the flag and "content" must be present even when off. A flag that is false or not
          // a boolean gives null, or "Disabled" for a switch.
          auto on = need(stored, is_switch ? "enabled" : "set");
          if (!on) return std::unexpected(on.error());
          auto content = need(stored, "content");
          if (!content) return std::unexpected(content.error());
          if (!(*on)->is_boolean() || !(*on)->template get<bool>())
            return is_switch ? Value("Disabled") : Value();
          auto converted = convert_at(**content, *kind.content, "content");
          if (!converted || !is_switch) return converted;
          // Matches the switch form write_value produces.
          return Value::object({{"Enabled", std::move(*converted)}});
        } else if constexpr (std::is_same_v<K, SchemaNode::Array> || std::is_same_v<K, SchemaNode::Vector> ||
                             std::is_same_v<K, SchemaNode::Dictionary>) {
          auto content = need(stored, "content");
          if (!content) return std::unexpected(content.error());
          Value out = Value::array();
          // A content that is not an array yields an empty array.
          if (!(*content)->is_array()) return out;
          for (std::size_t i = 0; i < (*content)->size(); ++i) {
            const Value& e = (**content)[i];
            const std::string segment = "content[" + std::to_string(i) + "]";
            if constexpr (std::is_same_v<K, SchemaNode::Array>) {
              // Each position has its own schema; stored elements past the schema's count are
              // dropped.
              if (i >= kind.elements.size()) break;
              auto converted = convert_at(e, kind.elements[i], segment);
              if (!converted) return converted;
              out.push_back(std::move(*converted));
            } else if constexpr (std::is_same_v<K, SchemaNode::Vector>) {
              auto converted = convert_at(e, *kind.element, segment);
              if (!converted) return converted;
              out.push_back(std::move(*converted));
            } else {
              // Items are [key, value] pairs: the key is kept as is and only the value converted,
              // with errors under e.g. "content[2][1]". Items of another shape are skipped.
              if (!e.is_array() || e.size() != 2) continue;
              auto converted = convert_at(e[1], *kind.value, segment + "[1]");
              if (!converted) return converted;
              out.push_back(Value::array({e[0], std::move(*converted)}));
            }
          }
          return out;
        } else {
          return stored;  // boolean, number, text
        }
      },
      node.kind);
}

}  // namespace

json::Expected<json::Value> stored_to_runtime(const json::Value& stored, const SchemaNode& node) {
  return convert(stored, node);
}

}  // namespace orvo::record
