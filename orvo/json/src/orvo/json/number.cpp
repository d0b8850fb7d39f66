/*
 * Formats floats by asking std::to_chars for the shortest scientific form, then laying its digits
 * and exponent out as a whole number, a decimal, a leading-zero fraction or exponent notation. It
 * also describes read numbers for error texts. The 32-bit forms format the float itself, so they
 * give the float's shortest digits.
 */
#include "orvo/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace orvo::json {
namespace {

// Lays out the shortest digits the way our JSON text shows them. `limit` is the largest decimal
// exponent written without scientific notation and `low` the smallest one written as 0.000ddd;
// they differ between 32-bit and 64-bit floats.
template <class F>
void append_float(std::string& out, F value, int limit, int low) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  // For 1234.5 the scientific text is "1.2345e+03": digits "12345", exponent 3, kk=4, k=-1, so the
  // second branch writes "1234.5". For 100, "1e+02" gives digits "1", kk=3, k=2, so the first
  // branch writes "100.0".
  const int k = kk - length;
  if (0 <= k && kk <= limit) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= limit) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (low < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_f64(std::string& out, double value) {
  append_float(out, value, 16, -5);
}
void append_f32(std::string& out, float value) {
  append_float(out, value, 13, -6);
}

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

std::string describe(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::Float:
      return "floating point `" + format_f64(n.f) + "`";
  }
  return {};
}

}  // namespace orvo::json
