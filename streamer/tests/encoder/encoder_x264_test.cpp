// The encoder with the x264 session: what reaches the engine must be a High-profile H.264 stream
// that a real decoder reads, with key frames where they were asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "encoder_fixtures.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "recording_engine.hpp"
#include "stream_probe.hpp"
#include "x264_session.hpp"

namespace kyv::encoder {
namespace {

namespace fs = std::filesystem;
using testing::expected_probe;
using testing::probe_key_frames;
using testing::probe_stream;
using testing::RecordingEngine;

// Each test sets its own eye size; TearDown clears it.
class X264EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bridge); }
  void TearDown() override { unsetenv("KYVVR_EYE_SIZE"); }

  // What the engine received, config and video bytes in call order, as a file a decoder can read.
  fs::path dump(const RecordingEngine& engine) {
    // Concatenating config and video bytes in call order gives a raw Annex-B stream, because both
    // already carry start codes.
    const fs::path path = folder / "stream.h264";
    std::ofstream(path, std::ios::binary) << engine.stream();
    return path;
  }

  // Sends the frame and waits for its output, so each frame meets the encoder alone.
  void encode(Encoder& encoder, bridge::KyvSlot& slot, std::uint64_t sample_time) {
    // complete_frames makes this frame's output arrive before the next send, so the two-frame
    // limit is never reached and frames meet the encoder one at a time.
    slot.sampleTime = sample_time;
    ASSERT_TRUE(encoder.send(slot));
    encoder.complete_frames();
  }

  testing::BridgeMemory bridge = testing::make_bridge();
  kyv::test::TempFolder folder{"kyv-encoder"};
};

TEST_F(X264EncoderTest, EveryEyeSizeGivesAHighProfileStreamOfTwiceTheEyeSizeByTheEyeSize) {
  // Frames are about 1/72 s apart (13,888,889 ns), matching the session's frame rate.
  for (const std::uint32_t eye : {960u, 1152u, 1280u, 1536u, 2048u}) {
    SCOPED_TRACE(eye);
    setenv("KYVVR_EYE_SIZE", std::to_string(eye).c_str(), 1);
    RecordingEngine engine;
    {
      Encoder encoder(x264::create_session);
      ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
      for (std::uint32_t frame = 0; frame < 3; ++frame) {
        testing::paint_frame(bridge->slots[frame], eye, frame, 0);
        encode(encoder, bridge->slots[frame], 5'000'000'000 + frame * 13'888'889ull);
      }
    }
    // exchange(0) reads and resets the counter, because the same bridge serves every eye size in
    // the loop.
    EXPECT_EQ(bridge::atomic(bridge->framesEncoded).exchange(0), 3u);

    const auto calls = engine.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].kind, testing::EngineCall::kConfig);
    // A start code followed by 0x67, the type byte of a sequence parameter set.
    EXPECT_EQ(std::vector<std::uint8_t>(calls[0].bytes.begin(), calls[0].bytes.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67}))
        << "the sequence parameter set comes first";
    const auto videos = engine.videos();
    ASSERT_EQ(videos.size(), 3u);
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(videos[frame].timestamp_ns, 5'000'000'000 + frame * 13'888'889ull);
    }
    EXPECT_TRUE(videos[0].key_frame);

    const fs::path stream = dump(engine);
    EXPECT_EQ(probe_stream(stream), expected_probe(eye));
    // Only the first of the three frames is a key frame.
    EXPECT_EQ(probe_key_frames(stream), "K__");
  }
}

TEST_F(X264EncoderTest, KeyFramesComeFirstOnRequestAndAtMost72FramesApart) {
  setenv("KYVVR_EYE_SIZE", "960", 1);
  RecordingEngine engine;
  constexpr std::size_t kFrames = 200;
  constexpr std::size_t kRequestAt = 100;  // a "connected" or "idr" event before this frame
  {
    Encoder encoder(x264::create_session);
    ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
    // The three slots hold patterns at steps 0, 5 and 10 and are reused in turn, so consecutive
    // frames always differ.
    for (std::uint32_t slot = 0; slot < 3; ++slot)
      testing::paint_frame(bridge->slots[slot], 960, slot * 5, 0);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
      if (frame == kRequestAt) encoder.request_key_frame();
      encode(encoder, bridge->slots[frame % 3], 1'000'000'000 + frame * 13'888'889ull);
    }
  }
  const auto videos = engine.videos();
  ASSERT_EQ(videos.size(), kFrames);
  std::string flags;
  for (const auto& video : videos) flags += video.key_frame ? 'K' : '_';
  EXPECT_EQ(flags[0], 'K');
  EXPECT_EQ(flags[kRequestAt], 'K');
  std::size_t last_key = 0;
  for (std::size_t frame = 1; frame < kFrames; ++frame) {
    if (flags[frame] != 'K') continue;
    EXPECT_LE(frame - last_key, 72u) << "key frames at " << last_key << " and " << frame;
    last_key = frame;
  }
  // The gap from the last key frame to the end of the stream must also stay within 72.
  EXPECT_LE(kFrames - 1 - last_key, 72u);

  // The decoder sees the same key frames, each with its parameter sets before it.
  std::size_t configs = 0;
  for (const auto& call : engine.calls()) configs += call.kind == testing::EngineCall::kConfig;
  // There is exactly one config call per key frame, so every key frame is preceded by its
  // parameter sets.
  EXPECT_EQ(configs, static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 'K')));
  EXPECT_EQ(probe_key_frames(dump(engine)), flags);
}

// Four quadrants of solid colour (BGRA): red and green above, blue and white below.
constexpr std::uint8_t kQuadrants[4][4] = {
    {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};

// The quadrant index is 0 or 2 for the top or bottom half, plus 1 for the right half, indexing
// kQuadrants.
void paint_quadrants(std::uint8_t* pixels, std::size_t bytes_per_row, std::uint32_t width,
                     std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      std::memcpy(pixels + y * bytes_per_row + std::size_t{x} * 4,
                  kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)], 4);
}

// Whether the first decoded frame of `stream` shows the quadrants at their centres, within what
// lossy coding and the limited-range conversion leave of a solid colour.
::testing::AssertionResult shows_quadrants(const fs::path& stream, std::uint32_t width,
                                           std::uint32_t height) {
  // ffmpeg decodes the first frame to raw BGRA on stdout, so a correct decode is exactly width ×
  // height × 4 bytes.
  const std::string bgra = testing::command_output("ffmpeg -v error -f h264 -i '" + stream.string() +
                                                   "' -frames:v 1 -f rawvideo -pix_fmt bgra -");
  if (bgra.size() != std::size_t{width} * height * 4)
    return ::testing::AssertionFailure() << "decoded " << bgra.size() << " bytes";
  for (int q = 0; q < 4; ++q) {
    // Samples the centre of each quadrant at the quarter points and compares only B, G and R
    // within 12, leaving alpha unchecked.
    const std::uint32_t x = (q % 2 == 0 ? width / 4 : 3 * width / 4);
    const std::uint32_t y = (q < 2 ? height / 4 : 3 * height / 4);
    for (int c = 0; c < 3; ++c) {
      const int got = static_cast<std::uint8_t>(bgra[(std::size_t{y} * width + x) * 4 + c]);
      if (std::abs(got - kQuadrants[q][c]) > 12)
        return ::testing::AssertionFailure() << "quadrant " << q << " channel " << c << ": " << got;
    }
  }
  return ::testing::AssertionSuccess();
}

// The frame reaches the decoder as it was in the slot, whether the session converts it straight out
// of the slot (the encoder's way) or a caller paints the session's own buffer (the test peers' way).
TEST_F(X264EncoderTest, DecodedFrameShowsWhatWasInTheSlot) {
  setenv("KYVVR_EYE_SIZE", "960", 1);
  {
    RecordingEngine engine;
    Encoder encoder(x264::create_session);
    ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
    auto& slot = bridge->slots[1];
    // paint_frame supplies the header for eye 960 and noise, which the quadrants then fully
    // overwrite.
    testing::paint_frame(slot, 960, 0, 0);
    paint_quadrants(slot.pixels, slot.stride, 1920, 960);
    encode(encoder, slot, 7);
    encoder.teardown();
    EXPECT_TRUE(shows_quadrants(dump(engine), 1920, 960)) << "converted from the slot";
  }
  {
    RecordingEngine engine;
    std::vector<std::uint8_t> stream;
    // Drives the session without an Encoder, so the callback itself builds the Annex-B stream:
    // each parameter set behind a start code, then the converted data.
    auto session =
        x264::create_session({1920, 960}, [&](std::uint64_t, int status, const EncodedSample* sample) {
          if (status != 0 || sample == nullptr) return;
          for (const auto& set : sample->parameter_sets) {
            stream.insert(stream.end(), {0, 0, 0, 1});
            stream.insert(stream.end(), set.begin(), set.end());
          }
          auto annex_b = annex_b_from_length_prefixed(sample->data);
          if (annex_b) stream.insert(stream.end(), annex_b->begin(), annex_b->end());
        });
    ASSERT_TRUE(session);
    (*session)->set_properties(SessionProperties{});
    ASSERT_TRUE((*session)->prepare());
    auto buffer = (*session)->create_pixel_buffer();
    ASSERT_TRUE(buffer);
    paint_quadrants(buffer->base_address(), buffer->bytes_per_row(), 1920, 960);
    ASSERT_TRUE((*session)->encode_frame(std::move(buffer), 1, true, 1));
    (*session)->complete_frames();
    (*session)->invalidate();
    const fs::path path = folder / "painted.h264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    EXPECT_TRUE(shows_quadrants(path, 1920, 960)) << "painted into the session's buffer";
  }
}

TEST(X264SessionTest, RefusesSizesItCannotEncode) {
  const SessionOutput ignore = [](std::uint64_t, int, const EncodedSample*) {};
  // Refused: zero width, an odd width or height, and a width beyond 4096 or a height beyond 2048.
  // 4096 by 2048 itself is accepted.
  for (const SessionSize size : {SessionSize{0, 960}, SessionSize{1921, 960}, SessionSize{1920, 961},
                                 SessionSize{4098, 2048}, SessionSize{4096, 2050}}) {
    auto session = x264::create_session(size, ignore);
    ASSERT_FALSE(session) << size.width << " x " << size.height;
    EXPECT_EQ(session.error(), x264::kStatusBadSize);
  }
  EXPECT_TRUE(x264::create_session({4096, 2048}, ignore));
}

// A frame is refused before prepare and accepted after it, producing one output once completed.
// After invalidate, both encoding and preparing fail and no further output arrives.
TEST(X264SessionTest, FramesAreRefusedBeforePreparationAndAfterInvalidation) {
  int outputs = 0;
  auto session = x264::create_session({64, 32}, [&](std::uint64_t, int, const EncodedSample*) { ++outputs; });
  ASSERT_TRUE(session);
  auto& s = **session;
  EXPECT_FALSE(s.encode_frame(s.create_pixel_buffer(), 1, true, 1));
  s.set_properties(SessionProperties{});
  ASSERT_TRUE(s.prepare());
  EXPECT_TRUE(s.encode_frame(s.create_pixel_buffer(), 2, true, 2));
  s.complete_frames();
  EXPECT_EQ(outputs, 1);
  s.invalidate();
  EXPECT_FALSE(s.encode_frame(s.create_pixel_buffer(), 3, false, 3));
  EXPECT_FALSE(s.prepare());
  EXPECT_EQ(outputs, 1);
}

}  // namespace
}  // namespace kyv::encoder
