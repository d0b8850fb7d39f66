#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/json/value.hpp"
#include "orvo/record/declare.hpp"
#include "orvo/record/doc.hpp"
#include "orvo/record/wrappers.hpp"

namespace orvo::record {

enum class NumberType : std::uint8_t { Unsigned = 0, Signed = 1, Float = 2 };

// The plain number field: no slider.
struct NumberField {
  bool operator==(const NumberField&) const = default;
};

using NumberGui = std::variant<NumberField, Slider>;

struct SchemaNode;

// One named member of a section, or one variant of a choice (whose node is absent when the
// variant carries no data).
struct SchemaEntry {
  std::string name;
  std::map<std::string, std::string> strings;  // "display_name", "help", "notice"
  std::set<std::string> flags;                 // "steamvr-restart", "hidden", "real-time"
  std::optional<Box<SchemaNode>> content;

  // The member's node, or null for a variant without data.
  const SchemaNode* node() const;

  bool operator==(const SchemaEntry&) const = default;
};

// Describes the shape of both JSON forms of a setting, with the defaults it was built from.
struct SchemaNode {
  struct Section {
    std::vector<SchemaEntry> entries;
    bool collapsible = false;
    bool operator==(const Section&) const = default;
  };
  struct Choice {
    std::string default_variant;
    std::vector<SchemaEntry> variants;
    std::optional<ChoiceGui> gui;
    bool operator==(const Choice&) const = default;
  };
  struct Optional {
    bool default_set = false;
    Box<SchemaNode> content;
    bool operator==(const Optional&) const = default;
  };
  struct Switch {
    bool default_enabled = false;
    Box<SchemaNode> content;
    bool operator==(const Switch&) const = default;
  };
  struct Boolean {
    bool default_value = false;
    bool operator==(const Boolean&) const = default;
  };
  struct Number {
    double default_value = 0.0;
    NumberType number_type = NumberType::Float;
    NumberGui gui;
    std::optional<std::string> suffix;
    bool operator==(const Number&) const = default;
  };
  struct Text {
    std::string default_value;
    bool operator==(const Text&) const = default;
  };
  struct Array {
    std::vector<SchemaNode> elements;
    bool operator==(const Array&) const = default;
  };
  struct Vector {
    Box<SchemaNode> element;
    std::vector<json::Value> default_content;
    bool operator==(const Vector&) const = default;
  };
  struct Dictionary {
    std::string default_key;
    Box<SchemaNode> value;
    std::vector<std::pair<std::string, json::Value>> default_content;
    bool operator==(const Dictionary&) const = default;
  };

  std::variant<Section, Choice, Optional, Switch, Boolean, Number, Text, Array, Vector, Dictionary> kind;

  bool operator==(const SchemaNode&) const = default;
};

inline const SchemaNode* SchemaEntry::node() const {
  return content ? &**content : nullptr;
}

struct TypeInfo;

// The schema node of a runtime type with the defaults of a value of its stored form, walked over
// the type's description (schema.cpp).
SchemaNode schema_of(const TypeInfo& runtime, const void* stored, const Doc& doc);

// The schema node of a runtime type (a declared type or a generic shape such as Switch<T>), with
// the defaults of a value of its stored form.
template <class Runtime>
SchemaNode schema_for(const stored_t<Runtime>& defaults) {
  return schema_of(type_info<Runtime>(), &defaults, Doc{});
}

// The schema node of a declared record or choice, with the defaults of the given stored twin.
template <class StoredTwin>
requires requires {
  orvo_runtime_of(std::type_identity<StoredTwin>{});
}
SchemaNode schema(const StoredTwin& defaults) {
  using Runtime = decltype(orvo_runtime_of(std::type_identity<StoredTwin>{}));
  return schema_of(type_info<Runtime>(), &defaults, Doc{});
}

}  // namespace orvo::record
