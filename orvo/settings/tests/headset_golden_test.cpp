// The default headset section, the controllers included, in every written form and its schema,
// compared with reviewed golden files (KYV_UPDATE_GOLDEN=1 rewrites them; review the diff).

#include <gtest/gtest.h>

#include <string>

#include "headset_support.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/schema_value.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"

namespace headset_test {
namespace {

using namespace orvo_session::settings;
using Layout = json::TextWriter::Layout;

TEST(HeadsetGolden, StoredDefaultsInEveryWrittenForm) {
  const HeadsetConfigDefault d = session_settings_default().headset;
  expect_golden("headset_defaults.indented.json", rec::to_indented_text(d));
  expect_golden("headset_defaults.compact.json", rec::to_compact_text(d));
  expect_golden("headset_defaults.value.json", json::print(rec::to_value(d), Layout::Indented));
  // Each written form reads back, through each reader, as the value it came from.
  rec::testing::expect_round_trip(d, "headset defaults");
}

TEST(HeadsetGolden, RuntimeFormConvertedFromTheDefaults) {
  const HeadsetConfig runtime = runtime_of<HeadsetConfig>(session_settings_default().headset);
  const std::string text = rec::to_compact_text(runtime);
  expect_golden("headset_runtime.compact.json", text);
  auto tree = json::parse(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(rec::from_value<HeadsetConfig>(*tree), runtime);
}

TEST(HeadsetGolden, SchemaOfTheDefaults) {
  expect_golden(
      "headset_schema.json",
      json::print(rec::schema_to_value(rec::schema(session_settings_default().headset)), Layout::Indented));
}

}  // namespace
}  // namespace headset_test
