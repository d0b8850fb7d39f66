/*
 * Tests the frame stamp recorder: stage names map to and from their enum values, and once the
 * environment variable names a folder, noted stamps collect in a buffer that take_all drains in
 * the order they were noted.
 */
#include "orvo/common/frame_stamps.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kyv/test_support/temp_folder.hpp"

namespace {

namespace stamps = orvo::frame_stamps;
using stamps::Stage;

TEST(FrameStamps, StageNamesReadBack) {
  // Walks every stage from 0 through decoded, which relies on the enum values being contiguous
  // with decoded as the last.
  for (int i = 0; i <= static_cast<int>(Stage::decoded); ++i) {
    const auto stage = static_cast<Stage>(i);
    EXPECT_EQ(stamps::stage_named(stamps::name(stage)), stage) << i;
  }
  EXPECT_EQ(stamps::name(Stage::sample_sent), "sample_sent");
  EXPECT_EQ(stamps::name(Stage::decoded), "decoded");
  EXPECT_FALSE(stamps::stage_named("decode"));
  EXPECT_FALSE(stamps::stage_named(""));
}

// Recording starts with the first stamp when the variable names a folder; the stamps come back in
// the order they were noted, once.
TEST(FrameStamps, KeptInOrderAndTakenOnce) {
  const kyv::test::TempFolder folder("kyv-stamps-test");
  ::setenv(stamps::ENVIRONMENT_VARIABLE, folder.path().c_str(), 1);
  ASSERT_TRUE(stamps::enabled());

  const std::int64_t before = stamps::now_ns();
  stamps::note(Stage::encode_start, 7);
  // note_at stores the time it is given, so before + 5 reads back exactly, while note takes the
  // current time.
  stamps::note_at(Stage::encode_end, 7, before + 5);
  stamps::note(Stage::received, 9);
  const auto taken = stamps::take_all();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].stage, Stage::encode_start);
  EXPECT_EQ(taken[0].sample_time, 7u);
  EXPECT_GE(taken[0].at, before);
  EXPECT_EQ(taken[1].stage, Stage::encode_end);
  EXPECT_EQ(taken[1].at, before + 5);
  EXPECT_EQ(taken[2].sample_time, 9u);
  EXPECT_GE(taken[2].at, taken[0].at);
  EXPECT_TRUE(stamps::take_all().empty());
}

}  // namespace
