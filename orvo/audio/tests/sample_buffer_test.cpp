/*
 * Tests how played batches are taken from a deque of interleaved samples. A batch is channels ×
 * frames samples. When fewer samples remain, silence is returned and the samples are kept. A batch
 * after which less than a full batch remains is faded out by frame, with the factor 1 - f/frames
 * applied to every channel of frame f. StreamingSource reads a shared SampleBuffer through this
 * rule one sample at a time. It refills only at batch starts and gives silence rather than ending.
 */
#include "orvo/audio/sample_buffer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using namespace orvo_audio;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::Pointwise;

struct BatchCase {
  const char* name;
  std::size_t channels;
  std::size_t frames;
  std::vector<float> buffer;
  std::vector<float> batch;
  std::vector<float> left;
};

TEST(NextFrameBatch, TakesFadesOrPlaysSilence) {
  const std::vector<BatchCase> cases = {
      {"exactly one batch: faded, nothing left", 1, 4, {1, 1, 1, 1}, {1, 0.75f, 0.5f, 0.25f}, {}},
      {"two batches: the first unchanged", 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
      {"one sample short of a batch: silence, samples kept", 2, 2, {1, 2, 3}, {0, 0, 0, 0}, {1, 2, 3}},
      {"a batch and a half: faded per frame over both channels",
       2,
       2,
       {1, 1, 1, 1, 9, 9},
       {1, 1, 0.5f, 0.5f},
       {9, 9}},
  };
  for (const auto& c : cases) {
    std::deque<float> buffer(c.buffer.begin(), c.buffer.end());
    // The "two batches" case leaves four samples, a full batch, so the first batch is unchanged. A
    // batch and a half leaves one frame, so the second frame is halved.
    EXPECT_THAT(get_next_frame_batch(buffer, c.channels, c.frames), Pointwise(FloatEq(), c.batch)) << c.name;
    EXPECT_THAT(std::vector<float>(buffer.begin(), buffer.end()), ElementsAreArray(c.left)) << c.name;
  }
}

TEST(NextFrameBatch, SecondOfTwoBatchesIsFadedAndThenSilence) {
  std::deque<float> buffer = {1, 1, 1, 1};
  EXPECT_THAT(get_next_frame_batch(buffer, 1, 2), ElementsAre(1, 1));
  // Nothing is left after this batch, so its second frame is halved.
  EXPECT_THAT(get_next_frame_batch(buffer, 1, 2), ElementsAre(1, 0.5f));
  EXPECT_THAT(get_next_frame_batch(buffer, 1, 2), ElementsAre(0, 0));
}

TEST(StreamingSource, RefillsOnlyAtBatchStartsAndNeverEnds) {
  auto buffer = std::make_shared<SampleBuffer>();
  buffer->samples = {1, 2, 3, 4, 5, 6};
  // One channel at 48000 Hz with batches of 2 frames; the rate is only reported back.
  StreamingSource source(buffer, 1, 48000, 2);
  EXPECT_EQ(source.next(), 1);
  // Added mid-batch: the batch in play is not touched, the buffer is read again at the next batch.
  buffer->samples.push_back(7);
  EXPECT_EQ(source.next(), 2);
  std::vector<float> out(7);
  source.fill(out);
  // 3 4 (5 6 left), 5 6 faded because one frame (7) remains, then silence with 7 kept.
  EXPECT_THAT(out, Pointwise(FloatEq(), std::vector<float>{3, 4, 5, 3, 0, 0, 0}));
  // The lone 7 stays for a later batch, since the silent batches do not consume it.
  EXPECT_EQ(buffer->samples.size(), 1u);
  EXPECT_EQ(source.channels(), 1);
  EXPECT_EQ(source.sample_rate(), 48000u);
}

}  // namespace
