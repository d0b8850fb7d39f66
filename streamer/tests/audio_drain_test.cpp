/*
 * Tests for AudioRing and for GameAudioTap's drain. The Drain fixture owns a tap over a
 * FakeSource; drain_once runs one drain, recording each chunk's byte size and audible flag and
 * appending its 16-bit samples to received. Tests push frames into the ring the source was given,
 * then check what each drain took from the ring and what it emitted.
 */
#include <gtest/gtest.h>

#include "audio_fake_source.hpp"
#include "audio_test_support.hpp"
#include "game_audio_tap.hpp"

namespace kyv::audio {
namespace {

using testing::FakeSource;
using testing::FakeSourceState;

struct Chunk {
  size_t bytes;
  bool audible;
};

class Drain : public ::testing::Test {
 protected:
  std::vector<Chunk> drain_once() {
    std::vector<Chunk> chunks;
    tap.drain([&](std::span<const uint8_t> bytes, bool audible) {
      chunks.push_back({bytes.size(), audible});
      received.insert(received.end(), reinterpret_cast<const int16_t*>(bytes.data()),
                      reinterpret_cast<const int16_t*>(bytes.data() + bytes.size()));
    });
    return chunks;
  }

  FakeSourceState state;
  GameAudioTap tap{std::make_unique<FakeSource>(state)};
  std::vector<int16_t> received;
};

TEST(AudioRing, KeepsOneFrameFreeAndDropsWhatDoesNotFit) {
  AudioRing ring;
  std::vector<float> block(2 * 40000, 0.25f);
  // kCapacity is the number of frames the ring holds at once. Indices run modulo 32768 with one
  // slot kept free, so a 40000-frame push stores 32767 and the write index stops at 32767.
  EXPECT_EQ(ring.push_interleaved(block.data(), 40000), AudioRing::kCapacity);
  EXPECT_EQ(ring.write_index(), 32767u);
  EXPECT_EQ(ring.queued(), 32767u);

  // Full: nothing is stored and the write index stays.
  EXPECT_EQ(ring.push_interleaved(block.data(), 10), 0u);
  EXPECT_EQ(ring.write_index(), 32767u);

  // Draining makes room again and new audio flows, wrapping at the end of the ring.
  std::vector<float> out(2 * 1024);
  ring.pop(out.data(), 1024);
  EXPECT_EQ(ring.read_index(), 1024u);
  const std::vector<float> left(2000, 0.75f), right(2000, -0.75f);
  // Popping 1024 frees exactly 1024 slots, so only 1024 of the 2000 planar frames fit; the write
  // index wraps to (32767 + 1024) mod 32768 = 1023, and the ring is full again.
  EXPECT_EQ(ring.push_planar(left.data(), right.data(), 2000), 1024u);
  EXPECT_EQ(ring.write_index(), 1023u);
  EXPECT_EQ(ring.queued(), AudioRing::kCapacity);

  // The oldest frames come out first; the wrapped planar frames keep their channels.
  ring.pop(out.data(), 1024);
  EXPECT_EQ(out[0], 0.25f);
  const uint32_t rest_frames = ring.queued();
  EXPECT_EQ(rest_frames, AudioRing::kCapacity - 1024);
  std::vector<float> rest(2 * rest_frames);
  ring.pop(rest.data(), rest_frames);
  // The last frame out is the newest planar one, interleaved as left 0.75 then right -0.75.
  EXPECT_EQ(rest[2 * (rest_frames - 1)], 0.75f);
  EXPECT_EQ(rest[2 * (rest_frames - 1) + 1], -0.75f);
  EXPECT_EQ(ring.queued(), 0u);
}

TEST_F(Drain, ChunksBetweenTheMinimumAndMaximum) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint32_t pushed;
    uint32_t stored;
    std::vector<uint32_t> consumed_per_pass;  // then one more pass consumes nothing
    size_t max_output_frames;
  };
  std::vector<uint32_t> full_ring(31, 1024);
  full_ring.push_back(1023);
  // A pass takes at most 1024 input frames, and none when fewer than 128 are queued. So 5000
  // frames go as four chunks of 1024 and then 904, and a full ring of 32767 goes as 31 chunks of
  // 1024 and one of 1023.
  const Case cases[] = {
      {"fewer than the minimum", 48000, 127, 127, {}, 0},
      {"exactly the minimum", 48000, 128, 128, {128}, output_capacity(128, 48000)},
      {"more than the maximum", 48000, 5000, 5000, {1024, 1024, 1024, 1024, 904}, 1088},
      {"at 44.1 kHz", 44100, 3000, 3000, {1024, 1024, 952}, 1179},
      {"a full ring", 44100, 40000, AudioRing::kCapacity, full_ring, 1179},
  };
  // output_capacity bounds the 48 kHz frames one chunk can yield: 1024 input frames give at most
  // 1179 at 44.1 kHz and 1088 at 48 kHz; at 4 bytes a frame both stay under 19200 bytes.
  static_assert(output_capacity(1024, 44100) == 1179);
  static_assert(output_capacity(1024, 48000) == 1088);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.rate = c.rate;
    tap.stop();
    ASSERT_TRUE(tap.start(42));
    ASSERT_EQ(FakeSource::push(*state.ring, c.pushed, 0.5f, c.rate), c.stored);
    for (const uint32_t consumed : c.consumed_per_pass) {
      const uint32_t before = state.ring->queued();
      const auto chunks = drain_once();
      ASSERT_EQ(chunks.size(), 1u);
      EXPECT_EQ(before - state.ring->queued(), consumed);
      EXPECT_EQ(chunks[0].bytes % 4, 0u);
      EXPECT_LE(chunks[0].bytes, c.max_output_frames * 4);
      EXPECT_LE(chunks[0].bytes, 19200u);  // the engine's limit for one chunk
    }
    const uint32_t left = state.ring->queued();
    EXPECT_LT(left, GameAudioTap::kMinChunk);
    // Below the minimum a drain emits nothing and leaves the remainder queued.
    EXPECT_TRUE(drain_once().empty());
    EXPECT_EQ(state.ring->queued(), left);
  }
}

TEST_F(Drain, ConvertsToFortyEightKilohertzWithoutLosingTheTone) {
  state.rate = 44100;
  ASSERT_TRUE(tap.start(42));
  // One second of a 1 kHz tone, fed as a capture thread would: small blocks between drains.
  for (uint32_t at = 0; at < 44100; at += 441) {
    FakeSource::push(*state.ring, 441, 0.5f, 44100, at);
    drain_once();
  }
  // The resampler holds back a few milliseconds; the rest arrives as 48 kHz frames.
  const size_t frames = received.size() / 2;
  EXPECT_GT(frames, 47000u);
  EXPECT_LE(frames, 48000u);
  // Skips the first 4800 frames, 0.1 s, so the resampler's start-up does not count.
  const std::span<const int16_t> settled = std::span(received).subspan(2 * 4800);
  const double tone = testing::tone_power(settled, 48000, 1000);
  EXPECT_GT(tone, 0.01);
  // The power at 1 kHz must be more than a thousand times the power at the nearby 918.75 Hz.
  EXPECT_GT(tone, 1000 * testing::tone_power(settled, 48000, 918.75));
  // Both channels carry it at 16-bit scale.
  EXPECT_NEAR(*std::max_element(settled.begin(), settled.end()), 16384, 600);
}

TEST_F(Drain, SilenceIsSentButNotAudible) {
  // A block is audible only when some sample's magnitude exceeds 32: 32 and -32 are not audible,
  // 33 and -33 are.
  EXPECT_FALSE(is_audible(std::vector<int16_t>{0, 32, -32, 17}));
  EXPECT_TRUE(is_audible(std::vector<int16_t>{0, 33, 0, 0}));
  EXPECT_TRUE(is_audible(std::vector<int16_t>{0, 0, -33, 0}));

  ASSERT_TRUE(tap.start(42));
  FakeSource::push(*state.ring, 4096, 0.0009f, 48000);  // peaks near 29
  for (int pass = 0; pass < 4; ++pass) {
    const auto chunks = drain_once();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_FALSE(chunks[0].audible);
  }
  FakeSource::push(*state.ring, 4096, 0.01f, 48000);
  bool audible = false;
  for (int pass = 0; pass < 4; ++pass) {
    for (const auto& chunk : drain_once()) audible |= chunk.audible;
  }
  EXPECT_TRUE(audible);
}

TEST_F(Drain, StartsOnceAndOnlyForAProcess) {
  EXPECT_FALSE(tap.start(0));
  EXPECT_FALSE(tap.start(-5));
  EXPECT_EQ(state.starts, 0);

  state.rate = 0;  // the platform cannot capture that process
  EXPECT_FALSE(tap.start(42));
  EXPECT_FALSE(tap.started());

  state.rate = 48000;
  EXPECT_TRUE(tap.start(42));
  // The second start while running returns false without reaching the source, so the two starts
  // counted are the one that failed at rate 0 and the one that succeeded.
  EXPECT_FALSE(tap.start(42));
  EXPECT_EQ(state.starts, 2);
  EXPECT_EQ(tap.sample_rate(), 48000u);

  // Not started: the drain takes nothing.
  tap.stop();
  AudioRing& ring = tap.ring();
  FakeSource::push(ring, 2048, 0.5f, 48000);
  EXPECT_TRUE(drain_once().empty());
  EXPECT_EQ(ring.queued(), 2048u);
  tap.stop();  // safe again
}

}  // namespace
}  // namespace kyv::audio
