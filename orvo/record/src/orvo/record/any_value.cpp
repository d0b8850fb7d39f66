/*
 * Makes any JSON value usable as a record field. Reading buffers it as json::Content, and writing
 * replays that content into any JSON writer. The packet form is the value's compact JSON text
 * preceded by its byte length as a u64. Decoding parses that text back and, on failure, returns
 * the reader to where the value began.
 */
#include "orvo/record/any_value.hpp"

#include <string>

#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/binary.hpp"

namespace orvo::record {

namespace {

// Recurses through sequences and maps, so the call depth follows the nesting depth of the content.
void write_content(json::Writer& w, const json::Content& c) {
  switch (c.kind()) {
    case json::Content::Kind::Null:
      return w.null();
    case json::Content::Kind::Bool:
      return w.boolean(c.boolean());
    case json::Content::Kind::Number:
      switch (c.number().type) {
        case json::Number::Type::Unsigned:
          return w.u64(c.number().u);
        case json::Number::Type::Signed:
          return w.i64(c.number().i);
        case json::Number::Type::Float:
          return w.f64(c.number().f);
      }
      return;
    case json::Content::Kind::String:
      return w.string(c.text());
    case json::Content::Kind::Seq:
      w.begin_array();
      for (const json::Content& item : c.seq()) write_content(w, item);
      return w.end_array();
    case json::Content::Kind::Map:
      w.begin_object();
      for (const json::Content::Member& m : c.map()) {
        // JSON text names members by text only: a key of another kind (content made in memory)
        // is written as the empty name.
        w.key(m.key.kind() == json::Content::Kind::String ? m.key.text() : std::string());
        write_content(w, m.value);
      }
      return w.end_object();
  }
}

}  // namespace

json::Status Custom<json::Content>::read(json::Source& src, json::Content& out) {
  // Clears out first so that nothing from an earlier value stays in it when read_any fills it.
  out = {};
  return json::read_any(src, out);
}

void Custom<json::Content>::write(json::Writer& w, const json::Content& v) {
  write_content(w, v);
}

void Custom<json::Content>::encode(BinaryOut& o, const json::Content& v) {
  json::TextWriter w(json::TextWriter::Layout::Compact);
  write_content(w, v);
  const std::string& text = w.text();
  // The length counts the bytes of the text: the content true goes out as the u64 4 followed by
  // its four bytes.
  o.u64(text.size());
  o.raw(text.data(), text.size());
}

std::expected<void, BinaryError> Custom<json::Content>::decode(BinaryReader& in, json::Content& out) {
  const std::size_t start = in.position();
  std::uint64_t size = 0;
  if (auto status = in.u64(size); !status) return status;
  std::string text;
  // Checked before resizing, so a corrupt length fails at once instead of allocating that much.
  if (auto status = in.require(size); !status) {
    in.rewind(start);
    return status;
  }
  text.resize(static_cast<std::size_t>(size));
  if (auto status = in.raw(text.data(), text.size()); !status) return status;
  auto content = json::parse_content(text);
  // Bytes that are no JSON become InvalidValue carrying the parser's text. The reader goes back
  // before the length, so the caller sees nothing consumed.
  if (!content) {
    in.rewind(start);
    return std::unexpected(BinaryError{BinaryErrorKind::InvalidValue, content.error().text()});
  }
  out = std::move(*content);
  return {};
}

}  // namespace orvo::record
