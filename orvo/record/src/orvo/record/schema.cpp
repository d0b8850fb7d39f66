/*
 * Builds the schema tree of a setting by walking a runtime type's TypeInfo alongside a value of
 * its stored twin, taking every default from that value. schema_of switches on the shape. Scalars
 * read the value directly, generic shapes read their stored members by position, and records and
 * choices recurse through their fields and variants. entry wraps each member or variant node with
 * its doc texts and flags. The same Doc is passed down through the generic shapes, so a slider or
 * suffix declared on a field reaches the number node inside it.
 */
#include "orvo/record/schema.hpp"

#include "orvo/json/value_writer.hpp"
#include "orvo/record/codec.hpp"

namespace orvo::record {
namespace {

SchemaEntry entry(std::string_view name, const Doc& doc, std::optional<SchemaNode> node) {
  SchemaEntry e;
  e.name = std::string(name);
  // Only non-empty texts become keys. Each flag bit maps to its schema name, and a null node
  // leaves content empty.
  if (!doc.display_name.empty()) e.strings["display_name"] = std::string(doc.display_name);
  if (!doc.help.empty()) e.strings["help"] = std::string(doc.help);
  if (!doc.notice.empty()) e.strings["notice"] = std::string(doc.notice);
  if (doc.flags & steamvr_restart) e.flags.insert("steamvr-restart");
  if (doc.flags & hidden) e.flags.insert("hidden");
  if (doc.flags & real_time) e.flags.insert("real-time");
  if (node) e.content.emplace(std::move(*node));
  return e;
}

// Vector and dictionary defaults enter the schema as value trees written by the type's own writer,
// not as schema nodes.
json::Value tree_of(const void* value, const TypeInfo& type) {
  json::ValueWriter w;
  write_value(w, value, type);
  return w.take();
}

// Member i of a value of a stored generic shape (OptionalDefault, VectorDefault, ...).
const void* member(const TypeInfo& stored, const void* value, std::size_t i) {
  // Positions follow the field order of the wrapper descriptions; for example, 0 is enabled or
  // set. The const_cast exists only because at takes a mutable pointer.
  return stored.fields[i].at(const_cast<void*>(value));
}

}  // namespace

SchemaNode schema_of(const TypeInfo& t, const void* s, const Doc& doc) {
  switch (t.shape) {
    case Shape::Bool:
      return {SchemaNode::Boolean{*static_cast<const bool*>(s)}};
    case Shape::Integer:
    case Shape::Float: {
      SchemaNode::Number node;
      if (t.shape == Shape::Float) {
        // Width 4 is read as float; any other width is read as double.
        node.default_value = t.width == 4 ? static_cast<double>(*static_cast<const float*>(s))
                                          : *static_cast<const double*>(s);
        node.number_type = NumberType::Float;
      } else if (t.is_signed) {
        std::int64_t v = 0;
        std::memcpy(&v, s, t.width);  // little-endian: the low bytes, then sign-extend
        // For example, width 2 with bytes 0xFFFE gives v = 0xFFFE. Bit 15 is set, so bits 16 and
        // up are filled, giving -2.
        if (t.width < 8 && (v >> (t.width * 8 - 1)) & 1) v |= ~std::int64_t{0} << (t.width * 8);
        node.default_value = static_cast<double>(v);
        node.number_type = NumberType::Signed;
      } else {
        std::uint64_t v = 0;
        std::memcpy(&v, s, t.width);
        node.default_value = static_cast<double>(v);
        node.number_type = NumberType::Unsigned;
      }
      // Only number nodes take the slider and suffix of the doc.
      if (doc.slider) node.gui = *doc.slider;
      if (!doc.suffix.empty()) node.suffix = std::string(doc.suffix);
      return {std::move(node)};
    }
    case Shape::Text:
      return {SchemaNode::Text{*static_cast<const std::string*>(s)}};
    case Shape::Optional: {
      const TypeInfo& stored = t.stored();
      // Field 0 of the stored wrapper is the flag and field 1 the content. The content node gets
      // the same doc.
      return {SchemaNode::Optional{*static_cast<const bool*>(member(stored, s, 0)),
                                   schema_of(t.element(), member(stored, s, 1), doc)}};
    }
    case Shape::Switch: {
      const TypeInfo& stored = t.stored();
      return {SchemaNode::Switch{*static_cast<const bool*>(member(stored, s, 0)),
                                 schema_of(t.element(), member(stored, s, 1), doc)}};
    }
    case Shape::Vector: {
      const TypeInfo& stored = t.stored();
      // Field 1 of VectorDefault is the element default and field 2 the default list. Each list
      // item becomes a value tree.
      SchemaNode::Vector node{schema_of(t.element(), member(stored, s, 1), doc), {}};
      const TypeInfo& content = stored.fields[2].type();
      const void* list = member(stored, s, 2);
      for (std::size_t i = 0, n = content.size(list); i < n; ++i)
        node.default_content.push_back(tree_of(content.item(const_cast<void*>(list), i), content.element()));
      return {std::move(node)};
    }
    case Shape::Dictionary: {
      const TypeInfo& stored = t.stored();
      const TypeInfo& pair = t.element();
      // DictionaryDefault keeps the default key in field 1, the value default in field 2 and the
      // default pairs in field 3. In each stored pair, item 0 is the key string and item 1 the
      // value.
      SchemaNode::Dictionary node{*static_cast<const std::string*>(member(stored, s, 1)),
                                  schema_of(pair.element(), member(stored, s, 2), doc),
                                  {}};
      const TypeInfo& content = stored.fields[3].type();
      const TypeInfo& stored_pair = content.element();
      const void* list = member(stored, s, 3);
      for (std::size_t i = 0, n = content.size(list); i < n; ++i) {
        void* p = content.item(const_cast<void*>(list), i);
        node.default_content.emplace_back(*static_cast<const std::string*>(stored_pair.item(p, 0)),
                                          tree_of(stored_pair.item(p, 1), stored_pair.element()));
      }
      return {std::move(node)};
    }
    case Shape::Array: {
      const TypeInfo& stored = t.stored();
      const TypeInfo& content = stored.fields[1].type();
      // There is one node per position, t.length in all, each built from that element's own
      // default.
      void* array = const_cast<void*>(member(stored, s, 1));
      SchemaNode::Array node;
      for (std::size_t i = 0; i < t.length; ++i)
        node.elements.push_back(schema_of(t.element(), content.item(array, i), doc));
      return {std::move(node)};
    }
    case Shape::Record: {
      SchemaNode::Section node;
      node.collapsible = t.collapsible;
      if (t.tuple) return {std::move(node)};  // stored as itself: no settings editor for it
      for (const FieldInfo& f : t.fields)
        node.entries.push_back(
            entry(f.name, f.doc, schema_of(f.type(), f.stored_at(const_cast<void*>(s)), f.doc)));
      return {std::move(node)};
    }
    case Shape::Enum:
    case Shape::Choice: {
      const TypeInfo& stored = t.stored();
      // The variant position is the last field of the stored twin, read as one byte.
      const auto position = static_cast<std::size_t>(
          *static_cast<const std::uint8_t*>(member(stored, s, stored.fields.size() - 1)));
      SchemaNode::Choice node;
      node.default_variant =
          position < t.variants.size() ? std::string(t.variants[position].name) : std::string();
      for (const VariantInfo& v : t.variants) {
        // A variant without data becomes an entry with no content.
        if (!v.data)
          node.variants.push_back(entry(v.name, v.doc, std::nullopt));
        else
          node.variants.push_back(
              entry(v.name, v.doc, schema_of(v.data(), v.stored_at(const_cast<void*>(s)), v.doc)));
      }
      node.gui = t.gui;
      return {std::move(node)};
    }
    case Shape::Map:
    case Shape::Set:
    case Shape::Pair:
    case Shape::VariantEnum:
    case Shape::Custom:
    case Shape::Box:
      break;  // no schema node: these kinds are not settings
  }
  // The shapes listed just above reach this line and get an empty section.
  return {SchemaNode::Section{}};
}

}  // namespace orvo::record
