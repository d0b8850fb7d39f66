#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/json/value_fwd.hpp"

namespace orvo::json {

// One interface over the three writers (indented text, compact text, value tree), so that a typed
// writer is written once and compiled once.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f32(float v) = 0;
  virtual void f64(double v) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

// JSON text, either indented (one member or element per line, two spaces per level, nothing after
// the top-level value) or compact (no whitespace at all).
class TextWriter final : public Writer {
 public:
  enum class Layout { Indented, Compact };

  explicit TextWriter(Layout layout) : indented_(layout == Layout::Indented) {}

  void null() override { scalar("null"); }
  void boolean(bool b) override { scalar(b ? "true" : "false"); }
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f32(float v) override;
  void f64(double v) override;
  void string(std::string_view s) override;
  void begin_object() override { open('{'); }
  void key(std::string_view k) override;
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  // A number or a quoted string exactly as it stood in JSON text that a TextSource accepted, so
  // that a rewrite of someone else's document keeps the form of every value it does not change.
  void literal(std::string_view token) { scalar(token); }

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

// Writes a JSON text string body with our escapes: \" \\ \b \t \n \f \r, other control characters
// as \u00xx, everything else (solidus and non-ASCII included) unchanged.
void append_quoted(std::string& out, std::string_view s);

// Prints a value tree with the same layouts and number rules (floats at 64-bit width).
void write_value(const Value& v, TextWriter& w);
std::string print(const Value& v, TextWriter::Layout layout);

}  // namespace orvo::json
