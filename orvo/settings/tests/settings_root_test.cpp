// The root of the settings tree: its readers, its schema, and the whole default tree in its written
// forms, compared with reviewed golden files. Set KYV_UPDATE_GOLDEN=1 to rewrite the files after a
// deliberate change, then review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyv/test_support/golden.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/schema_value.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "test_support.hpp"

namespace orvo_session::settings {
namespace {

namespace rec = orvo::record;
namespace json = orvo::json;
using rec::Reader;
using rec::testing::error_of;
using rec::testing::ErrorOf;
using Layout = json::TextWriter::Layout;

// The sections of the root, in declaration order.
const std::vector<std::string> kSections = {"video", "audio", "headset", "connection", "extra"};

// An object of the default sections in the given order, as JSON text; `extra` is added last.
std::string root_text(const std::vector<std::string>& order, const std::string& extra = "") {
  const json::Value stored = *json::parse(rec::to_compact_text(session_settings_default()));
  std::string text = "{";
  for (const auto& key : order) {
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + json::print(stored.at(key), Layout::Compact);
  }
  if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
  return text + "}";
}

// The default sections as a sequence of `count` values.
std::string root_sequence(std::size_t count) {
  const json::Value stored = *json::parse(rec::to_compact_text(session_settings_default()));
  json::Value sequence = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) sequence.push_back(stored.at(kSections.at(i)));
  return json::print(sequence, Layout::Compact);
}

std::vector<std::string> without(std::vector<std::string> keys, const std::vector<std::string>& gone) {
  std::erase_if(keys,
                [&](const std::string& k) { return std::find(gone.begin(), gone.end(), k) != gone.end(); });
  return keys;
}

// The runtime settings made from the defaults form, as the session conversion makes them.
Settings runtime_default() {
  const SettingsDefault d = session_settings_default();
  auto tree = rec::stored_to_runtime(rec::to_value(d), rec::schema(d));
  EXPECT_TRUE(tree) << tree.error().text();
  auto settings = rec::from_value<Settings>(tree ? *tree : json::Value());
  EXPECT_TRUE(settings) << settings.error().text();
  return settings ? *settings : Settings{};
}

TEST(SettingsRoot, Readers) {
  const std::size_t n = kSections.size();
  const std::string expected_length =
      "expected struct SettingsDefault with " + std::to_string(n) + " elements";
  std::vector<std::string> reversed(kSections.rbegin(), kSections.rend());
  struct Case {
    ErrorOf read;
    Reader reader;
    std::string input;
    std::string error;  // without a position; "ok" when it reads
  };
  const Case cases[] = {
      {error_of<SettingsDefault>, Reader::Text, root_text(reversed), "ok"},
      {error_of<SettingsDefault>, Reader::Value, root_text(kSections, R"("sixth": {"any": [1, 2]})"), "ok"},
      {error_of<SettingsDefault>, Reader::Value, root_text(without(kSections, {"extra"})),
       "missing field `extra`"},
      {error_of<SettingsDefault>, Reader::Value, root_text(without(kSections, {kSections.at(1), "extra"})),
       "missing field `" + kSections.at(1) + "`"},
      {error_of<SettingsDefault>, Reader::Text, root_text(kSections, R"("extra": {})"),
       "duplicate field `extra`"},
      {error_of<SettingsDefault>, Reader::Value, root_sequence(n), "ok"},
      {error_of<SettingsDefault>, Reader::Value, root_sequence(n - 1),
       "invalid length " + std::to_string(n - 1) + ", " + expected_length},
      {error_of<Settings>, Reader::Value, "[]",
       "invalid length 0, expected struct Settings with " + std::to_string(n) + " elements"},
      {error_of<SettingsDefault>, Reader::Value, "\"video\"",
       "invalid type: string \"video\", expected struct SettingsDefault"},
      {error_of<Settings>, Reader::Value, "false", "invalid type: boolean `false`, expected struct Settings"},
      // A fault inside a section ends the read with that fault.
      {error_of<SettingsDefault>, Reader::Value,
       root_text(without(kSections, {"extra"}), R"("extra": {"velocities_multiplier": "1"})"),
       "invalid type: string \"1\", expected f32"},
  };
  for (const Case& c : cases) {
    std::string error = c.read(c.reader, c.input);
    if (auto at = error.rfind(" at line "); at != std::string::npos) error.erase(at);
    EXPECT_EQ(error, c.error) << c.input.substr(0, 200);
  }

  // Keys in any order read to the same record.
  EXPECT_EQ(rec::from_text<SettingsDefault>(root_text(reversed)).value(), session_settings_default());
}

TEST(SettingsRoot, SchemaOfTheDefaults) {
  const rec::SchemaNode node = rec::schema(session_settings_default());
  const auto& root = std::get<rec::SchemaNode::Section>(node.kind);
  EXPECT_FALSE(root.collapsible);
  std::vector<std::string> names;
  for (const auto& entry : root.entries) {
    names.push_back(entry.name);
    EXPECT_TRUE(entry.strings.empty()) << entry.name;
    EXPECT_TRUE(entry.flags.empty()) << entry.name;
    EXPECT_TRUE(std::holds_alternative<rec::SchemaNode::Section>(entry.node()->kind)) << entry.name;
  }
  EXPECT_EQ(names, kSections);
}

// ---- golden files --------------------------------------------------------------------------------

std::string golden_path(const std::string& name) {
  return std::string(KYV_SETTINGS_GOLDEN_DIR) + "/" + name;
}

void expect_golden(const std::string& name, const std::string& actual) {
  kyv::test::expect_golden(golden_path(name), actual);
}

TEST(SettingsRoot, GoldenDefaultsSchemaAndRuntime) {
  const SettingsDefault d = session_settings_default();
  // The session file's layout: every key in declaration order.
  expect_golden("session_settings_default.json", rec::to_indented_text(d));
  expect_golden("settings_schema.json", json::print(rec::schema_to_value(rec::schema(d)), Layout::Indented));
  // The runtime settings as the engine hands them out.
  const Settings runtime = runtime_default();
  expect_golden("settings_runtime.compact.json", rec::to_compact_text(runtime));

  rec::testing::expect_round_trip(d, "SettingsDefault");
  auto tree = json::parse(rec::to_compact_text(runtime));
  ASSERT_TRUE(tree);
  EXPECT_EQ(rec::from_value<Settings>(*tree), runtime);
}

}  // namespace
}  // namespace orvo_session::settings
