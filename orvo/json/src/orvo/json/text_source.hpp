#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/json/error.hpp"
#include "orvo/json/number.hpp"
#include "orvo/json/source.hpp"

namespace orvo::json {

// Pull parser over JSON text held in memory or pulled from a stream. It knows the line and
// column of what it has consumed and puts them into every error. Nesting is limited to 127 levels.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  explicit TextSource(std::istream& in) : sb_(in.rdbuf()) {}

  Expected<Kind> peek_kind() override;
  Status read_null(std::string_view expect) override;
  Status read_bool(bool& out) override;
  Status read_number(Number& out, std::string_view expect) override;
  Status read_string(std::string& out, std::string_view expect) override;
  Error invalid_type(std::string_view expect) override;
  Error error(std::string message) const override;

  Status begin_object() override;
  Expected<std::optional<Key>> next_key(std::string_view identifier_expect) override;
  Status end_object() override;
  Status begin_array() override;
  Expected<bool> next_element() override;
  Status end_array() override;
  Status end_array_exact(std::size_t n) override;
  Expected<EnumStart> begin_enum() override;
  Status end_enum() override;
  Status skip_value() override;

  // After the top-level value only whitespace may follow.
  Status finish();

  // Line (from 1) and column (bytes consumed on the line) of what has been consumed.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // Bytes consumed from the start: where a value that comes next begins once `peek_kind` or
  // `next_element` has passed the whitespace before it, and where one ends once it has been read.
  std::size_t offset() const { return offset_; }

 private:
  int peek() const {
    if (sb_) {
      auto c = sb_->sgetc();
      return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(c);
    }
    return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
  }
  void bump();
  void skip_whitespace();
  Error peek_error(std::string message) const;
  Status prepare_value();
  Status enter();
  Status open_container();
  Status close_container();
  Status parse_ident(std::string_view rest);
  Status parse_number(Number& out);
  Status parse_string(std::string& out);
  Status parse_hex4(std::uint32_t& out);

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::streambuf* sb_ = nullptr;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::size_t offset_ = 0;
  bool pending_colon_ = false;
  int remaining_depth_ = 128;
  std::vector<bool> first_;  // per open array or object: no item read yet
};

}  // namespace orvo::json
