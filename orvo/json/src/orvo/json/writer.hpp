#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/json/value.hpp"

namespace orvo::json {

// The three writers share one set of calls, so typed writers are written once over any of them:
//   null(), boolean(b), u64(v), i64(v), f32(v), f64(v), string(s),
//   begin_object(), key(k), end_object(), begin_array(), end_array().

// JSON text, either indented (one member or element per line, two spaces per level, nothing after
// the top-level value) or compact (no whitespace at all).
class TextWriter {
 public:
  enum class Layout { Indented, Compact };

  explicit TextWriter(Layout layout) : indented_(layout == Layout::Indented) {}

  void null() { scalar("null"); }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool has_items;
  };
  void before_value();
  void item_prefix();
  void scalar(std::string_view token);
  void open(char c);
  void close(char c);

  bool indented_;
  std::string out_;
  std::vector<Level> levels_;
};

// Builds a value tree. A 32-bit float is widened exactly; a float that is not finite becomes null.
class ValueWriter {
 public:
  void null() { put(Value(nullptr)); }
  void boolean(bool b) { put(Value(b)); }
  void u64(std::uint64_t v) { put(Value(v)); }
  void i64(std::int64_t v);
  void f32(float v) { f64(static_cast<double>(v)); }
  void f64(double v);
  void string(std::string_view s) { put(Value(std::string(s))); }
  void begin_object() { stack_.push_back(put(Value::object())); }
  void key(std::string_view k) { key_ = std::string(k); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { stack_.push_back(put(Value::array())); }
  void end_array() { stack_.pop_back(); }

  Value take() { return std::move(root_); }

 private:
  Value* put(Value v);

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

// Writes a JSON text string body with our escapes: \" \\ \b \t \n \f \r, other control characters
// as \u00xx, everything else (solidus and non-ASCII included) unchanged.
void append_quoted(std::string& out, std::string_view s);

// Prints a value tree with the same layouts and number rules (floats at 64-bit width).
void write_value(const Value& v, TextWriter& w);
std::string print(const Value& v, TextWriter::Layout layout);

}  // namespace orvo::json
