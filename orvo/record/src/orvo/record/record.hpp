#pragma once

// The operations every declared type has, derived from its declaration:
//   to_indented_text, to_compact_text, to_value          the three writers
//   from_text, from_stream, from_content, from_value     the four readers
//   schema                                               the schema node built from a stored twin
// to_value and from_value work on the whole value tree and schema on schema nodes: they are in
// value_form.hpp and schema.hpp, so that units using only the text forms never compile nlohmann.
// Copies are plain C++ copies and equality is operator==. The templates here only find the type's
// description and call the one reader or writer (codec.cpp): nothing of a type's codec is compiled
// where these are used.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "orvo/json/content.hpp"
#include "orvo/json/error.hpp"
#include "orvo/json/text_source.hpp"
#include "orvo/json/tree_source.hpp"
#include "orvo/json/value_fwd.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/codec.hpp"
#include "orvo/record/declare.hpp"

namespace orvo::record {

// The writers and readers over a description; the templates below call these.
std::string to_text(const void* value, const TypeInfo& type, json::TextWriter::Layout layout);
json::Value to_value(const void* value, const TypeInfo& type);
json::Status read_text_document(json::TextSource& src, void* out, const TypeInfo& type);

// Which of the four readers reads a whole document.
enum class Reader { Text, Stream, Content, Value };

// Reads one document from a stream with the chosen reader. The content and value-tree readers
// first take the text in (its syntax errors carry positions); an error of the buffered-content
// reader then carries the position in that text of the value at fault, one of the value-tree
// reader none.
json::Status read_document(Reader reader, std::istream& in, void* out, const TypeInfo& type);

template <class T>
std::string to_text(const T& v, json::TextWriter::Layout layout) {
  return to_text(&v, type_info<T>(), layout);
}

// One member or element per line, two spaces per level: the session file's layout.
template <class T>
std::string to_indented_text(const T& v) {
  return to_text(&v, type_info<T>(), json::TextWriter::Layout::Indented);
}

template <class T>
std::string to_compact_text(const T& v) {
  return to_text(&v, type_info<T>(), json::TextWriter::Layout::Compact);
}

// Writes text to a stream; fails only when the stream does.
template <class T>
json::Status write_text(std::ostream& out, const T& v, json::TextWriter::Layout layout) {
  out << to_text(v, layout);
  out.flush();
  if (!out) return json::fail("failed to write JSON text");
  return {};
}

// Reads a T from any source; the value is left unspecified on failure.
template <class T>
json::Status read(json::Source& src, T& out) {
  return read_value(src, &out, type_info<T>());
}

// The four readers. A failed read returns only the error: nothing of the partly read value.
template <class T>
json::Expected<T> from_text_source(json::TextSource& src) {
  T out{};
  ORVO_JSON_TRY(read_text_document(src, &out, type_info<T>()));
  return out;
}

template <class T>
json::Expected<T> from_text(std::string_view text) {
  json::TextSource src(text);
  return from_text_source<T>(src);
}

template <class T>
json::Expected<T> from_stream(std::istream& in) {
  json::TextSource src(in);
  return from_text_source<T>(src);
}

template <class T>
json::Expected<T> from_content(const json::Content& content) {
  json::ContentSource src(content);
  T out{};
  ORVO_JSON_TRY(read_value(src, &out, type_info<T>()));
  return out;
}

template <class T>
json::Expected<T> read_document(Reader reader, std::istream& in) {
  T out{};
  ORVO_JSON_TRY(read_document(reader, in, &out, type_info<T>()));
  return out;
}

}  // namespace orvo::record
