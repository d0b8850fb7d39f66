/*
 * Converts a schema node tree into a JSON value tree by recursion: schema_to_value dispatches on
 * the node's variant kind and writes an object tagged with "type" plus that kind's defaults and
 * settings. schema_entry_to_value turns each named entry of a section or choice into an object and
 * recurses into the entry's content. Absent optional parts (a choice's gui, a slider step, a
 * number suffix, an entry's content) are written as JSON null, so their keys are still present.
 */
#include "orvo/record/schema_value.hpp"

namespace orvo::record {

// An entry without content still gets a "content" key, holding null, so each entry object carries
// the same four keys.
static json::Value schema_entry_to_value(const SchemaEntry& e) {
  json::Value strings = json::Value::object();
  for (const auto& [k, v] : e.strings) strings[k] = v;
  json::Value flags = json::Value::array();
  for (const auto& f : e.flags) flags.push_back(f);
  return {{"name", e.name},
          {"strings", strings},
          {"flags", flags},
          {"content", e.content ? schema_to_value(**e.content) : json::Value()}};
}

json::Value schema_to_value(const SchemaNode& node) {
  using json::Value;
  // Shared by Section entries and Choice variants, which both hold SchemaEntry lists; the output
  // keeps list order.
  auto entries = [](const std::vector<SchemaEntry>& list) {
    Value out = Value::array();
    for (const auto& e : list) out.push_back(schema_entry_to_value(e));
    return out;
  };
  return std::visit(
      [&]<class K>(const K& k) -> Value {
        // The final else branch is reached only by the Dictionary kind, so a kind added to
        // SchemaNode needs its own branch ahead of it.
        if constexpr (std::is_same_v<K, SchemaNode::Section>) {
          return {{"type", "Section"}, {"collapsible", k.collapsible}, {"entries", entries(k.entries)}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Choice>) {
          Value gui;
          // An absent gui stays null; any value other than Explicit is written as "Implicit".
          if (k.gui) gui = *k.gui == ChoiceGui::Explicit ? "Explicit" : "Implicit";
          return {{"type", "Choice"},
                  {"default", k.default_variant},
                  {"variants", entries(k.variants)},
                  {"gui", gui}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Optional>) {
          return {
              {"type", "Optional"}, {"default_set", k.default_set}, {"content", schema_to_value(*k.content)}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Switch>) {
          return {{"type", "Switch"},
                  {"default_enabled", k.default_enabled},
                  {"content", schema_to_value(*k.content)}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Boolean>) {
          return {{"type", "Boolean"}, {"default", k.default_value}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Number>) {
          // Indexed by the number type's underlying value, so 0, 1 and 2 must map in this order; a
          // value of 2 writes "Float".
          static constexpr const char* types[] = {"UnsignedInteger", "SignedInteger", "Float"};
          Value gui = "NumberField";
          // A Slider gui becomes a {"Slider": {...}} object; any other gui alternative keeps the
          // plain string "NumberField".
          if (const auto* s = std::get_if<Slider>(&k.gui)) {
            Value step;
            if (s->step) step = *s->step;
            gui = {{"Slider",
                    {{"start", s->start}, {"end", s->end}, {"step", step}, {"logarithmic", s->logarithmic}}}};
          }
          Value suffix;
          if (k.suffix) suffix = *k.suffix;
          return {{"type", "Number"},
                  {"default", k.default_value},
                  {"number_type", types[static_cast<int>(k.number_type)]},
                  {"gui", gui},
                  {"suffix", suffix}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Text>) {
          return {{"type", "Text"}, {"default", k.default_value}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Array>) {
          Value elements = Value::array();
          for (const auto& e : k.elements) elements.push_back(schema_to_value(e));
          return {{"type", "Array"}, {"elements", elements}};
        } else if constexpr (std::is_same_v<K, SchemaNode::Vector>) {
          return {
              {"type", "Vector"}, {"element", schema_to_value(*k.element)}, {"default", k.default_content}};
        } else {
          Value content = Value::array();
          // Each default pair becomes a two-element array, such as ["a", 1], keeping the pairs'
          // order rather than folding them into an object.
          for (const auto& [key, v] : k.default_content) content.push_back(Value::array({key, v}));
          return {{"type", "Dictionary"},
                  {"default_key", k.default_key},
                  {"value", schema_to_value(*k.value)},
                  {"default", content}};
        }
      },
      node.kind);
}

}  // namespace orvo::record
