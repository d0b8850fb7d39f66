// The default video section in every written form, compared with reviewed golden files. Set
// KYV_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change, then review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kyv/test_support/golden.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/schema_value.hpp"
#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

using Layout = json::TextWriter::Layout;

std::string golden_path(const std::string& name) {
  return std::string(KYV_VIDEO_GOLDEN_DIR) + "/" + name;
}

void expect_golden(const std::string& name, const std::string& actual) {
  kyv::test::expect_golden(golden_path(name), actual);
}

TEST(VideoGolden, StoredDefaultsInEveryWrittenForm) {
  const VideoConfigDefault d = session_settings_default().video;
  const std::string indented = rec::to_indented_text(d);
  const std::string compact = rec::to_compact_text(d);
  const std::string tree = json::print(rec::to_value(d), Layout::Indented);
  expect_golden("video_defaults.indented.json", indented);
  expect_golden("video_defaults.compact.json", compact);
  expect_golden("video_defaults.value.json", tree);

  // Each written form reads back, through each reader, as the value it came from.
  rec::testing::expect_round_trip(d, "video defaults");
}

TEST(VideoGolden, RuntimeFormConvertedFromTheDefaults) {
  const VideoConfig runtime = video_runtime_default();
  expect_golden("video_runtime.compact.json", rec::to_compact_text(runtime));
  // The runtime text, parsed into a value tree, reads back as the same runtime value.
  auto tree = json::parse(rec::to_compact_text(runtime));
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(rec::from_value<VideoConfig>(*tree), runtime);
}

TEST(VideoGolden, SchemaOfTheDefaults) {
  expect_golden(
      "video_schema.json",
      json::print(rec::schema_to_value(rec::schema(session_settings_default().video)), Layout::Indented));
}

}  // namespace
}  // namespace video_test
