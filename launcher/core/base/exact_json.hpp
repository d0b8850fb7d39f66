#pragma once

// A JSON document of someone else's (the game's "prefs.json") that the launcher edits in part: read
// whole, objects kept with their keys sorted (a repeated key keeps its later value), and every
// number and string written back exactly as it stood in the text. The value tree would turn a
// 30-digit integer into a float and 1e-400 into 0.0.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

class ExactJson {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  // A whole document; a syntax error is the reader's text with its line and column.
  static Result<ExactJson> parse(std::string_view text);
  // Defined below Member: making a value needs Member complete (clang insists).
  static ExactJson null();
  static ExactJson object();
  // A string the launcher writes.
  static ExactJson string(std::string text);

  Kind kind() const { return kind_; }
  bool isObject() const { return kind_ == Kind::object; }
  bool isNull() const { return kind_ == Kind::null; }
  // A string of exactly this text.
  bool isString(std::string_view text) const { return kind_ == Kind::string && text_ == text; }

  // Members of an object.
  const ExactJson* find(std::string_view key) const;
  void set(std::string_view key, ExactJson value);
  void erase(std::string_view key);

  std::string print(orvo::json::TextWriter::Layout layout) const;

 private:
  struct Member;
  void write(orvo::json::TextWriter& writer) const;

  Kind kind_ = Kind::null;
  bool boolean_ = false;
  // A string's text (decoded) or a number's.
  std::string text_;
  // A number or string as it stood in the text read; empty for one made here.
  std::string literal_;
  std::vector<ExactJson> items_;
  // Ascending byte order of the keys, each key once.
  std::vector<Member> members_;

  friend struct ExactJsonReader;
};

struct ExactJson::Member {
  std::string key;
  ExactJson value;
};

inline ExactJson ExactJson::null() {
  return ExactJson();
}

}  // namespace kyv::launcher
