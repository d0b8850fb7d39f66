#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// "string \"a\\\"b\"": how error texts show a string that was found.
std::string describe_string(std::string_view s);

// Every source (string text, stream text, buffered content, value tree) offers the same calls, so
// a typed reader is written once:
//   peek_kind(), read_null(expect), read_bool(out), read_number(out, expect),
//   read_string(out, expect), invalid_type(expect), error(message),
//   begin_object(), next_key(identifier_expect), end_object(),
//   begin_array(), next_element(), end_array(), end_array_exact(n),
//   begin_enum(), end_enum(), skip_value().
// Text sources add " at line L column C" to every error they make.

}  // namespace orvo::json
