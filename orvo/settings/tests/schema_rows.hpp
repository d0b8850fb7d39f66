#pragma once

// A schema tree as a flat table, one row per entry, so that a test lists the entries it expects
// with their texts and flags in the order of the tree.

#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <string>
#include <vector>

#include "orvo/record/schema.hpp"

namespace schema_test {

using orvo::record::SchemaEntry;
using orvo::record::SchemaNode;

struct Row {
  std::string path;     // entry names joined by "."; a switch's content is "<entry>.content"
  std::string node;     // describe() of the entry's node, "no data" for a variant without one
  std::string strings;  // "kind=text", joined by "; " in key order
  std::string flags;    // joined by "," in order
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{\"" << r.path << "\", \"" << r.node << "\", \"" << r.strings << "\", \"" << r.flags
               << "\"}";
  }
};

// The shortest text that reads back as the same double.
inline std::string number_text(double v) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// One node without its children: "section", "section collapsible", "choice Info", "switch on",
// "bool true", "number 600 unsigned text-box suffix=s", "text \"/tmp\"", ...
inline std::string describe(const SchemaNode& node) {
  struct Visit {
    std::string operator()(const SchemaNode::Section& s) const {
      return s.collapsible ? "section collapsible" : "section";
    }
    std::string operator()(const SchemaNode::Choice& c) const {
      std::string out = "choice " + c.default_variant;
      if (c.gui) out += *c.gui == orvo::record::ChoiceGui::Explicit ? " explicit" : " implicit";
      return out;
    }
    std::string operator()(const SchemaNode::Optional& o) const {
      return o.default_set ? "optional set" : "optional unset";
    }
    std::string operator()(const SchemaNode::Switch& s) const {
      return s.default_enabled ? "switch on" : "switch off";
    }
    std::string operator()(const SchemaNode::Boolean& b) const {
      return b.default_value ? "bool true" : "bool false";
    }
    std::string operator()(const SchemaNode::Number& n) const {
      using orvo::record::NumberType;
      std::string out = "number " + number_text(n.default_value);
      out += n.number_type == NumberType::Unsigned ? " unsigned"
             : n.number_type == NumberType::Signed ? " signed"
                                                   : " float";
      if (const auto* slider = std::get_if<orvo::record::Slider>(&n.gui)) {
        out += " slider " + number_text(slider->start) + ".." + number_text(slider->end);
        if (slider->step) out += " step " + number_text(*slider->step);
        if (slider->logarithmic) out += " log";
      } else {
        out += " text-box";
      }
      if (n.suffix) out += " suffix=" + *n.suffix;
      return out;
    }
    std::string operator()(const SchemaNode::Text& t) const { return "text \"" + t.default_value + "\""; }
    std::string operator()(const SchemaNode::Array& a) const {
      return "array " + std::to_string(a.elements.size());
    }
    std::string operator()(const SchemaNode::Vector& v) const {
      return "vector of " + std::to_string(v.default_content.size());
    }
    std::string operator()(const SchemaNode::Dictionary& d) const {
      return "dictionary of " + std::to_string(d.default_content.size()) + " key \"" + d.default_key + "\"";
    }
  };
  return std::visit(Visit{}, node.kind);
}

inline void add_rows(const SchemaNode& node, const std::string& path, std::vector<Row>& rows);

inline void add_entry(const SchemaEntry& e, const std::string& path, std::vector<Row>& rows) {
  Row row{path, e.node() ? describe(*e.node()) : "no data", "", ""};
  for (const auto& [kind, text] : e.strings)
    row.strings += (row.strings.empty() ? "" : "; ") + kind + "=" + text;
  for (const auto& flag : e.flags) row.flags += (row.flags.empty() ? "" : ",") + flag;
  rows.push_back(row);
  if (e.node()) add_rows(*e.node(), path, rows);
}

inline void add_content(const SchemaNode& content, const std::string& path, std::vector<Row>& rows) {
  rows.push_back({path, describe(content), "", ""});
  add_rows(content, path, rows);
}

// The rows of a node's children (not of the node itself), depth first in tree order.
inline void add_rows(const SchemaNode& node, const std::string& path, std::vector<Row>& rows) {
  const std::string prefix = path.empty() ? "" : path + ".";
  if (const auto* s = std::get_if<SchemaNode::Section>(&node.kind)) {
    for (const auto& e : s->entries) add_entry(e, prefix + e.name, rows);
  } else if (const auto* c = std::get_if<SchemaNode::Choice>(&node.kind)) {
    for (const auto& v : c->variants) add_entry(v, prefix + v.name, rows);
  } else if (const auto* sw = std::get_if<SchemaNode::Switch>(&node.kind)) {
    add_content(*sw->content, prefix + "content", rows);
  } else if (const auto* o = std::get_if<SchemaNode::Optional>(&node.kind)) {
    add_content(*o->content, prefix + "content", rows);
  } else if (const auto* a = std::get_if<SchemaNode::Array>(&node.kind)) {
    for (std::size_t i = 0; i < a->elements.size(); ++i)
      add_content(a->elements[i], prefix + std::to_string(i), rows);
  } else if (const auto* v = std::get_if<SchemaNode::Vector>(&node.kind)) {
    add_content(*v->element, prefix + "element", rows);
  } else if (const auto* d = std::get_if<SchemaNode::Dictionary>(&node.kind)) {
    add_content(*d->value, prefix + "value", rows);
  }
}

inline std::vector<Row> rows(const SchemaNode& node) {
  std::vector<Row> out;
  add_rows(node, "", out);
  return out;
}

inline void expect_rows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << "row " << i;
}

}  // namespace schema_test
