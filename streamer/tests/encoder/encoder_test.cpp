/*
 * Tests the length-prefix to Annex-B conversion, then drives an Encoder whose session is a fake
 * recording into a FakeSessionLog and whose engine is a RecordingEngine. Frames are written into
 * bridge slots and sent, and the session's output is handed back by hand through log.output. Each
 * test then checks the recorded submissions, the engine calls and the bridge's encoded and dropped
 * counters. KYVVR_EYE_SIZE must be set before initialize, which reads it, and is cleared after
 * each test. The self-test part checks the pattern written into a slot and the JSON line that
 * run_self_test prints.
 */
#include "encoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder_fixtures.hpp"
#include "fake_session.hpp"
#include "recording_engine.hpp"
#include "self_test.hpp"

namespace kyv::encoder {
namespace {

using testing::EngineCall;
using testing::FakeSessionLog;
using testing::RecordingEngine;
using Bytes = std::vector<std::uint8_t>;

// ---- Annex-B conversion -----------------------------------------------------------------------

struct AnnexBCase {
  const char* name;
  Bytes input;
  std::optional<Bytes> expected;
};

TEST(AnnexBTest, ConvertsLengthPrefixedUnits) {
  // Each 4-byte big-endian length becomes the start code 0,0,0,1. In the first case the length 5
  // covers bytes 1..5 and the length 7 covers 6..12, so 20 bytes go in and 20 come out. A length
  // that runs past the end, a zero length, or a huge length yields nullopt. Fewer than four
  // remaining bytes end the input without error, so three bytes give an empty result.
  const AnnexBCase cases[] = {
      {"two units of 5 and 7 bytes",
       {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 7, 6, 7, 8, 9, 10, 11, 12},
       Bytes{0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 7, 8, 9, 10, 11, 12}},
      {"second length 100 with 7 bytes following",
       {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7},
       std::nullopt},
      {"zero length", {0, 0, 0, 0, 9}, std::nullopt},
      {"length above 2^31 on a short buffer", {0x80, 0, 0, 1, 9}, std::nullopt},
      {"three bytes hold no unit", {0, 0, 0}, Bytes{}},
      {"three trailing bytes are ignored", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0}, Bytes{0, 0, 0, 1, 0x65, 0x88}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(annex_b_from_length_prefixed(c.input), c.expected) << c.name;
  }
}

// ---- the encoder against a recording engine and a session driven by hand ---------------------

const Bytes kSps = {0x67, 0x64, 0x00, 0x20};
const Bytes kPps = {0x68, 0xEE, 0x3C};
// Two well-formed length-prefixed units, of 5 and 7 bytes, which the encoder forwards as video.
const Bytes kTwoUnits = {0, 0, 0, 5, 0x65, 2, 3, 4, 5, 0, 0, 0, 7, 0x65, 7, 8, 9, 10, 11, 12};

// A zeroed bridge with its header set, and eye size 960, so every session here is 1920 by 960.
class EncoderTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kEye = 960;

  void SetUp() override {
    ASSERT_TRUE(bridge);
    setenv("KYVVR_EYE_SIZE", "960", 1);
  }
  void TearDown() override { unsetenv("KYVVR_EYE_SIZE"); }

  // Rewrites only the slot's header for kEye and the given time. Pixels keep what they held, which
  // is zero unless painted.
  bridge::KyvSlot& frame(std::size_t slot, std::uint64_t sample_time) {
    testing::set_frame_header(bridge->slots[slot], kEye, sample_time);
    return bridge->slots[slot];
  }

  // Hands the session's output for the frame submitted as `reference` to the encoder.
  void deliver(std::uint64_t reference, const Bytes& data, std::optional<bool> not_sync, int status = 0) {
    EncodedSample sample;
    sample.data = data;
    sample.not_sync = not_sync;
    sample.parameter_sets = {kSps, kPps};
    log.output(reference, status, &sample);
  }

  // Both counters live in the bridge rather than the encoder, so tests read them the way another
  // process would.
  std::uint64_t encoded() const { return bridge::atomic(bridge->framesEncoded).load(); }
  std::uint64_t dropped() const { return bridge::atomic(bridge->framesDropped).load(); }

  testing::BridgeMemory bridge = testing::make_bridge();
  RecordingEngine engine;
  FakeSessionLog log;
  Encoder encoder{testing::fake_session_factory(log)};
};

// The session is twice the eye wide and one eye high, and gets 30 Mbit/s, 72 frames per second and
// a key frame at least every 72 frames.
TEST_F(EncoderTest, SessionGetsTheFixedParameters) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  EXPECT_EQ(log.size.width, 1920u);
  EXPECT_EQ(log.size.height, 960u);
  ASSERT_TRUE(log.properties);
  EXPECT_TRUE(log.properties->real_time);
  EXPECT_FALSE(log.properties->allow_frame_reordering);
  EXPECT_TRUE(log.properties->profile_high_auto_level);
  EXPECT_EQ(log.properties->average_bit_rate, 30'000'000);
  EXPECT_EQ(log.properties->expected_frame_rate, 72);
  EXPECT_EQ(log.properties->max_key_frame_interval, 72);
  EXPECT_TRUE(log.prepared);
}

// Traced: 10 is forced as the first frame, 20 is not, 30 is forced by the request, 40 is not, 50
// is refused and not recorded, 60 is forced because the refusal re-arms the key-frame request, and
// 70 is not. That gives six recorded submissions.
TEST_F(EncoderTest, KeyFrameOnFirstFrameOnRequestAndAfterAFailedSubmission) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  auto send_and_deliver = [&](std::uint64_t time) {
    const bool sent = encoder.send(frame(0, time));
    if (sent) deliver(time, kTwoUnits, true);
    return sent;
  };
  EXPECT_TRUE(send_and_deliver(10));
  EXPECT_TRUE(send_and_deliver(20));
  encoder.request_key_frame();  // a "connected" or "idr" event
  EXPECT_TRUE(send_and_deliver(30));
  EXPECT_TRUE(send_and_deliver(40));
  log.accept_frames = false;
  EXPECT_FALSE(send_and_deliver(50));
  // A refused submission must not leave a frame counted in flight, or the two-frame limit would
  // fill up.
  EXPECT_EQ(encoder.frames_in_flight(), 0u);
  log.accept_frames = true;
  EXPECT_TRUE(send_and_deliver(60));
  EXPECT_TRUE(send_and_deliver(70));

  std::vector<bool> forced;
  for (auto& s : log.submissions) forced.push_back(s.force_key_frame);
  EXPECT_EQ(forced, (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(dropped(), 1u) << "a refused submission is a dropped frame";
}

// The sample time is used as both the presentation time and the reference, and it comes back out
// as the engine's video timestamp.
TEST_F(EncoderTest, FrameTimesPassThroughTheSessionToTheEngine) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  ASSERT_TRUE(encoder.send(frame(1, 1'234'567'890'123)));
  ASSERT_EQ(log.submissions.size(), 1u);
  EXPECT_EQ(log.submissions[0].presentation_time_ns, 1'234'567'890'123u);
  EXPECT_EQ(log.submissions[0].reference, 1'234'567'890'123u);
  deliver(log.submissions[0].reference, kTwoUnits, false);
  ASSERT_EQ(engine.videos().size(), 1u);
  EXPECT_EQ(engine.videos()[0].timestamp_ns, 1'234'567'890'123u);
}

struct OutputCase {
  const char* name;
  int status;
  bool has_sample;
  bool data_ready;
  std::optional<bool> not_sync;
  Bytes data;
  bool expect_config;
  bool expect_video;
};

// An absent or false not_sync marks a key frame. A key frame is preceded by a config call, even
// when its own data turns out malformed. An error status, a null sample or unready data reach the
// engine with nothing at all.
TEST_F(EncoderTest, OutputOfEachKindOfDeliveredFrame) {
  const Bytes annex_b = *annex_b_from_length_prefixed(kTwoUnits);
  // The expected config is each parameter set behind its own start code: 0,0,0,1 plus SPS, then
  // 0,0,0,1 plus PPS, 15 bytes in all.
  const Bytes config = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x20, 0, 0, 0, 1, 0x68, 0xEE, 0x3C};
  const Bytes malformed = {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7};
  const OutputCase cases[] = {
      {"key frame", 0, true, true, false, kTwoUnits, true, true},
      {"sample without attachments is a key frame", 0, true, true, std::nullopt, kTwoUnits, true, true},
      {"non-key frame", 0, true, true, true, kTwoUnits, false, true},
      {"key frame with a malformed length", 0, true, true, false, malformed, true, false},
      {"non-key frame with a malformed length", 0, true, true, true, malformed, false, false},
      {"data shorter than a length field", 0, true, true, true, {0, 0, 1}, false, false},
      {"encoding error", -12345, true, true, false, kTwoUnits, false, false},
      {"no sample", 0, false, true, false, kTwoUnits, false, false},
      {"data not ready", 0, true, false, false, kTwoUnits, false, false},
  };
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = engine.calls().size();
    const std::uint64_t before = encoded();
    const std::uint64_t dropped_before = dropped();
    // The same slot and time 77 can be reused for every case only because each delivery ends that
    // frame's flight.
    ASSERT_TRUE(encoder.send(frame(0, 77)));
    ASSERT_EQ(encoder.frames_in_flight(), 1u);

    EncodedSample sample;
    sample.data_ready = c.data_ready;
    sample.data = c.data;
    sample.not_sync = c.not_sync;
    sample.parameter_sets = {kSps, kPps};
    log.output(77, c.status, c.has_sample ? &sample : nullptr);

    EXPECT_EQ(encoder.frames_in_flight(), 0u) << "every delivery ends the frame's flight";
    std::vector<EngineCall> expected;
    if (c.expect_config) expected.push_back({EngineCall::kConfig, config});
    if (c.expect_video) expected.push_back({EngineCall::kVideo, annex_b, 77, !c.not_sync.value_or(false)});
    const auto all_calls = engine.calls();
    // Only the calls made during this case are compared, since the engine keeps every call.
    const std::vector<EngineCall> calls(all_calls.begin() + calls_before, all_calls.end());
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, expected[i].kind);
      EXPECT_EQ(calls[i].bytes, expected[i].bytes);
      EXPECT_EQ(calls[i].timestamp_ns, expected[i].timestamp_ns);
      EXPECT_EQ(calls[i].key_frame, expected[i].key_frame);
    }
    EXPECT_EQ(encoded() - before, c.expect_video ? 1u : 0u);
    // Every case ends in exactly one of the two counters.
    EXPECT_EQ(dropped() - dropped_before, c.expect_video ? 0u : 1u) << "a frame without video is dropped";
  }
}

// The config holds only the parameter sets that exist: SPS alone gives 8 bytes, and with no sets
// there is no config call at all while the video still counts as a key frame.
TEST_F(EncoderTest, KeyFrameConfigTakesOnlyTheParameterSetsThatExist) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  ASSERT_TRUE(encoder.send(frame(0, 5)));
  EncodedSample sample;
  sample.data = kTwoUnits;
  sample.not_sync = false;
  sample.parameter_sets = {kSps};  // the picture parameter set cannot be had
  log.output(5, 0, &sample);
  ASSERT_TRUE(encoder.send(frame(0, 6)));
  sample.parameter_sets = {};
  log.output(6, 0, &sample);

  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].bytes, (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x20}));
  EXPECT_EQ(calls[1].kind, EngineCall::kVideo);
  EXPECT_EQ(calls[2].kind, EngineCall::kVideo) << "nothing to configure, no config call";
  EXPECT_TRUE(calls[2].key_frame);
}

// At most two frames may be in flight. A third is counted as dropped and never reaches the
// session. Delivering frame 1 frees a place, so the next send succeeds without another drop.
TEST_F(EncoderTest, ThirdFrameInFlightIsDroppedAndNotSubmitted) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  EXPECT_TRUE(encoder.send(frame(0, 1)));
  EXPECT_TRUE(encoder.send(frame(1, 2)));
  EXPECT_FALSE(encoder.send(frame(2, 3)));
  EXPECT_EQ(dropped(), 1u);
  EXPECT_EQ(log.submissions.size(), 2u);

  deliver(1, kTwoUnits, false);
  EXPECT_TRUE(encoder.send(frame(2, 4)));
  EXPECT_EQ(log.submissions.size(), 3u);
  EXPECT_EQ(dropped(), 1u);
}

// Any header field that differs from what eye size 960 implies (width, height, stride or byte
// size) makes send refuse the slot. The slot is counted as dropped and no submission is made.
TEST_F(EncoderTest, SlotOfAnotherSizeIsNotEncodedButCountedAsDropped) {
  struct Case {
    const char* name;
    void (*spoil)(bridge::KyvSlot&);
  };
  const Case cases[] = {
      {"written for eye size 1440", [](bridge::KyvSlot& s) { testing::set_frame_header(s, 1440, 9); }},
      {"width", [](bridge::KyvSlot& s) { s.width -= 2; }},
      {"height", [](bridge::KyvSlot& s) { s.height += 2; }},
      {"stride", [](bridge::KyvSlot& s) { s.stride += 64; }},
      {"byte size", [](bridge::KyvSlot& s) { s.byteSize -= 4; }},
  };
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  for (const auto& c : cases) {
    auto& slot = frame(0, 9);
    c.spoil(slot);
    EXPECT_FALSE(encoder.send(slot)) << c.name;
  }
  EXPECT_TRUE(log.submissions.empty());
  EXPECT_EQ(dropped(), std::size(cases));
  EXPECT_EQ(encoder.frames_in_flight(), 0u);
  // Refused slots never consume the initial key-frame request, so the first real submission is
  // still forced.
  EXPECT_TRUE(encoder.send(frame(0, 9))) << "the key-frame request survives refused slots";
  EXPECT_TRUE(log.submissions[0].force_key_frame);
}

// Whatever becomes of them, the frames handed to the encoder add up: encoded + dropped = handed over.
TEST_F(EncoderTest, EveryFrameHandedOverEndsEncodedOrDropped) {
  // Traced: eight frames are handed over. Frames 1 and 8 are encoded. Frames 3 (a third in
  // flight), 2 (error status), 4 (bad stride), 5 (refused by the session), 6 (no pixel buffer) and
  // 7 (output too short) are dropped, so 2 + 6 = 8.
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  std::uint64_t handed = 0;
  auto send = [&](bridge::KyvSlot& slot) {
    ++handed;
    return encoder.send(slot);
  };
  ASSERT_TRUE(send(frame(0, 1)));
  ASSERT_TRUE(send(frame(1, 2)));
  EXPECT_FALSE(send(frame(2, 3)));  // a third in flight
  deliver(1, kTwoUnits, false);
  deliver(2, kTwoUnits, true, -1);  // an encoding error
  auto& spoiled = frame(0, 4);
  spoiled.stride += 4;
  EXPECT_FALSE(send(spoiled));
  log.accept_frames = false;
  EXPECT_FALSE(send(frame(0, 5)));
  log.accept_frames = true;
  log.buffers_available = false;
  EXPECT_FALSE(send(frame(0, 6)));
  log.buffers_available = true;
  ASSERT_TRUE(send(frame(0, 7)));
  deliver(7, {0, 0, 1}, true);  // unusable output
  ASSERT_TRUE(send(frame(0, 8)));
  deliver(8, kTwoUnits, true);

  EXPECT_EQ(encoded(), 2u);
  EXPECT_EQ(encoded() + dropped(), handed);
}

TEST_F(EncoderTest, EyeSizeFromTheEnvironmentSizesTheSession) {
  struct Case {
    const char* value;  // null: unset
    std::uint32_t eye;
  };
  // Observed mapping: 1440 and an unset variable both give 1280, while 2048 and 1152 are kept.
  // Each case needs a fresh log and encoder because the eye size is read at initialize.
  for (const Case& c : {Case{"1440", 1280}, Case{"2048", 2048}, Case{"1152", 1152}, Case{nullptr, 1280}}) {
    if (c.value) {
      setenv("KYVVR_EYE_SIZE", c.value, 1);
    } else {
      unsetenv("KYVVR_EYE_SIZE");
    }
    FakeSessionLog case_log;
    Encoder case_encoder(testing::fake_session_factory(case_log));
    ASSERT_TRUE(case_encoder.initialize(engine.api(), *bridge));
    EXPECT_EQ(case_encoder.eye_size(), c.eye) << (c.value ? c.value : "unset");
    EXPECT_EQ(case_log.size.width, 2 * c.eye);
    EXPECT_EQ(case_log.size.height, c.eye);
  }
}

TEST_F(EncoderTest, PixelsAreCopiedRowByRowIntoTheSessionsBuffer) {
  // Session rows are 64 bytes longer than slot rows, so a single bulk copy would misplace every
  // row after the first. The varying byte pattern makes any shifted row fail the comparison.
  log.row_padding = 64;  // a session whose rows are longer than the slot's
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  auto& slot = frame(2, 1);
  for (std::size_t i = 0; i < slot.byteSize; ++i)
    slot.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
  ASSERT_TRUE(encoder.send(slot));
  const auto& submitted = log.submissions.at(0);
  ASSERT_EQ(submitted.bytes_per_row, slot.stride + 64);
  for (std::uint32_t row = 0; row < slot.height; ++row) {
    ASSERT_EQ(std::memcmp(submitted.pixels.data() + row * submitted.bytes_per_row,
                          slot.pixels + row * slot.stride, slot.stride),
              0)
        << "row " << row;
  }
}

// Without a pixel buffer from the session, the frame is dropped before it is submitted.
TEST_F(EncoderTest, NoPixelBufferMeansNoFrame) {
  ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));
  log.buffers_available = false;
  EXPECT_FALSE(encoder.send(frame(0, 1)));
  EXPECT_EQ(encoder.frames_in_flight(), 0u);
  EXPECT_EQ(dropped(), 1u);
}

// A failed session creation is printed to stderr with its status, and the encoder then refuses
// frames.
TEST_F(EncoderTest, SessionCreationFailureIsReported) {
  log.create_status = -12903;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(encoder.initialize(engine.api(), *bridge));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Hardware encoder failed: -12903\n");
  EXPECT_FALSE(encoder.send(frame(0, 1)));
}

// A failed prepare prints nothing. The session already created is only invalidated at teardown.
TEST_F(EncoderTest, PreparationFailureFailsQuietlyAndTheSessionIsStillTornDown) {
  log.prepare_result = false;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(encoder.initialize(engine.api(), *bridge));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(log.invalidated);
  encoder.teardown();
  EXPECT_TRUE(log.invalidated);
}

// ---- self test --------------------------------------------------------------------------------

TEST(SelfTestFrameTest, PatternAndHeaderWithoutClaimingTheSlot) {
  // For eye 1280 the frame is 2560 by 1280 with a stride of 2560 × 4 = 10240, and a sample time of
  // one second. The slot state and frame index stay zero. Each pixel is BGRA with blue = x % 256,
  // green = y % 256, red 0x40 and alpha 0xFF, so column 300, row 5 gives 44, 5.
  auto bridge = testing::make_bridge();
  auto& slot = bridge->slots[0];
  write_self_test_frame(slot, 1280);
  EXPECT_EQ(slot.width, 2560u);
  EXPECT_EQ(slot.height, 1280u);
  EXPECT_EQ(slot.stride, 10240u);
  EXPECT_EQ(slot.byteSize, 10240u * 1280u);
  EXPECT_EQ(slot.sampleTime, 1'000'000'000u);
  EXPECT_EQ(slot.slotState, 0u);
  EXPECT_EQ(slot.frameIndex, 0u);
  const std::uint8_t* pixel = slot.pixels + 5 * slot.stride + 300 * 4;
  EXPECT_EQ(Bytes(pixel, pixel + 4), (Bytes{44, 5, 0x40, 0xFF}));
  const std::uint8_t* last = slot.pixels + 1279 * slot.stride + 2559 * 4;
  EXPECT_EQ(Bytes(last, last + 4), (Bytes{2559 % 256, 1279 % 256, 0x40, 0xFF}));
}

// run_self_test prints one JSON line and succeeds only when encodedFrames is nonzero. Its single
// submission is a forced key frame whose reference is the self-test frame's one-second time.
TEST(SelfTestRunTest, LineAndResultFollowTheEncodedCount) {
  struct Case {
    const char* name;
    bool session_delivers;
    bool expect_success;
    const char* line;
  };
  const Case cases[] = {
      {"frame encoded", true, true,
       "{\"hardwareEncoder\":false,\"encodedFrames\":1,\"bridgeBytes\":100663800}\n"},
      {"session accepts and delivers nothing", false, false,
       "{\"hardwareEncoder\":false,\"encodedFrames\":0,\"bridgeBytes\":100663800}\n"},
  };
  setenv("KYVVR_EYE_SIZE", "960", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = testing::make_bridge();
    RecordingEngine engine;
    FakeSessionLog log;
    EncodedSample sample;
    sample.data = kTwoUnits;
    // With deliver_on_submit set, the fake outputs the sample as soon as a frame is submitted.
    // Without it nothing arrives and the count stays 0.
    if (c.session_delivers) log.deliver_on_submit = sample;
    Encoder encoder(testing::fake_session_factory(log));
    ASSERT_TRUE(encoder.initialize(engine.api(), *bridge));

    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream collects the output in memory. text and size are only final after fclose.
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(run_self_test(encoder, *bridge, false, out), c.expect_success);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), c.line);
    std::free(text);
    ASSERT_EQ(log.submissions.size(), 1u);
    EXPECT_TRUE(log.submissions[0].force_key_frame);
    EXPECT_EQ(log.submissions[0].reference, 1'000'000'000u);
  }
  unsetenv("KYVVR_EYE_SIZE");
}

}  // namespace
}  // namespace kyv::encoder
