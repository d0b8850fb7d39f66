/*
 * Tests the loopback check and the LoopbackTest driver against a bridge held in ordinary heap
 * memory. write_frame paints a slot as the runtime would, and then either check_loopback_frame or
 * LoopbackTest::frame_step reads it. A CountingSink records which frame indices reach the encoder.
 * Standard error is captured to compare failure messages, and finish() writes its line into a
 * temporary file that is read back. The expected pattern is blue over red for even frames and red
 * over blue for odd ones, with the right eye's top band matching the left.
 */
#include "loopback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kyv::streamer {
namespace {

using bridge::KyvBridge;
using bridge::KyvSlot;
using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

// Bytes are in blue, green, red, alpha order, so kBlue sets the first byte to 255 and kRed the
// third.
constexpr Pixel kBlue{255, 0, 0, 255};
constexpr Pixel kRed{0, 0, 255, 255};
// kGrey matches neither pattern colour, so it can spoil one band without looking like the other
// parity.
constexpr Pixel kGrey{40, 40, 40, 255};
// Small frames keep the tests fast; the rule is the same for every eye size.
constexpr std::uint32_t kEye = 16;

// The bridge comes from calloc, so it must be released with free and not delete.
struct FreeBridge {
  void operator()(KyvBridge* bridge) const { std::free(bridge); }
};

// A zeroed bridge in memory (calloc leaves the 100 MB of slots untouched until written).
std::unique_ptr<KyvBridge, FreeBridge> make_bridge() {
  // Zero-filled memory stands in for a freshly created bridge, and initialise_header then writes
  // its header fields over the zeros.
  auto* bridge = static_cast<KyvBridge*>(std::calloc(1, sizeof(KyvBridge)));
  bridge::initialise_header(*bridge);
  return std::unique_ptr<KyvBridge, FreeBridge>(bridge);
}

// Describes one frame to paint: the index and sample time that go into the slot header, and the
// colours of its three bands.
struct FrameSpec {
  std::uint64_t index;
  std::uint64_t sample_time;
  Pixel top;
  Pixel bottom;
  Pixel right_top;  // top band of the right eye (normally equal to `top`)
};

// An even index gives blue on top and red below, and an odd one swaps them. For example, index 3
// gives top kRed, bottom kBlue, right_top kRed and loopback_sample_time(3).
FrameSpec good_frame(std::uint64_t index) {
  const bool even = index % 2 == 0;
  return {index, loopback_sample_time(index), even ? kBlue : kRed, even ? kRed : kBlue, even ? kBlue : kRed};
}

// Writes a frame as the runtime would: pixels, header, then the ready state.
void write_frame(KyvSlot& slot, const FrameSpec& frame, std::uint32_t eye = kEye) {
  // set_slot_shape fills stride, width, height and byte size for the eye size passed, so a call
  // with kEye * 2 writes a header and pixels that agree with each other at 32.
  slot.frameIndex = frame.index;
  slot.sampleTime = frame.sample_time;
  bridge::set_slot_shape(slot, eye);
  // Both eyes sit side by side in 2 * eye columns and eye rows. With kEye 16, rows 0 to 7 form the
  // top band and columns 16 to 31 are the right eye.
  for (std::uint32_t row = 0; row < eye; ++row) {
    for (std::uint32_t column = 0; column < 2 * eye; ++column) {
      const bool upper = row < eye / 2;
      const Pixel& p = upper ? (column >= eye ? frame.right_top : frame.top) : frame.bottom;
      // The offset uses slot.stride rather than width * 4, so it follows whatever row pitch
      // set_slot_shape chose.
      std::memcpy(slot.pixels + row * slot.stride + column * 4, p.data(), 4);
    }
  }
  // The ready state is set last, after the header and all pixels, in the order the runtime
  // publishes a frame.
  slot.slotState = bridge::kSlotReady;
}

// Each case breaks only the parity, the orientation, the right eye or the sample time, which shows
// that the timestamp check and the pixel check are judged independently.
TEST(LoopbackCheckTest, ProbesAndTimestampFollowTheFrameIndex) {
  struct Case {
    const char* name;
    FrameSpec frame;
    bool timestamp_ok;
    bool pixels_ok;
  };
  const Case cases[] = {
      {"even frame", good_frame(2), true, true},
      {"odd frame", good_frame(3), true, true},
      {"odd frame with even colours", {3, loopback_sample_time(3), kBlue, kRed, kBlue}, true, false},
      {"upside down", {2, loopback_sample_time(2), kRed, kBlue, kRed}, true, false},
      {"right eye without the pattern", {2, loopback_sample_time(2), kBlue, kRed, kGrey}, true, false},
      {"sample time of the frame before", {4, 1'300'000'000, kBlue, kRed, kBlue}, false, true},
      {"both wrong", {5, 0, kBlue, kRed, kBlue}, false, false},
  };
  // One slot is reused for every case; write_frame rewrites the header and every pixel of the eye
  // size, so nothing leaks from one case into the next.
  auto bridge = make_bridge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_frame(bridge->slots[0], c.frame);
    const LoopbackCheck check = check_loopback_frame(bridge->slots[0], kEye);
    EXPECT_EQ(check.timestamp_matches, c.timestamp_ok);
    EXPECT_EQ(check.pixels_match, c.pixels_ok);
  }
}

// The header is written by another process; a bad one must fail the frame, never steer the probe
// reads outside the slot.
TEST(LoopbackCheckTest, HeaderThatDoesNotFitTheEyeSizeFailsWithoutReadingProbes) {
  struct Case {
    const char* name;
    void (*spoil)(KyvSlot&);
  };
  // Each spoil changes a single header field after a good frame is written, so that field is the
  // only thing wrong.
  const Case cases[] = {
      {"huge stride", [](KyvSlot& s) { s.stride = 0xFFFFFFF0u; }},
      {"stride of another eye size", [](KyvSlot& s) { s.stride = 8 * 2048; }},
      {"height", [](KyvSlot& s) { s.height = 0xFFFFFFFFu; }},
      {"width", [](KyvSlot& s) { s.width = kEye; }},
      {"byte size", [](KyvSlot& s) { s.byteSize += 4; }},
  };
  auto bridge = make_bridge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good frame is rewritten before every spoil, which undoes the damage from the previous
    // case.
    write_frame(bridge->slots[0], good_frame(2));
    c.spoil(bridge->slots[0]);
    EXPECT_FALSE(check_loopback_frame(bridge->slots[0], kEye).pixels_match);
  }
  // A whole frame of another eye size is refused as well.
  write_frame(bridge->slots[0], good_frame(2), kEye * 2);
  // Here the header and pixels agree, but they describe a frame twice as large as the eye size the
  // check is asked for, so the check must still refuse it.
  EXPECT_FALSE(check_loopback_frame(bridge->slots[0], kEye).pixels_match);
}

// Records the index of each submitted frame and ignores key-frame requests.
class CountingSink : public FrameSink {
 public:
  void submit(const KyvSlot& slot) override { submitted.push_back(slot.frameIndex); }
  void request_key_frame() override {}
  std::vector<std::uint64_t> submitted;
};

class LoopbackTestTest : public ::testing::Test {
 protected:
  std::unique_ptr<KyvBridge, FreeBridge> bridge = make_bridge();
  CountingSink sink;
  // bridge and sink are declared before test, so they are constructed first and the references
  // test holds are already live.
  LoopbackTest test{*bridge, sink, kEye, LoopbackTest::Clock::now() + kLoopbackDuration};

  // Runs one frame step with `frame` in slot 1 and returns what it wrote on standard error.
  std::string step_with(const FrameSpec& frame) {
    // Slot 1 is used here, while the failure test uses slot 0, so frame_step has to find the ready
    // slot wherever it is.
    write_frame(bridge->slots[1], frame);
    ::testing::internal::CaptureStderr();
    test.frame_step();
    return ::testing::internal::GetCapturedStderr();
  }

  // finish() with its line captured.
  std::pair<int, std::string> finish() {
    // finish() writes its line to the stream it is given. The temporary file catches that line,
    // the captured standard error is discarded, and rewind lets fgets read the file from the
    // start.
    std::FILE* out = std::tmpfile();
    ::testing::internal::CaptureStderr();
    const int code = test.finish(out);
    ::testing::internal::GetCapturedStderr();
    std::rewind(out);
    // The buffer is zero-filled, so an empty file gives an empty string, which the second finish()
    // call relies on.
    char line[256] = {};
    std::fgets(line, sizeof line, out);
    std::fclose(out);
    return {code, line};
  }
};

TEST_F(LoopbackTestTest, GoodFramesAreCountedEncodedAndFreed) {
  // Empty standard error means both checks passed for the frame.
  EXPECT_EQ(step_with(good_frame(1)), "");
  EXPECT_EQ(step_with(good_frame(2)), "");
  EXPECT_EQ(sink.submitted, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(test.pixel_validated(), 2u);
  EXPECT_EQ(bridge->slots[1].slotState, bridge::kSlotFree);
  EXPECT_FALSE(test.failed());

  // The sink never touches the bridge counters, so the written and encoded counts are set by hand.
  bridge->framesWritten = 2;
  bridge->framesEncoded = 2;
  EXPECT_EQ(finish(),
            std::make_pair(0, std::string("{\"loopback\":true,\"framesWritten\":2,\"encodedFrames\":2,"
                                          "\"pixelValidated\":2}\n")));
  // The line is printed once, whichever way the loop ends.
  EXPECT_EQ(finish(), std::make_pair(0, std::string()));
}

TEST_F(LoopbackTestTest, FailedChecksEndTheRunWithTheirCode) {
  struct Case {
    const char* name;
    FrameSpec frame;
    const char* message;
    int code;
    bool counted;
  };
  // With both checks failing, the timestamp message comes first and the pixel code is returned.
  // Only the timestamp-only case counts as pixel-validated, because its pixels match.
  const Case cases[] = {
      {"wrong parity",
       {3, loopback_sample_time(3), kBlue, kRed, kBlue},
       "Stereo pixel orientation/channel test failed\n",
       kExitPixelTest,
       false},
      {"wrong sample time",
       {4, 1'300'000'000, kBlue, kRed, kBlue},
       "Video timestamp does not match rendered tracking sample\n",
       kExitTimestampTest,
       true},
      {"both",
       {5, 7, kBlue, kRed, kBlue},
       "Video timestamp does not match rendered tracking sample\n"
       "Stereo pixel orientation/channel test failed\n",
       kExitPixelTest,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own bridge, sink and LoopbackTest, so failure state from one case cannot
    // carry into the next.
    auto bridge = make_bridge();
    CountingSink sink;
    LoopbackTest test(*bridge, sink, kEye, LoopbackTest::Clock::now() + kLoopbackDuration);
    write_frame(bridge->slots[0], c.frame);
    ::testing::internal::CaptureStderr();
    test.frame_step();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(test.failed());
    EXPECT_TRUE(sink.submitted.empty());  // a failing frame is never encoded
    EXPECT_EQ(test.pixel_validated(), c.counted ? 1u : 0u);
    // A failing frame still frees its slot.
    EXPECT_EQ(bridge->slots[0].slotState, bridge::kSlotFree);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(test.finish(out), c.code);
    std::fclose(out);
  }
}

TEST_F(LoopbackTestTest, RepeatedFrameIsDroppedWithoutCheck) {
  step_with(good_frame(2));
  // The same index again, this time with broken pixels: not looked at, counted as dropped.
  EXPECT_EQ(step_with({2, loopback_sample_time(2), kRed, kRed, kRed}), "");
  EXPECT_EQ(bridge->framesDropped, 1u);
  EXPECT_FALSE(test.failed());
  EXPECT_EQ(sink.submitted.size(), 1u);
}

TEST_F(LoopbackTestTest, RunThatSawNoFrameDoesNotPass) {
  // Even a run that fails still prints its line, with all counts at zero.
  EXPECT_EQ(finish(), std::make_pair(kExitLoopbackNothingEncoded,
                                     std::string("{\"loopback\":true,\"framesWritten\":0,\"encodedFrames\":0,"
                                                 "\"pixelValidated\":0}\n")));
}

TEST_F(LoopbackTestTest, ValidatedFramesThatNeverGotEncodedDoNotPass) {
  step_with(good_frame(1));
  // One frame passed the checks, but framesEncoded stays 0, so the run still fails.
  bridge->framesWritten = 1;
  EXPECT_EQ(finish().first, kExitLoopbackNothingEncoded);
}

TEST_F(LoopbackTestTest, RunEndsOnceTheRuntimeDetachesAfterEncodedFrames) {
  struct Case {
    std::uint64_t encoded;
    std::uint32_t attached;
    bool ends;
  };
  // Only the last case ends the run: at least one encoded frame and a runtime that is no longer
  // attached.
  for (const Case& c : {Case{0, 0, false}, Case{0, 1, false}, Case{1, 1, false}, Case{1, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "encoded " << c.encoded << " attached " << c.attached);
    bridge->framesEncoded = c.encoded;
    bridge->runtimeAttached = c.attached;
    EXPECT_EQ(test.finished_by_runtime(), c.ends);
  }
}

TEST(LoopbackStartTest, HeadsetIsPresentFromTheStartAndTheDeadlineIsAMinuteAway) {
  auto bridge = make_bridge();
  // Only the head pose, at index 0, is made valid; index 1 stays as calloc left it.
  LoopbackTest::mark_headset_present(*bridge);
  EXPECT_EQ(bridge->connected, 1u);
  EXPECT_EQ(bridge->devicePoses[0].valid, 1u);
  EXPECT_EQ(bridge->devicePoses[1].valid, 0u);

  CountingSink sink;
  const auto start = LoopbackTest::Clock::now();
  LoopbackTest test(*bridge, sink, kEye, start + kLoopbackDuration);
  EXPECT_FALSE(test.deadline_passed(start + std::chrono::seconds(59)));
  // The deadline counts as passed from exactly 60 seconds after the start, while 59 seconds is
  // still short of it.
  EXPECT_TRUE(test.deadline_passed(start + std::chrono::seconds(60)));
}

}  // namespace
}  // namespace kyv::streamer
