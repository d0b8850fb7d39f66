/*
 * Implements the text writer, the value-tree writer and the printing of a value tree. TextWriter
 * keeps one Level per open object or array, recording whether it is an object and whether it
 * already holds an item. item_prefix uses that to place commas and, in the indented layout, a
 * newline and two spaces per level. In an object the key call starts the item and the value
 * follows it directly, while in an array each value starts its own item. write_value walks a Value
 * and replays it into a TextWriter, and print returns the resulting text.
 */
#include "orvo/json/value_writer.hpp"

#include <cmath>

#include "orvo/json/number.hpp"

namespace orvo::json {

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void TextWriter::item_prefix() {
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  if (indented_) {
    out_ += '\n';
    // The depth is counted while the level is still open, so a member of the top-level object is
    // indented by two spaces.
    out_.append(levels_.size() * 2, ' ');
  }
  level.has_items = true;
}

void TextWriter::before_value() {
  // A member's value follows its key directly; only array elements start a new item here.
  if (!levels_.empty() && !levels_.back().object) item_prefix();
}

void TextWriter::scalar(std::string_view token) {
  before_value();
  out_ += token;
}

void TextWriter::u64(std::uint64_t v) {
  scalar(std::to_string(v));
}
void TextWriter::i64(std::int64_t v) {
  scalar(std::to_string(v));
}

void TextWriter::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void TextWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void TextWriter::key(std::string_view k) {
  item_prefix();
  append_quoted(out_, k);
  out_ += indented_ ? ": " : ":";
}

void TextWriter::open(char c) {
  before_value();
  out_ += c;
  levels_.push_back({c == '{', false});
}

void TextWriter::close(char c) {
  bool had_items = levels_.back().has_items;
  levels_.pop_back();
  // An empty container closes on the same line, so it prints as {} or []. A non-empty one puts its
  // closing bracket on a new line, indented to the parent's depth.
  if (had_items && indented_) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += c;
}

void ValueWriter::i64(std::int64_t v) {
  // A non-negative integer is stored unsigned, so i64(5) gives a number_unsigned value.
  if (v >= 0)
    put(Value(static_cast<std::uint64_t>(v)));
  else
    put(Value(v));
}

void ValueWriter::f64(double v) {
  if (std::isfinite(v))
    put(Value(v));
  else
    put(Value(nullptr));
}

Value* ValueWriter::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    // Returning the root's address lets begin_object or begin_array at the top level push the root
    // itself.
    return &root_;
  }
  Value& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(v));
    return &top.back();
  }
  // Assigning into the slot means a repeated key replaces the earlier member.
  Value& slot = top[key_];
  slot = std::move(v);
  return &slot;
}

void write_value(const Value& v, TextWriter& w) {
  switch (v.type()) {
    case Value::value_t::null:
    // Discarded and binary values have no text form here and print as null.
    case Value::value_t::discarded:
    case Value::value_t::binary:
      w.null();
      break;
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      w.u64(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_integer:
      w.i64(v.get<std::int64_t>());
      break;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      break;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      w.begin_array();
      for (const Value& e : v) write_value(e, w);
      w.end_array();
      break;
    case Value::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_value(it.value(), w);
      }
      w.end_object();
      break;
  }
}

std::string print(const Value& v, TextWriter::Layout layout) {
  TextWriter w(layout);
  write_value(v, w);
  return std::move(w).text();
}

}  // namespace orvo::json
