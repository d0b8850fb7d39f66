/*
 * Implements the type-erased writers and readers that the record.hpp templates call, each taking a
 * value by address with its TypeInfo. Writing runs write_value into a text or value-tree writer.
 * Reading runs read_value over a source, and read_document builds that source from the Reader
 * choice.
 */
#include "orvo/record/record.hpp"

#include <iterator>

#include "orvo/json/parse.hpp"
#include "orvo/json/value_source.hpp"
#include "orvo/json/value_writer.hpp"
#include "orvo/record/value_form.hpp"

namespace orvo::record {

std::string to_text(const void* value, const TypeInfo& type, json::TextWriter::Layout layout) {
  json::TextWriter w(layout);
  write_value(w, value, type);
  return std::move(w).text();
}

json::Value to_value(const void* value, const TypeInfo& type) {
  json::ValueWriter w;
  write_value(w, value, type);
  return w.take();
}

json::Status read_text_document(json::TextSource& src, void* out, const TypeInfo& type) {
  ORVO_JSON_TRY(read_value(src, out, type));
  // The source's finish call comes only after the value has been read whole.
  return src.finish();
}

json::Status read_document(Reader reader, std::istream& in, void* out, const TypeInfo& type) {
  // The Stream reader reads straight from the istream. Every other reader first buffers the whole
  // stream into a string.
  if (reader == Reader::Stream) {
    json::TextSource src(in);
    return read_text_document(src, out, type);
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  switch (reader) {
    case Reader::Text: {
      json::TextSource src(text);
      return read_text_document(src, out, type);
    }
    case Reader::Content: {
      json::TextSource text_src(text);
      json::Content content;
      // The whole text is read into Content before the value is read from it. finish is called on
      // the text source, because the content source never sees the text.
      ORVO_JSON_TRY(json::read_any(text_src, content));
      json::ContentSource src(content);
      ORVO_JSON_TRY(read_value(src, out, type));
      return text_src.finish();
    }
    // The value-tree reader: json::parse takes the whole text at once, so no separate finish call
    // follows.
    default: {
      auto tree = json::parse(text);
      if (!tree) return std::unexpected(tree.error());
      json::ValueSource src(*tree);
      return read_value(src, out, type);
    }
  }
}

}  // namespace orvo::record
