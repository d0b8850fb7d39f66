/*
 * Implements the record forms of Version: in JSON its text through Version::parse and to_string,
 * in binary three u64 numbers then the pre-release and build texts, each text a u64 length
 * followed by its bytes.
 */
#include "orvo/common/version_forms.hpp"

#include "orvo/json/source.hpp"
#include "orvo/json/writer.hpp"

namespace orvo::record {

namespace {

void write_text(BinaryOut& o, const std::string& text) {
  o.u64(text.size());
  o.raw(text.data(), text.size());
}

BinaryStatus read_text(BinaryReader& in, std::string& out) {
  std::uint64_t size = 0;
  if (auto status = in.u64(size); !status) return status;
  if (auto status = in.require(size); !status) return status;
  out.resize(static_cast<std::size_t>(size));
  return in.raw(out.data(), out.size());
}

}  // namespace

json::Status Custom<Version>::read(json::Source& src, Version& out) {
  std::string text;
  ORVO_JSON_TRY(src.read_string(text, "a semantic version string"));
  auto version = Version::parse(text);
  // A parse failure becomes a source error carrying the parser's own message.
  if (!version) return std::unexpected(src.error(version.error().message()));
  out = std::move(*version);
  return {};
}

void Custom<Version>::write(json::Writer& w, const Version& v) {
  w.string(v.to_string());
}

void Custom<Version>::encode(BinaryOut& o, const Version& v) {
  o.u64(v.major);
  o.u64(v.minor);
  o.u64(v.patch);
  write_text(o, v.pre);
  write_text(o, v.build);
}

// Reads in encode's order; the first failing read's status is returned, and the fields already
// read stay set.
BinaryStatus Custom<Version>::decode(BinaryReader& in, Version& v) {
  for (std::uint64_t* number : {&v.major, &v.minor, &v.patch})
    if (auto status = in.u64(*number); !status) return status;
  if (auto status = read_text(in, v.pre); !status) return status;
  return read_text(in, v.build);
}

}  // namespace orvo::record
