#pragma once

// Any JSON value as a field type: buffered content (orvo/json/content.hpp) keeps what it read, in
// document order, and writes it back as it was. A packet carries it as its compact JSON text.

#include <string_view>

#include "orvo/json/content.hpp"
#include "orvo/record/binary.hpp"  // the forms' description needs BinaryError whole
#include "orvo/record/type_info.hpp"

template <>
struct orvo::record::Custom<orvo::json::Content> {
  static constexpr std::string_view name = "any value";
  static json::Status read(json::Source& src, json::Content& out);
  static void write(json::Writer& w, const json::Content& v);
  static void encode(BinaryOut& o, const json::Content& v);
  static std::expected<void, BinaryError> decode(BinaryReader& in, json::Content& out);
};
