/*
 * Builds either a value tree or buffered content with one recursive reader, read_any_into. The
 * Builder specialization for the document type decides how a scalar, an array element or an object
 * member is stored. The mark overloads record positions only when content is read from a
 * TextSource. The public read_any and parse functions choose document type and source, and
 * parse_document also calls finish on the source after the single value.
 */
#include "orvo/json/parse.hpp"

namespace orvo::json {
namespace {

// How a document of each kind is built as the parser pulls values.
template <class Doc>
struct Builder;

template <>
struct Builder<Value> {
  static Value of(std::nullptr_t) { return Value(nullptr); }
  static Value of(bool b) { return Value(b); }
  static Value of(std::string s) { return Value(std::move(s)); }
  static Value of(const Number& n) {
    switch (n.type) {
      case Number::Type::Unsigned:
        return Value(n.u);
      case Number::Type::Signed:
        return Value(n.i);
      case Number::Type::Float:
        return Value(n.f);
    }
    return {};
  }
  static void make_array(Value& v) { v = Value::array(); }
  static void make_object(Value& v) { v = Value::object(); }
  static Value& add_element(Value& v) {
    v.push_back(nullptr);
    return v.back();
  }
  // A repeated key is read into the same slot: the later value wins.
  static Value& add_member(Value& v, std::string key) { return v[std::move(key)]; }
};

template <>
struct Builder<Content> {
  static Content of(std::nullptr_t) { return Content::null(); }
  static Content of(bool b) { return Content::of(b); }
  static Content of(std::string s) { return Content::of(std::move(s)); }
  static Content of(const Number& n) { return Content::of(n); }
  static void make_array(Content& c) { c = Content::sequence({}); }
  static void make_object(Content& c) { c = Content::mapping({}); }
  // The new element starts as null content and is filled in place by the recursive read, which
  // finishes before the next emplace_back can move the vector.
  static Content& add_element(Content& c) { return c.seq().emplace_back(); }
  // Every member is appended, repeated keys included, and its key is stored as string content.
  static Content& add_member(Content& c, std::string key) {
    c.map().push_back({Content::of(std::move(key)), Content{}});
    return c.map().back().value;
  }
};

// Content remembers where each value stood (see content.hpp); a value tree has no room for it, and
// only text sources know positions.
void mark(Content&, const Source&) {}
void mark_end(Content&, const Source&) {}
void mark_key(Content&, const Source&) {}
void mark(Value&, const TextSource&) {}
// A scalar's start and end are both the reader's position after reading it; for an array or
// object, mark_end later overwrites the end.
void mark(Content& c, const TextSource& src) {
  c.line = c.end_line = Content::position(src.line());
  c.column = c.end_column = Content::position(src.column());
}
void mark_end(Value&, const TextSource&) {}
void mark_end(Content& c, const TextSource& src) {
  c.end_line = Content::position(src.line());
  c.end_column = Content::position(src.column());
}
void mark_key(Value&, const TextSource&) {}
// Called right after add_member, so back() is the member just added, and its key takes the
// position reached after next_key.
void mark_key(Content& c, const TextSource& src) {
  mark(c.map().back().key, src);
}

// The mark overloads are chosen at compile time from Src, so reading through the generic Source
// type records no positions.
template <class Doc, class Src>
Status read_any_into(Src& src, Doc& out) {
  using B = Builder<Doc>;
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      ORVO_JSON_TRY(src.read_null("unit"));
      out = B::of(nullptr);
      mark(out, src);
      return {};
    case Kind::Bool: {
      bool b;
      ORVO_JSON_TRY(src.read_bool(b));
      out = B::of(b);
      mark(out, src);
      return {};
    }
    case Kind::Number: {
      Number n;
      ORVO_JSON_TRY(src.read_number(n, "a number"));
      out = B::of(n);
      mark(out, src);
      return {};
    }
    case Kind::String: {
      std::string s;
      ORVO_JSON_TRY(src.read_string(s, "a string"));
      out = B::of(std::move(s));
      mark(out, src);
      return {};
    }
    case Kind::Array: {
      // Marked before begin_array is called, so the array's start is where the reader stood ahead
      // of the opening bracket; the object case below does the same.
      B::make_array(out);
      mark(out, src);
      ORVO_JSON_TRY(src.begin_array());
      for (;;) {
        auto more = src.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        ORVO_JSON_TRY(read_any_into(src, B::add_element(out)));
      }
      ORVO_JSON_TRY(src.end_array());
      mark_end(out, src);
      return {};
    }
    case Kind::Object: {
      B::make_object(out);
      mark(out, src);
      ORVO_JSON_TRY(src.begin_object());
      for (;;) {
        auto key = src.next_key("a string");
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // value refers into out and is filled by the recursive read before the loop adds another
        // member; mark_key must follow add_member, which creates the key it marks.
        Doc& value = B::add_member(out, std::move((*key)->text));
        mark_key(out, src);
        ORVO_JSON_TRY(read_any_into(src, value));
      }
      ORVO_JSON_TRY(src.end_object());
      mark_end(out, src);
      return {};
    }
  }
  return {};
}

template <class Doc>
Expected<Doc> parse_document(TextSource& src) {
  Doc doc;
  ORVO_JSON_TRY(read_any_into(src, doc));
  ORVO_JSON_TRY(src.finish());
  return doc;
}

}  // namespace

Status read_any(TextSource& src, Value& out) {
  return read_any_into(src, out);
}
Status read_any(TextSource& src, Content& out) {
  return read_any_into(src, out);
}
Status read_any(Source& src, Content& out) {
  // A TextSource behind the Source reference is read through its concrete type, so its positions
  // reach the content.
  if (auto* text = dynamic_cast<TextSource*>(&src)) return read_any_into(*text, out);
  return read_any_into(src, out);
}

Expected<Value> parse(std::string_view text) {
  TextSource src(text);
  return parse_document<Value>(src);
}

Expected<Value> parse(std::istream& in) {
  TextSource src(in);
  return parse_document<Value>(src);
}

Expected<Content> parse_content(std::string_view text) {
  TextSource src(text);
  return parse_document<Content>(src);
}

}  // namespace orvo::json
