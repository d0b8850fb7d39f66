#pragma once

// Helpers shared by the video settings tests: readers that report only the error text, and the
// default video section in its stored and runtime forms.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvo/json/parse.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "test_support.hpp"

namespace video_test {

namespace rec = orvo::record;
namespace json = orvo::json;
using namespace orvo_session::settings;
// The value types of the video section, which the protocol carries too.
using namespace orvo_protocol_values;

// Text readers append " at line L column C"; the tables compare the message without it.
inline std::string without_position(std::string message) {
  if (auto at = message.rfind(" at line "); at != std::string::npos) message.erase(at);
  return message;
}

// The error of reading T from a value tree parsed from text, or "" when the read succeeds.
template <class T>
std::string value_error(std::string_view text) {
  std::string e = rec::testing::error_of<T>(rec::Reader::Value, text);
  return e == "ok" ? "" : e;
}

// The same through the JSON text reader (which alone sees repeated keys), without the position.
template <class T>
std::string text_error(std::string_view text) {
  std::string e = rec::testing::error_of<T>(rec::Reader::Text, text);
  return e == "ok" ? "" : without_position(e);
}

template <class T>
T value_of(std::string_view text) {
  auto tree = json::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  auto value = rec::from_value<T>(tree ? *tree : json::Value());
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().message);
  return value ? *value : T{};
}

// One row of a reader table: what is read, how, and the expected error ("" when it reads).
struct ReadCase {
  const char* what;
  std::string (*read)(std::string_view);
  std::string input;
  std::string error;
};

inline void check_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.what << ": " << c.input;
}

// The runtime value tree of a stored value, as the session conversion derives it.
template <class Stored>
json::Value runtime_tree(const Stored& stored) {
  auto tree = rec::stored_to_runtime(rec::to_value(stored), rec::schema(stored));
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().text());
  return tree ? *tree : json::Value();
}

// The same for a generic shape (a switch, a keyed list), named by its runtime type.
template <class Runtime>
json::Value runtime_tree_of(const rec::stored_t<Runtime>& stored) {
  auto tree = rec::stored_to_runtime(rec::to_value(stored), rec::schema_for<Runtime>(stored));
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().text());
  return tree ? *tree : json::Value();
}

inline VideoConfig video_runtime_default() {
  auto v = rec::from_value<VideoConfig>(runtime_tree(session_settings_default().video));
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return v ? *v : VideoConfig{};
}

}  // namespace video_test
