#pragma once

// The forms of a semantic version (version.hpp) as a field of a declared record: in JSON its text ("20.14.0",
// "1.2.3-rc.1+build.5"), read with the version parser's own messages; in packets its three numbers
// (u64 each) and its pre-release and build texts.

#include "orvo/common/version.hpp"
#include "orvo/record/binary.hpp"

namespace orvo::json {
class Source;
class Writer;
}  // namespace orvo::json

template <>
struct orvo::record::Custom<orvo::Version> {
  static constexpr std::string_view name = "Version";
  static json::Status read(json::Source& src, orvo::Version& out);
  static void write(json::Writer& w, const orvo::Version& v);
  static void encode(BinaryOut& o, const orvo::Version& v);
  static BinaryStatus decode(BinaryReader& in, orvo::Version& v);
};
