#pragma once

// Turns a value tree of a stored form (as the stored-form writers make it) into the value tree of
// the runtime form, guided by the schema node of the type: the runtime readers then read the
// result. This is how stored settings become the settings the engine works with.

#include <string>

#include "orvo/json/value.hpp"
#include "orvo/record/schema.hpp"

namespace orvo::record {

// By node kind: a section keeps the members that have an entry ("gui_collapsed" has none); a
// choice gives the selected name, or {name: its converted data}; an optional its converted
// content or null; a switch {"Enabled": converted content} or "Disabled"; a keyed list its
// [name, converted value] pairs; booleans, numbers and texts stay as they are. The tree is
// trusted to have the stored shape; a member that is not there is left out.
inline json::Value stored_to_runtime(const json::Value& stored, const SchemaNode& node) {
  using json::Value;
  auto member = [&](const char* key) -> const Value* {
    if (!stored.is_object()) return nullptr;
    auto it = stored.find(key);
    return it == stored.end() ? nullptr : &*it;
  };
  return std::visit(
      [&]<class K>(const K& kind) -> Value {
        if constexpr (std::is_same_v<K, SchemaNode::Section>) {
          Value out = Value::object();
          for (const SchemaEntry& e : kind.entries) {
            const Value* v = member(e.name.c_str());
            if (v && e.content) out[e.name] = stored_to_runtime(*v, **e.content);
          }
          return out;
        } else if constexpr (std::is_same_v<K, SchemaNode::Choice>) {
          const Value* variant = member("variant");
          if (!variant || !variant->is_string()) return Value();
          const auto& name = variant->get_ref<const std::string&>();
          for (const SchemaEntry& e : kind.variants) {
            if (e.name != name) continue;
            if (!e.content) return Value(name);
            const Value* data = member(name.c_str());
            Value out = Value::object();
            out[name] = data ? stored_to_runtime(*data, **e.content) : Value();
            return out;
          }
          return Value(name);
        } else if constexpr (std::is_same_v<K, SchemaNode::Optional>) {
          const Value* set = member("set");
          const Value* content = member("content");
          if (set && set->is_boolean() && set->get<bool>() && content)
            return stored_to_runtime(*content, *kind.content);
          return Value();
        } else if constexpr (std::is_same_v<K, SchemaNode::Switch>) {
          const Value* enabled = member("enabled");
          const Value* content = member("content");
          if (enabled && enabled->is_boolean() && enabled->get<bool>() && content)
            return Value::object({{"Enabled", stored_to_runtime(*content, *kind.content)}});
          return Value("Disabled");
        } else if constexpr (std::is_same_v<K, SchemaNode::Array>) {
          Value out = Value::array();
          const Value* content = member("content");
          for (std::size_t i = 0;
               content && content->is_array() && i < content->size() && i < kind.elements.size(); ++i)
            out.push_back(stored_to_runtime((*content)[i], kind.elements[i]));
          return out;
        } else if constexpr (std::is_same_v<K, SchemaNode::Vector>) {
          Value out = Value::array();
          if (const Value* content = member("content"); content && content->is_array())
            for (const Value& e : *content) out.push_back(stored_to_runtime(e, *kind.element));
          return out;
        } else if constexpr (std::is_same_v<K, SchemaNode::Dictionary>) {
          Value out = Value::array();
          if (const Value* content = member("content"); content && content->is_array())
            for (const Value& pair : *content)
              if (pair.is_array() && pair.size() == 2)
                out.push_back(Value::array({pair[0], stored_to_runtime(pair[1], *kind.value)}));
          return out;
        } else {
          return stored;  // boolean, number, text
        }
      },
      node.kind);
}

}  // namespace orvo::record
