#pragma once

// Helpers shared by the tests of the headset, controllers and device property sections: the error
// of each reader as a plain message, tables of reads, and golden files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kyv/test_support/golden.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "test_support.hpp"

namespace headset_test {

namespace rec = orvo::record;
namespace json = orvo::json;

// The message of a failed read, "" when the document reads. Text readers append " at line L
// column C"; the tables compare the message alone (positions are the JSON layer's own concern).
template <class T>
std::string read_error(rec::Reader reader, std::string_view text) {
  const rec::testing::ErrorParts e = rec::testing::error_parts<T>(reader, text);
  return e.message == "ok" ? "" : e.message;
}

// The value-tree reader (keys in sorted order, no repeated keys), the text reader (document
// order, sees repeated keys) and the buffered-content reader.
template <class T>
std::string value_error(std::string_view text) {
  return read_error<T>(rec::Reader::Value, text);
}
template <class T>
std::string text_error(std::string_view text) {
  return read_error<T>(rec::Reader::Text, text);
}
template <class T>
std::string content_error(std::string_view text) {
  return read_error<T>(rec::Reader::Content, text);
}

// The three text-based readers give one answer for these documents.
template <class T>
std::string every_text_reader_error(std::string_view text) {
  const std::string e = text_error<T>(text);
  EXPECT_EQ(read_error<T>(rec::Reader::Stream, text), e) << "stream reader: " << text;
  EXPECT_EQ(content_error<T>(text), e) << "buffered reader: " << text;
  return e;
}

// One row of a reader table: what is read, with which reader, and the expected message ("" when
// it reads).
struct ReadCase {
  const char* what;
  std::string (*read)(std::string_view);
  std::string input;
  std::string error;
};

inline void check_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.what << ": " << c.input;
}

using rec::testing::check_tree_cases;
using rec::testing::TreeCase;

// The members of an object as the array form of its record: the values of `keys` in that order.
inline json::Value as_array(const json::Value& object, const std::vector<std::string>& keys) {
  json::Value array = json::Value::array();
  for (const std::string& key : keys) array.push_back(object.at(key));
  return array;
}

template <class T>
T value_of(std::string_view text) {
  auto tree = json::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  auto value = rec::from_value<T>(tree ? *tree : json::Value());
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : T{};
}

// The runtime value tree of a stored twin, as the session conversion derives it by the schema.
template <class Stored>
json::Value runtime_tree(const Stored& stored) {
  auto tree = rec::stored_to_runtime(rec::to_value(stored), rec::schema(stored));
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().text());
  return tree ? *tree : json::Value();
}

// The runtime value a stored twin stands for.
template <class Runtime, class Stored>
Runtime runtime_of(const Stored& stored) {
  auto value = rec::from_value<Runtime>(runtime_tree(stored));
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().text());
  return value ? *value : Runtime{};
}

// Golden files live in tests/golden; KYV_UPDATE_GOLDEN=1 rewrites them after a deliberate
// change, whose diff is then reviewed.
inline std::string golden_path(const std::string& name) {
  return std::string(KYV_SETTINGS_GOLDEN_DIR) + "/" + name;
}

// A reviewed file the tests read as input.
inline std::string read_golden(const std::string& name) {
  EXPECT_TRUE(std::filesystem::exists(golden_path(name))) << "missing golden file " << name;
  return kyv::test::read_file(golden_path(name));
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  kyv::test::expect_golden(golden_path(name), actual);
}

}  // namespace headset_test
