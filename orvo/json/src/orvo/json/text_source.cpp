/*
 * Reads JSON text byte by byte, from a memory range or a stream buffer, and answers a
 * deserializer's pull requests. peek_kind classifies the next value, the read_ methods consume
 * scalars, and the begin_/next_/end_ calls walk arrays, objects and enums. Every consumed byte
 * goes through bump, which keeps the line, column and offset carried by each error. A key sets
 * pending_colon_, and the next value request consumes that colon through prepare_value. first_
 * holds one flag per open container for comma handling, and remaining_depth_ goes down as
 * containers open and back up as they close.
 */
#include "orvo/json/text_source.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "orvo/text/utf8.hpp"

namespace orvo::json {
namespace {

// Takes int so that the end-of-input value -1 from peek counts as no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// For a float literal that from_chars found out of range: whether its magnitude is too large
// (rather than too small), judged from the position of its first significant digit.
bool overflows(std::string_view literal) {
  // The mantissa is everything before the exponent marker; parse_number always writes that marker
  // as 'e', but 'E' is searched for as well.
  std::size_t e = literal.find_first_of("eE");
  std::string_view mantissa = literal.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = literal.substr(e + 1);
    bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    for (char c : exp) {
      exponent = exponent * 10 + (c - '0');
      // Stops accumulating once past a billion, so a very long exponent cannot overflow long long.
      if (exponent > 1'000'000'000) break;
    }
    if (negative) exponent = -exponent;
  }
  if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
  std::size_t dot = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, dot);
  long long lead;
  // lead is the decimal position of the first significant digit: an integer part of "123" gives 3,
  // and "0.00045" gives -3 because the first nonzero fraction digit is at index 3. The magnitude
  // is about 10 to the power lead + exponent - 1, so a positive sum means at least 1 and therefore
  // too large. "1e400" gives 1 + 400 > 0 and overflows, while "1e-400" gives 1 - 400 and
  // underflows.
  std::size_t nz = int_part.find_first_not_of('0');
  if (nz != std::string_view::npos) {
    lead = static_cast<long long>(int_part.size() - nz);
  } else {
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    lead = -static_cast<long long>(frac.find_first_not_of('0'));
  }
  return lead + exponent > 0;
}

}  // namespace

namespace {

// The first bytes of a long text, never half a character.
std::string_view prefix(std::string_view s) {
  // Texts no longer than quoted_prefix bytes are returned whole.
  if (s.size() <= quoted_prefix) return s;
  std::size_t n = quoted_prefix;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string shorten(std::string_view s) {
  std::string_view head = prefix(s);
  // Only texts that were actually cut get the "..." mark.
  return head.size() == s.size() ? std::string(s) : std::string(head) + "...";
}

namespace {

void append_escaped(std::string& out, std::string_view s, bool quotation_marks) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += quotation_marks ? "\\\"" : "\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace

// Wraps the escaped text in quotation marks, escaping any that are embedded, for use in messages.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, true);
  out += '"';
  return out;
}

// Same escaping without surrounding marks, so '"' stays as it is.
std::string escaped_text(std::string_view s) {
  std::string out;
  append_escaped(out, s, false);
  return out;
}

// A long string is quoted only up to the prefix, followed by its full size. A 5000-byte string
// gives string "<prefix>"... (5000 bytes).
std::string describe_string(std::string_view s) {
  const std::string_view head = prefix(s);
  std::string out = "string " + quoted_text(head);
  if (head.size() != s.size()) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

// Consumes one byte and does nothing at end of input. A newline moves to the next line at column
// 0; any other byte adds one to the column, so columns count bytes, not characters.
void TextSource::bump() {
  int c = peek();
  if (c < 0) return;
  if (sb_)
    sb_->sbumpc();
  else
    ++p_;
  ++offset_;
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
}

void TextSource::skip_whitespace() {
  // Only the four JSON whitespace bytes are skipped.
  for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) bump();
}

Error TextSource::error(std::string message) const {
  return Error{std::move(message), line_, column_, {}};
}

// Errors about a byte that was looked at but not consumed point at that byte.
Error TextSource::peek_error(std::string message) const {
  // Computes the position as if the peeked byte had been bumped, without changing state. At end of
  // input it equals the position that error gives.
  std::size_t line = line_, column = column_;
  int c = peek();
  if (c == '\n') {
    ++line;
    column = 0;
  } else if (c >= 0) {
    ++column;
  }
  return Error{std::move(message), line, column, {}};
}

// Consumes a colon owed by next_key or begin_enum, then any whitespace, so each value request
// starts at the value's first byte. Clearing the flag makes repeated calls harmless.
Status TextSource::prepare_value() {
  if (pending_colon_) {
    skip_whitespace();
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing an object"));
    if (c != ':') return std::unexpected(peek_error("expected `:`"));
    bump();
    pending_colon_ = false;
  }
  skip_whitespace();
  return {};
}

// Classifies by the first byte only and consumes nothing but the colon and whitespace, so callers
// may peek and then read. A leading '-' counts as a number even if no digit follows; parse_number
// rejects that case.
Expected<Kind> TextSource::peek_kind() {
  ORVO_JSON_TRY(prepare_value());
  switch (peek()) {
    case -1:
      return std::unexpected(error("EOF while parsing a value"));
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
      return Kind::Number;
    default:
      if (is_digit(peek())) return Kind::Number;
      return std::unexpected(peek_error("expected value"));
  }
}

// Matches the rest of a literal after its first byte. Each byte is consumed before it is compared,
// so an error points just past the wrong byte.
Status TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a value"));
    bump();
    if (c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Collects the literal's text while checking JSON grammar. A leading zero may not be followed by a
// digit, so "01" fails, and a dot or an exponent needs at least one digit after it.
Status TextSource::parse_number(Number& out) {
  std::string literal;
  bool negative = false;
  if (peek() == '-') {
    bump();
    literal += '-';
    negative = true;
  }
  auto digits = [&] {
    while (is_digit(peek())) {
      literal += static_cast<char>(peek());
      bump();
    }
  };
  auto need_digit = [&]() -> Status {
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(c)) return std::unexpected(peek_error("invalid number"));
    return {};
  };
  ORVO_JSON_TRY(need_digit());
  if (peek() == '0') {
    literal += '0';
    bump();
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else {
    digits();
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    literal += '.';
    bump();
    ORVO_JSON_TRY(need_digit());
    digits();
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    literal += 'e';
    bump();
    if (peek() == '+' || peek() == '-') {
      literal += static_cast<char>(peek());
      bump();
    }
    ORVO_JSON_TRY(need_digit());
    digits();
  }
  const char* first = literal.data();
  const char* last = literal.data() + literal.size();
  // Without a dot or exponent, tries an exact integer first. Non-negative values and -0 become
  // unsigned, and negatives down to -2^63 become signed. For "-9223372036854775808" the magnitude
  // is 2^63, which is within the bound, and 0 - magnitude wraps to the int64 minimum.
  if (!is_float) {
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
    if (ec == std::errc{} && ptr == last) {
      if (!negative || magnitude == 0) {
        out = Number::of_unsigned(magnitude);
        return {};
      }
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = Number::of_signed(static_cast<std::int64_t>(0 - magnitude));
        return {};
      }
    }
    // Integers beyond 64 bits are held as floats.
  }
  // Floats, and integers that did not fit in 64 bits, are parsed as double from the whole literal.
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // An out-of-range literal that is tiny becomes zero with its sign kept; a huge one, or any
  // non-finite result, is an error.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal)) return std::unexpected(error("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || ptr != last || !std::isfinite(value)) {
    return std::unexpected(error("number out of range"));
  }
  out = Number::of_float(value);
  return {};
}

// Reads exactly four hex digits, consuming each one before checking it; "00e9" gives 0xe9.
Status TextSource::parse_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    bump();
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::unexpected(error("invalid escape"));
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return {};
}

// Reads a string body; the opening quotation mark is already consumed.
Status TextSource::parse_string(std::string& out) {
  // Raw bytes, including multi-byte UTF-8, are copied as they are, and the whole result is
  // validated once at the end.
  out.clear();
  for (;;) {
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    bump();
    if (c == '"') break;
    // JSON does not allow unescaped bytes below 0x20 inside a string.
    if (c < 0x20)
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    int e = peek();
    if (e < 0) return std::unexpected(error("EOF while parsing a string"));
    bump();
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp;
        ORVO_JSON_TRY(parse_hex4(cp));
        // A low surrogate with no high surrogate before it is rejected.
        if (cp >= 0xdc00 && cp <= 0xdfff)
          return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xd800 && cp <= 0xdbff) {
          if (peek() != '\\') return std::unexpected(error("unexpected end of hex escape"));
          bump();
          if (peek() != 'u') return std::unexpected(error("unexpected end of hex escape"));
          bump();
          std::uint32_t low;
          ORVO_JSON_TRY(parse_hex4(low));
          if (low < 0xdc00 || low > 0xdfff)
            return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        orvo::append_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
  // Catches invalid raw UTF-8 bytes that were copied through unescaped.
  if (!orvo::valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
  return {};
}

// peek_kind handles the colon, whitespace and end of input. A value of another kind goes to
// invalid_type, which consumes a scalar in order to describe it.
Status TextSource::read_null(std::string_view expect) {
  ORVO_JSON_TRY(peek_kind());
  if (peek() != 'n') return std::unexpected(invalid_type(expect));
  bump();
  return parse_ident("ull");
}

// The first byte decides the value, and the remaining bytes must spell the rest of the literal.
Status TextSource::read_bool(bool& out) {
  ORVO_JSON_TRY(peek_kind());
  int c = peek();
  if (c != 't' && c != 'f') return std::unexpected(invalid_type("a boolean"));
  bump();
  out = c == 't';
  return parse_ident(out ? "rue" : "alse");
}

Status TextSource::read_number(Number& out, std::string_view expect) {
  auto kind = peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Number) return std::unexpected(invalid_type(expect));
  return parse_number(out);
}

// The opening quotation mark is consumed here because parse_string starts after it.
Status TextSource::read_string(std::string& out, std::string_view expect) {
  auto kind = peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(invalid_type(expect));
  bump();
  return parse_string(out);
}

// Reads a mismatched scalar in full so the message can show it; for example, a string found where
// a number was wanted is named as string "abc". Arrays and objects are named without being
// consumed. If the scalar itself fails to parse, that error is returned instead. The error
// position is where the scalar ends.
Error TextSource::invalid_type(std::string_view expect) {
  auto kind = peek_kind();
  if (!kind) return kind.error();
  std::string what;
  switch (*kind) {
    case Kind::Null:
      bump();
      if (auto s = parse_ident("ull"); !s) return s.error();
      what = "null";
      break;
    case Kind::Bool: {
      bool b = peek() == 't';
      bump();
      if (auto s = parse_ident(b ? "rue" : "alse"); !s) return s.error();
      what = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      if (auto s = parse_number(n); !s) return s.error();
      what = describe(n);
      break;
    }
    case Kind::String: {
      std::string text;
      bump();
      if (auto s = parse_string(text); !s) return s.error();
      what = describe_string(text);
      break;
    }
    case Kind::Array:
      what = "sequence";
      break;
    case Kind::Object:
      what = "map";
      break;
  }
  return error("invalid type: " + what + ", expected " + std::string(expect));
}

// Consumes the opening bracket or brace and uses up one level. Starting from 128, the 128th nested
// container brings the count to 0 and fails, so 127 levels fit.
Status TextSource::enter() {
  bump();
  if (--remaining_depth_ == 0) return std::unexpected(error("recursion limit exceeded"));
  return {};
}

// Opens the array or object whose bracket peek_kind sees.
Status TextSource::open_container() {
  // peek_kind consumes the pending colon and whitespace, so the bump in enter lands on the
  // bracket.
  ORVO_JSON_TRY(peek_kind());
  ORVO_JSON_TRY(enter());
  first_.push_back(true);
  return {};
}

// Closes the array or object whose closing bracket next_key or next_element has seen.
Status TextSource::close_container() {
  // Consumes the closing bracket without checking it, relying on the caller's earlier peek.
  // Popping first_ and restoring the depth undo what open_container did.
  skip_whitespace();
  bump();
  first_.pop_back();
  ++remaining_depth_;
  return {};
}

Status TextSource::begin_object() {
  return open_container();
}

// Every call after the first requires a comma, and a comma followed by '}' is a trailing comma.
// After the key string is parsed, pending_colon_ makes the next value request consume the colon.
Expected<std::optional<Key>> TextSource::next_key(std::string_view) {
  skip_whitespace();
  int c = peek();
  if (c == '}') return std::optional<Key>{};
  if (!first_.back()) {
    if (c < 0) return std::unexpected(error("EOF while parsing an object"));
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    bump();
    skip_whitespace();
    c = peek();
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
  }
  if (c < 0) return std::unexpected(error("EOF while parsing an object"));
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  bump();
  Key key;
  ORVO_JSON_TRY(parse_string(key.text));
  first_.back() = false;
  pending_colon_ = true;
  return std::optional<Key>{std::move(key)};
}

Status TextSource::end_object() {
  return close_container();
}

Status TextSource::begin_array() {
  return open_container();
}

// Follows the same comma rules as next_key. When it returns true, the whitespace before the
// element has been consumed, so offset points at the element.
Expected<bool> TextSource::next_element() {
  skip_whitespace();
  int c = peek();
  if (c == ']') return false;
  if (!first_.back()) {
    if (c < 0) return std::unexpected(error("EOF while parsing a list"));
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    bump();
    skip_whitespace();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
  } else if (c < 0) {
    return std::unexpected(error("EOF while parsing a list"));
  }
  first_.back() = false;
  return true;
}

Status TextSource::end_array() {
  return close_container();
}

// Called after the expected elements have been read, so only ']' is accepted. Anything else,
// including further elements, is an error, and ", ]" is reported as a trailing comma.
Status TextSource::end_array_exact(std::size_t) {
  skip_whitespace();
  int c = peek();
  if (c == ']') return end_array();
  if (c < 0) return std::unexpected(error("EOF while parsing a list"));
  if (c == ',') {
    bump();
    skip_whitespace();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// A string is a variant without data and needs no closing. A '{' is entered as one level, its key
// is read and pending_colon_ is set so the variant's data comes next. end_enum must then consume
// the '}' and restore the level.
Expected<EnumStart> TextSource::begin_enum() {
  ORVO_JSON_TRY(prepare_value());
  int c = peek();
  if (c < 0) return std::unexpected(error("EOF while parsing a value"));
  EnumStart start;
  if (c == '"') {
    bump();
    ORVO_JSON_TRY(parse_string(start.id.text));
    return start;
  }
  if (c != '{') return std::unexpected(peek_error("expected value"));
  ORVO_JSON_TRY(enter());
  skip_whitespace();
  c = peek();
  if (c < 0) return std::unexpected(error("EOF while parsing a value"));
  if (c != '"') return std::unexpected(peek_error("expected value"));
  bump();
  ORVO_JSON_TRY(parse_string(start.id.text));
  pending_colon_ = true;
  start.has_data = true;
  return start;
}

Status TextSource::end_enum() {
  skip_whitespace();
  int c = peek();
  if (c < 0) return std::unexpected(error("EOF while parsing an object"));
  if (c != '}') return std::unexpected(error("expected value"));
  bump();
  ++remaining_depth_;
  return {};
}

// Consumes one value of any kind, recursing through containers; nesting stays bounded because each
// container goes through enter. Null is read through read_null with the expect text "unit".
Status TextSource::skip_value() {
  auto kind = peek_kind();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      return read_null("unit");
    case Kind::Bool: {
      bool b;
      return read_bool(b);
    }
    case Kind::Number: {
      Number n;
      return parse_number(n);
    }
    case Kind::String: {
      std::string s;
      bump();
      return parse_string(s);
    }
    case Kind::Array: {
      ORVO_JSON_TRY(begin_array());
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        ORVO_JSON_TRY(skip_value());
      }
      return end_array();
    }
    case Kind::Object: {
      ORVO_JSON_TRY(begin_object());
      for (;;) {
        auto key = next_key("field identifier");
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        ORVO_JSON_TRY(skip_value());
      }
      return end_object();
    }
  }
  return {};
}

// Any byte other than trailing whitespace is an error placed at that byte.
Status TextSource::finish() {
  skip_whitespace();
  if (peek() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace orvo::json
