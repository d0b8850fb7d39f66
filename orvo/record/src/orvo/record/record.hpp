#pragma once

// The operations every declared settings type has, derived from its declaration:
//   to_indented_text, to_compact_text, to_value          the three writers
//   from_text, from_stream, from_content, from_value     the four readers
//   schema                                               the schema node built from a stored twin
// Copies are plain C++ copies and equality is operator==.

#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "orvo/json/content.hpp"
#include "orvo/json/error.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/text_source.hpp"
#include "orvo/json/tree_source.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/codec.hpp"
#include "orvo/record/declare.hpp"

namespace orvo::record {

template <class T>
std::string to_text(const T& v, json::TextWriter::Layout layout) {
  json::TextWriter w(layout);
  Codec<T>::write(w, v);
  return std::move(w).text();
}

// One member or element per line, two spaces per level: the session file's layout.
template <class T>
std::string to_indented_text(const T& v) {
  return to_text(v, json::TextWriter::Layout::Indented);
}

template <class T>
std::string to_compact_text(const T& v) {
  return to_text(v, json::TextWriter::Layout::Compact);
}

template <class T>
json::Value to_value(const T& v) {
  return detail::to_value(v);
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
template <class T, class S>
json::Status read(S& src, T& out) {
  return Codec<T>::read(src, out);
}

// The four readers. A failed read returns only the error: nothing of the partly read value.
template <class T>
json::Expected<T> from_text_source(json::TextSource& src) {
  T out{};
  ORVO_JSON_TRY(Codec<T>::read(src, out));
  ORVO_JSON_TRY(src.finish());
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
  ORVO_JSON_TRY(Codec<T>::read(src, out));
  return out;
}

template <class T>
json::Expected<T> from_value(const json::Value& value) {
  json::ValueSource src(value);
  T out{};
  ORVO_JSON_TRY(Codec<T>::read(src, out));
  return out;
}

// Which of the four readers reads a whole document.
enum class Reader { Text, Stream, Content, Value };

// Reads one document from a stream with the chosen reader. The content and value-tree readers
// first take the text in (its syntax errors carry positions); an error of the buffered-content
// reader then carries the position of the text reader that read the document, one of the
// value-tree reader none.
template <class T>
json::Expected<T> read_document(Reader reader, std::istream& in) {
  if (reader == Reader::Stream) return from_stream<T>(in);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  switch (reader) {
    case Reader::Text:
      return from_text<T>(text);
    case Reader::Content: {
      json::TextSource src(text);
      json::Content content;
      ORVO_JSON_TRY(json::read_any(src, content));
      auto value = from_content<T>(content);
      if (!value) return std::unexpected(src.error(value.error().message));
      ORVO_JSON_TRY(src.finish());
      return value;
    }
    default: {
      auto tree = json::parse(text);
      if (!tree) return std::unexpected(tree.error());
      return from_value<T>(*tree);
    }
  }
}

// The schema node of a declared record or choice, with the defaults of the given stored twin.
template <class StoredTwin>
requires(!std::is_void_v<typename desc_t<StoredTwin>::runtime>) SchemaNode
    schema(const StoredTwin& defaults) {
  return Form<typename desc_t<StoredTwin>::runtime>::schema(defaults, Doc{});
}

}  // namespace orvo::record
