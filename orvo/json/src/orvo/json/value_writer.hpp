/*
 * Builds a Value tree from Writer calls. Each scalar or container goes to put, which makes it the
 * root, appends it to the open array, or sets it under the last key in the open object. Each
 * opened container is pushed on stack_ as a pointer into the tree and popped when it ends.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"

namespace orvo::json {

// Builds a value tree. A 32-bit float is widened exactly; a float that is not finite becomes null.
class ValueWriter final : public Writer {
 public:
  void null() override { put(Value(nullptr)); }
  void boolean(bool b) override { put(Value(b)); }
  void u64(std::uint64_t v) override { put(Value(v)); }
  void i64(std::int64_t v) override;
  void f32(float v) override { f64(static_cast<double>(v)); }
  void f64(double v) override;
  void string(std::string_view s) override { put(Value(std::string(s))); }
  void begin_object() override { stack_.push_back(put(Value::object())); }
  // The key is held until the next put into the open object uses it.
  void key(std::string_view k) override { key_ = std::string(k); }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override { stack_.push_back(put(Value::array())); }
  void end_array() override { stack_.pop_back(); }

  // Moves the root out, so call it only after the top-level value is closed.
  Value take() { return std::move(root_); }

 private:
  Value* put(Value v);

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

}  // namespace orvo::json
