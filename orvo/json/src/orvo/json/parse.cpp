#include "orvo/json/parse.hpp"

namespace orvo::json {
namespace {

template <class Out>
Status read_scalar(TextSource& src, Kind kind, Out& out, auto make) {
  switch (kind) {
    case Kind::Null:
      ORVO_JSON_TRY(src.read_null("unit"));
      out = make(nullptr);
      return {};
    case Kind::Bool: {
      bool b;
      ORVO_JSON_TRY(src.read_bool(b));
      out = make(b);
      return {};
    }
    case Kind::Number: {
      Number n;
      ORVO_JSON_TRY(src.read_number(n, "a number"));
      out = make(n);
      return {};
    }
    case Kind::String: {
      std::string s;
      ORVO_JSON_TRY(src.read_string(s, "a string"));
      out = make(std::move(s));
      return {};
    }
    default:
      return {};
  }
}

Value value_of(std::nullptr_t) {
  return Value(nullptr);
}
Value value_of(bool b) {
  return Value(b);
}
Value value_of(std::string s) {
  return Value(std::move(s));
}
Value value_of(const Number& n) {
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

Content content_of(std::nullptr_t) {
  return Content::null();
}
Content content_of(bool b) {
  return Content::of(b);
}
Content content_of(std::string s) {
  return Content::of(std::move(s));
}
Content content_of(const Number& n) {
  return Content::of(n);
}

template <class Doc>
Expected<Doc> parse_document(TextSource& src) {
  Doc doc;
  ORVO_JSON_TRY(read_any(src, doc));
  ORVO_JSON_TRY(src.finish());
  return doc;
}

}  // namespace

Status read_any(TextSource& src, Value& out) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Array: {
      ORVO_JSON_TRY(src.begin_array());
      out = Value::array();
      for (;;) {
        auto more = src.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Value item;
        ORVO_JSON_TRY(read_any(src, item));
        out.push_back(std::move(item));
      }
      return src.end_array();
    }
    case Kind::Object: {
      ORVO_JSON_TRY(src.begin_object());
      out = Value::object();
      for (;;) {
        auto key = src.next_key("a string");
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        Value item;
        ORVO_JSON_TRY(read_any(src, item));
        out[(*key)->text] = std::move(item);
      }
      return src.end_object();
    }
    default:
      return read_scalar(src, *kind, out, [](auto&& v) { return value_of(std::forward<decltype(v)>(v)); });
  }
}

Status read_any(TextSource& src, Content& out) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Array: {
      ORVO_JSON_TRY(src.begin_array());
      out = Content::sequence({});
      for (;;) {
        auto more = src.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        out.seq.emplace_back();
        ORVO_JSON_TRY(read_any(src, out.seq.back()));
      }
      return src.end_array();
    }
    case Kind::Object: {
      ORVO_JSON_TRY(src.begin_object());
      out = Content::mapping({});
      for (;;) {
        auto key = src.next_key("a string");
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        out.map.push_back({Content::of(std::move((*key)->text)), Content{}});
        ORVO_JSON_TRY(read_any(src, out.map.back().value));
      }
      return src.end_object();
    }
    default:
      return read_scalar(src, *kind, out, [](auto&& v) { return content_of(std::forward<decltype(v)>(v)); });
  }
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
