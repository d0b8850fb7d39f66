#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kyv/test_support/case_table.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"

namespace orvo::record::testing {

// The error a reader reports for a document, or "ok".
template <class T>
std::string error_of(Reader reader, std::string_view text) {
  std::istringstream in{std::string(text)};
  auto value = read_document<T>(reader, in);
  return value ? "ok" : value.error().text();
}

using ErrorOf = std::string (*)(Reader, std::string_view);

// An error's parts, compared one by one: the message, the position (0 without one) and the key
// path; the message "ok" when the document reads.
struct ErrorParts {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string path;
  bool operator==(const ErrorParts&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const ErrorParts& e) {
    return out << "{\"" << e.message << "\", " << e.line << ", " << e.column << ", \"" << e.path << "\"}";
  }
};

template <class T>
ErrorParts error_parts(Reader reader, std::string_view text) {
  std::istringstream in{std::string(text)};
  auto value = read_document<T>(reader, in);
  if (value) return {"ok", 0, 0, {}};
  const json::Error& e = value.error();
  return {e.message, e.line, e.column, e.path};
}

using PartsOf = ErrorParts (*)(Reader, std::string_view);

// Writes a value with every writer and reads each result back with every reader that can take
// it; each must give a value equal to the original.
template <class T>
void expect_round_trip(const T& value, const std::string& label) {
  using json::TextWriter;
  const json::Value tree = to_value(value);
  const std::pair<const char*, std::string> texts[] = {
      {"indented", to_indented_text(value)},
      {"compact", to_compact_text(value)},
      {"printed tree", json::print(tree, TextWriter::Layout::Indented)},
  };
  for (const auto& [writer, text] : texts) {
    for (Reader reader : {Reader::Text, Reader::Stream, Reader::Content, Reader::Value}) {
      std::istringstream in(text);
      auto back = read_document<T>(reader, in);
      ASSERT_TRUE(back) << label << ", " << writer << " writer, reader " << int(reader) << ": "
                        << back.error().text() << "\n"
                        << text;
      EXPECT_TRUE(*back == value) << label << ", " << writer << " writer, reader " << int(reader) << "\n"
                                  << text;
    }
  }
  auto from_tree = from_value<T>(tree);
  ASSERT_TRUE(from_tree) << label << ": " << from_tree.error().text();
  EXPECT_TRUE(*from_tree == value) << label << ", value-tree writer and reader";
}

// A change to a valid value tree, and the message the value-tree reader of T then gives ("" when it
// reads).
using TreeCase = kyv::test::ChangeCase<json::Value, std::string>;

template <class T>
std::string tree_error(const json::Value& tree) {
  auto read = from_value<T>(tree);
  return read ? std::string() : read.error().message;
}

template <class T>
void check_tree_cases(const json::Value& valid, const std::vector<TreeCase>& cases) {
  kyv::test::check_changes(valid, cases, tree_error<T>);
}

}  // namespace orvo::record::testing
