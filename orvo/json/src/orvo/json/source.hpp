#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/json/error.hpp"
#include "orvo/json/number.hpp"

namespace orvo::json {

// What the next value of a source is, as far as typed readers need to know.
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// An object key or variant identifier. JSON text and value trees give only texts; buffered
// content may also name a member or variant by its position.
struct Key {
  std::string text;
  bool is_index = false;
  std::uint64_t index = 0;
};

// The start of a choice: its variant identifier, and whether a data value follows ({"Name": data}
// rather than the bare name).
struct EnumStart {
  Key id;
  bool has_data = false;
};

// At most this many bytes of a text that a reader rejects are quoted in its error.
inline constexpr std::size_t quoted_prefix = 64;

// A text for an error: itself when short, else its first bytes (never half a character) and "...".
std::string shorten(std::string_view s);

// The text between double quotation marks, with backslash escapes for quotation marks,
// backslashes and control characters (\n, \r, \t; the others and DEL in the form \u{1f}): how
// messages quote a text that came from outside.
std::string quoted_text(std::string_view s);
// The same escapes but for quotation marks, and no quotation marks around: how a text from outside
// (a headset's or a dashboard's log message, a headset's name) goes into a log line, which it can
// neither break nor end.
std::string escaped_text(std::string_view s);

// "string \"a\\\"b\"": how error texts show a string that was found (a long one shortened).
std::string describe_string(std::string_view s);

// One interface over every source (string text, stream text, buffered content, value tree), so
// that a typed reader is written once and compiled once. Errors made by text sources and by
// content read from text carry the position of the fault.
class Source {
 public:
  virtual ~Source() = default;

  virtual Expected<Kind> peek_kind() = 0;
  virtual Status read_null(std::string_view expect) = 0;
  virtual Status read_bool(bool& out) = 0;
  virtual Status read_number(Number& out, std::string_view expect) = 0;
  virtual Status read_string(std::string& out, std::string_view expect) = 0;
  // Consumes the value that does not fit and describes it: "invalid type: ..., expected ...".
  virtual Error invalid_type(std::string_view expect) = 0;
  // An error at the current position.
  virtual Error error(std::string message) const = 0;

  virtual Status begin_object() = 0;
  virtual Expected<std::optional<Key>> next_key(std::string_view identifier_expect) = 0;
  virtual Status end_object() = 0;
  virtual Status begin_array() = 0;
  virtual Expected<bool> next_element() = 0;
  virtual Status end_array() = 0;
  // After n elements were read, the array must end.
  virtual Status end_array_exact(std::size_t n) = 0;
  virtual Expected<EnumStart> begin_enum() = 0;
  virtual Status end_enum() = 0;
  virtual Status skip_value() = 0;
};

}  // namespace orvo::json
