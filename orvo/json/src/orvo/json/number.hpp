#pragma once

#include <cstdint>
#include <string>

namespace orvo::json {

// Shortest decimal forms that read back to the same value at the float's own width. A whole value
// keeps ".0", large and small magnitudes take an exponent ("1e20", "1e-7"); a value that is not
// finite is written "null".
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

// A JSON number as read: integers written without fraction or exponent stay integers (unsigned
// when not negative), everything else is a 64-bit float.
struct Number {
  enum class Type : std::uint8_t { Unsigned, Signed, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number of_unsigned(std::uint64_t v) { return {Type::Unsigned, v, 0, 0.0}; }
  static Number of_signed(std::int64_t v) { return {Type::Signed, 0, v, 0.0}; }
  static Number of_float(double v) { return {Type::Float, 0, 0, v}; }

  friend bool operator==(const Number&, const Number&) = default;
};

// How error texts show a value that was found: "integer `5`", "floating point `4.0`".
std::string describe(const Number& n);

}  // namespace orvo::json
