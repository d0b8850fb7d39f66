/*
 * Tests the microphone path that turns audio stream packets into played samples. It checks how the
 * batch and average sizes in frames are derived from the settings, how 16-bit little-endian bytes
 * become floats, and how SampleReceiver fills a SampleBuffer shared under a mutex. The receiver
 * collects frames until more than average plus a batch have arrived, fades playback in, cuts
 * overflow back to the average with a cross-fade, and restarts collection after a packet loss or
 * an underrun. Each of these steps is checked through the log lines it writes. play_audio_loop is
 * then driven by a scripted receiver against a NullAudioHost output.
 */
#include "orvo/audio/microphone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvo/audio/null_host.hpp"

namespace {

using namespace orvo_audio;
using orvo::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::FloatNear;
using ::testing::IsEmpty;

// 48 kHz mono with batches of 10 ms and 50 ms of average buffering: B = 480, A = 2400.
constexpr std::size_t B = 480;
// 48000 Hz × 50 ms / 1000 = 2400 frames of average buffering.
constexpr std::size_t A = 2400;

// A payload of `frames` mono samples of one 16-bit value.
std::vector<std::uint8_t> payload(std::size_t frames, std::int16_t value) {
  // Each sample is written low byte first, so 1000 becomes 0xe8 then 0x03.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  }
  return bytes;
}

// Full scale is 32768, so -32768 maps to exactly -1.0 and 32767 to just under 1.0.
float as_float(std::int16_t value) {
  return static_cast<float>(value) / 32768.0f;
}

TEST(MicrophoneBuffering, FramesFromTheSettings) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t average_ms, batch_ms;
    std::optional<MicrophoneBuffering> expected;
  };
  // Frames are rate × milliseconds / 1000 with the remainder dropped, so 44100 Hz × 3 ms gives 132
  // and 44100 × 25 gives 1102. Any input that yields a batch of zero frames is an error: a rate of
  // 0, 0 ms, or 100 Hz × 9 ms.
  const std::vector<Case> cases = {
      {48000, 50, 10, MicrophoneBuffering{480, 2400}},
      {44100, 25, 3, MicrophoneBuffering{132, 1102}},  // integer division after the product
      {16000, 5, 20, MicrophoneBuffering{320, 320}},   // an average below one batch is one batch
      {0, 50, 10, std::nullopt},                       // a headset that reports no rate
      {48000, 50, 0, std::nullopt},                    // batches of no frames cannot be played
      {100, 50, 9, std::nullopt},                      // 0.9 frames per batch
  };
  for (const auto& c : cases) {
    const auto counts = microphone_buffering(c.rate, c.average_ms, c.batch_ms);
    ASSERT_EQ(counts.has_value(), c.expected.has_value()) << c.rate << " " << c.batch_ms;
    if (!counts) continue;
    EXPECT_EQ(counts->batch_frames, c.expected->batch_frames);
    EXPECT_EQ(counts->average_frames, c.expected->average_frames);
  }
  // The error names the batch size, the rate and the batch length.
  EXPECT_EQ(microphone_buffering(48000, 50, 0).error().to_string(),
            "Microphone batch of 0 frames (sample rate 48000 Hz, batch 0 ms)");
}

TEST(MicrophoneSamples, LittleEndianSixteenBitOverFullScale) {
  std::vector<float> out;
  // 0x00 0x80 is -32768 and 0xff 0x7f is 32767. The trailing odd byte is not a whole sample and is
  // dropped.
  append_samples(std::vector<std::uint8_t>{0x00, 0x80, 0xff, 0x7f, 0x01}, out);
  EXPECT_THAT(out, ElementsAre(-1.0f, 32767.0f / 32768.0f));
  // A second call appends after the earlier samples instead of replacing them.
  append_samples(std::vector<std::uint8_t>{0x01, 0x00}, out);
  EXPECT_THAT(out, ElementsAre(-1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f));
}

class SampleReceiverTest : public ::testing::Test {
 protected:
  // Drains log lines left by earlier tests, so each test sees only its own.
  void SetUp() override { LogCapture::get().take(); }

  std::vector<float> buffered() {
    std::lock_guard lock(buffer->mutex);
    return {buffer->samples.begin(), buffer->samples.end()};
  }
  void set_buffered(std::size_t frames, float value) {
    std::lock_guard lock(buffer->mutex);
    buffer->samples.assign(frames, value);
  }
  // Feeds packets of 480 frames until playback has recovered (more than A + B frames collected).
  void start_playing(std::int16_t value) {
    // Seven packets give 3360 frames, which is more than the 2880 of A + B.
    for (int i = 0; i < 7; ++i) receiver.receive(payload(B, value), false);
  }

  std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
  // One channel with B = 480 and A = 2400, writing into the buffer the test inspects.
  SampleReceiver receiver{buffer, 1, MicrophoneBuffering{B, A}};
};

TEST_F(SampleReceiverTest, PlaybackStartsOnceMoreThanAverageAndABatchCollectedWithAFadeIn) {
  // Six packets of 480 give 2880 frames; these stay in the receiver's recovery store and the
  // shared buffer stays empty.
  for (int i = 0; i < 6; ++i) receiver.receive(payload(B, 1000), false);
  EXPECT_THAT(buffered(), IsEmpty()) << "2880 frames are not more than A + B";
  EXPECT_EQ(receiver.recovery_frames(), 2880u);
  EXPECT_THAT(LogCapture::get().take_messages(), IsEmpty());

  receiver.receive(payload(B, 1000), false);
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), 3360u);
  EXPECT_EQ(receiver.recovery_frames(), 0u);
  // The first batch ramps linearly from silence: at frame 240 the sample is half of
  // as_float(1000).
  for (std::size_t f : {0u, 1u, 240u, 479u})
    EXPECT_FLOAT_EQ(samples[f], as_float(1000) * static_cast<float>(f) / 480.0f) << f;
  EXPECT_FLOAT_EQ(samples[480], as_float(1000));
  EXPECT_FLOAT_EQ(samples[3359], as_float(1000));
  const auto logged = LogCapture::get().take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "Audio recovered");
  EXPECT_EQ(logged[0].target, "orvo_audio");
  EXPECT_EQ(logged[0].level, orvo::log::Level::Info);
}

TEST_F(SampleReceiverTest, SteadyPacketsAreAppendedUnchangedWithoutLogs) {
  // A buffer already holding the average is not collecting, so the packets go straight onto its
  // end.
  set_buffered(A, 0.5f);
  for (int i = 0; i < 5; ++i) receiver.receive(payload(B, 2000), false);
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), A + 5 * B);  // 4800: below 2A + B
  EXPECT_FLOAT_EQ(samples[A - 1], 0.5f);
  EXPECT_FLOAT_EQ(samples[A], as_float(2000));
  EXPECT_FLOAT_EQ(samples.back(), as_float(2000));
  EXPECT_THAT(LogCapture::get().take_messages(), IsEmpty());
}

TEST_F(SampleReceiverTest, OverflowCutsBackToAverageWithACrossFade) {
  // 5279 frames plus one gives exactly 2A + B = 5280, which is still allowed.
  set_buffered(2 * A + B - 1, 1.0f);
  receiver.receive(payload(1, 0), false);
  EXPECT_EQ(buffered().size(), 2 * A + B) << "more than 5280 frames overflow, 5280 do not";
  // 5290 is more than 5280, so the buffer is cut to its newest 2400 frames and the size before the
  // cut is logged.
  receiver.receive(payload(10, 0), false);  // 5290 frames; the last 11 are silence

  const auto samples = buffered();
  ASSERT_EQ(samples.size(), A);
  // The kept frames are ones at first (the silent ten are at the end); the oldest removed frames
  // are ones too, so the blend stays at one; the end is untouched silence.
  EXPECT_FLOAT_EQ(samples[0], 1.0f);
  EXPECT_FLOAT_EQ(samples[A - 1], 0.0f);
  EXPECT_THAT(LogCapture::get().take_messages(), ElementsAre("Audio buffer overflow! size: 5290"));
}

TEST_F(SampleReceiverTest, OverflowBlendsFromTheRemovedOldestIntoTheKept) {
  {
    std::lock_guard lock(buffer->mutex);
    // After the 10-frame packet the newest 2400 frames are all silence, while the 480 oldest,
    // which are removed, are ones.
    buffer->samples.assign(2 * A + B, 0.0f);
    for (std::size_t f = 0; f < B; ++f) buffer->samples[f] = 1.0f;  // the oldest batch: ones
  }
  receiver.receive(payload(10, 0), false);
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), A);
  // kept (0) x f/B + removed (1) x (1 - f/B)
  for (std::size_t f : {0u, 1u, 240u, 479u})
    EXPECT_FLOAT_EQ(samples[f], 1.0f - static_cast<float>(f) / 480.0f) << f;
  EXPECT_FLOAT_EQ(samples[480], 0.0f);
}

TEST_F(SampleReceiverTest, LossKeepsTheOldestBatchAndCollectsAgain) {
  // Playback must be running first, so the loss ends playback rather than a collection phase.
  start_playing(1000);
  LogCapture::get().take();
  {
    std::lock_guard lock(buffer->mutex);
    buffer->samples.resize(1000);
    buffer->samples[0] = 0.25f;
  }
  // A lost packet trims the buffer to its oldest batch and puts the packet into a new collection.
  receiver.receive(payload(B, 3000), true);
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), B) << "the oldest 480 of 1000 frames stay";
  EXPECT_FLOAT_EQ(samples[0], 0.25f);
  EXPECT_EQ(receiver.recovery_frames(), B) << "the lossy packet waits in the recovery buffer";
  EXPECT_THAT(LogCapture::get().take_messages(), ElementsAre("Audio packet loss!"));

  // The kept batch not taken yet: the next packet is appended to it.
  receiver.receive(payload(B, 4000), false);
  EXPECT_EQ(buffered().size(), 2 * B);
  EXPECT_FLOAT_EQ(buffered()[B], as_float(4000));
}

TEST_F(SampleReceiverTest, LossWithABigPacketCrossFadesFromTheKeptBatch) {
  set_buffered(1000, 0.5f);
  // 2881 frames alone exceed A + B = 2880, so playback resumes with this one packet, and both loss
  // and recovery are logged.
  receiver.receive(payload(A + B + 1, 8192), true);  // alone more than A + B frames
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), A + B + 1) << "the kept batch is blended in, not kept in front";
  const float v = as_float(8192);
  for (std::size_t f : {0u, 1u, 240u, 479u}) {
    const float t = static_cast<float>(f) / 480.0f;
    // At frame 240 t is 0.5, so the sample is the mean of 0.25 (as_float of 8192) and the kept
    // 0.5.
    EXPECT_FLOAT_EQ(samples[f], v * t + 0.5f * (1.0f - t)) << f;
  }
  EXPECT_FLOAT_EQ(samples[B], v);
  EXPECT_THAT(LogCapture::get().take_messages(), ElementsAre("Audio packet loss!", "Audio recovered"));
}

TEST_F(SampleReceiverTest, LossWithLessThanABatchBufferedClearsItWithoutCrossFade) {
  set_buffered(B - 1, 0.5f);
  // Only 479 frames are left, so there is no whole batch to cross-fade from: the buffer is cleared
  // and the packet fades in from silence.
  receiver.receive(payload(A + B + 1, 8192), true);
  const auto samples = buffered();
  ASSERT_EQ(samples.size(), A + B + 1);
  const float v = as_float(8192);
  EXPECT_FLOAT_EQ(samples[0], 0.0f);
  EXPECT_FLOAT_EQ(samples[240], v * 0.5f);
  EXPECT_FLOAT_EQ(samples[B], v);
}

TEST_F(SampleReceiverTest, UnderrunCollectsWhatIsLeftBeforeTheNewPackets) {
  // Fewer than B frames means underrun. The 479 left and the 480 new frames, 959 in total, are
  // collected and the buffer is emptied.
  set_buffered(B - 1, 0.5f);  // the source left less than a batch
  receiver.receive(payload(B, 1000), false);
  EXPECT_THAT(buffered(), IsEmpty());
  EXPECT_EQ(receiver.recovery_frames(), 2 * B - 1);
}

TEST(SampleReceiverChannels, FramesCountEveryChannel) {
  auto buffer = std::make_shared<SampleBuffer>();
  // Stereo with batches of 2 frames and an average of 4. Counts are in frames, and each frame is
  // two samples.
  SampleReceiver receiver(buffer, 2, MicrophoneBuffering{2, 4});
  // Stereo: 6 frames collected are not more than A + B = 6; the seventh starts playback.
  receiver.receive(payload(12, 100), false);
  EXPECT_EQ(receiver.recovery_frames(), 6u);
  // Two more samples make frame 7, so 14 samples are played.
  receiver.receive(payload(2, 100), false);
  std::lock_guard lock(buffer->mutex);
  ASSERT_EQ(buffer->samples.size(), 14u);
  // Both channels of frame 1 faded in by 1/2.
  EXPECT_FLOAT_EQ(buffer->samples[2], as_float(100) * 0.5f);
  EXPECT_FLOAT_EQ(buffer->samples[3], as_float(100) * 0.5f);
}

// The audio stream's receiver as the stream socket gives it: a scripted series of packets.
struct EmptyHeader {};
struct FakePacket {
  std::vector<std::uint8_t> bytes;
  bool loss = false;
  bool broken = false;
  // Returns a header with the payload bytes, or fails as a packet too short to parse.
  orvo::Result<std::pair<EmptyHeader, std::span<const std::uint8_t>>> get() const {
    if (broken) return orvo::fail("packet too short");
    return std::pair(EmptyHeader{}, std::span<const std::uint8_t>(bytes));
  }
  bool had_packet_loss() const { return loss; }
};

struct FakeReceiver {
  std::deque<orvo::ConnectionResult<FakePacket>> script;
  int calls = 0;
  // Checks that the loop waits 500 ms per receive. With the script used up, it answers try_again,
  // as a time-out would.
  orvo::ConnectionResult<FakePacket> recv(std::chrono::nanoseconds timeout) {
    EXPECT_EQ(timeout, std::chrono::milliseconds(500));
    ++calls;
    if (script.empty()) return orvo::try_again<FakePacket>();
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
};

class PlayAudioLoopTest : public ::testing::Test {
 protected:
  // Position 0 has only an input channel and cannot play; position 1 is the stereo sink.
  std::shared_ptr<NullAudioHost> host = std::make_shared<NullAudioHost>(
      std::vector<DeviceInfo>{{.name = "Mic in", .output_channels = 0, .input_channels = 1},
                              {.name = "CABLE Input", .output_channels = 2, .input_channels = 0}});
  AudioDevice sink{.host = host, .index = 1, .name = "CABLE Input"};
};

TEST_F(PlayAudioLoopTest, PlaysWhatArrivesUntilTheTestTurnsFalse) {
  FakeReceiver receiver;
  for (int i = 0; i < 7; ++i) receiver.script.push_back(FakePacket{payload(B, 16384)});
  receiver.script.push_back(orvo::try_again<FakePacket>());
  std::vector<float> played;
  int passes = 0;
  // Called before each receive: passes 0 to 7 allow the eight scripted receives, and pass 8 reads
  // what the output would play and stops the loop.
  const auto is_running = [&] {
    if (passes++ == 8) {
      // Everything was received; the output plays the buffer as its device would.
      played = host->pull(2 * B);
      return false;
    }
    return true;
  };
  // One channel, 48 kHz, 50 ms average and 10 ms batches, the same sizes as B and A above.
  const auto result = play_audio_loop(is_running, sink, 1, 48000, 50, 10, receiver);
  ASSERT_TRUE(result) << result.error().to_string();
  // The try_again answer does not end the loop; only the running test does.
  EXPECT_EQ(receiver.calls, 8);
  ASSERT_EQ(played.size(), 2 * B);
  EXPECT_FLOAT_EQ(played[0], 0.0f);
  // 16384 is 0.5 of full scale, so the fade-in gives 0.25 half-way through the first batch.
  EXPECT_FLOAT_EQ(played[240], 0.25f);  // half-way through the fade-in of 0.5
  EXPECT_FLOAT_EQ(played[B], 0.5f);
  EXPECT_FALSE(host->playing()) << "leaving the loop stops playback";
}

TEST_F(PlayAudioLoopTest, EndOfTheStreamEndsPlaybackAsSuccess) {
  // A packet whose payload cannot be read and a connection error both end the stream as a success.
  for (bool broken_payload : {false, true}) {
    FakeReceiver receiver;
    receiver.script.push_back(FakePacket{payload(B, 1)});
    if (broken_payload)
      receiver.script.push_back(FakePacket{.bytes = {}, .loss = false, .broken = true});
    else
      receiver.script.push_back(std::unexpected(orvo::ConnectionError::Other(orvo::Error("socket closed"))));
    receiver.script.push_back(FakePacket{payload(B, 1)});
    const auto result = play_audio_loop([] { return true; }, sink, 1, 48000, 50, 10, receiver);
    EXPECT_TRUE(result);
    // The third scripted packet is never received.
    EXPECT_EQ(receiver.calls, 2) << "nothing is received after the failure";
    EXPECT_FALSE(host->playing());
  }
}

TEST_F(PlayAudioLoopTest, OutputThatCannotOpenIsTheError) {
  FakeReceiver receiver;
  AudioDevice input_only{.host = host, .index = 0, .name = "Mic in"};
  auto result = play_audio_loop([] { return true; }, input_only, 1, 48000, 50, 10, receiver);
  ASSERT_FALSE(result);
  // A device without output channels is refused, with its name in the error.
  EXPECT_EQ(result.error().to_string(), "Audio device \"Mic in\" has no output");

  host->fail_play("device busy");
  result = play_audio_loop([] { return true; }, sink, 1, 48000, 50, 10, receiver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "device busy");

  host->fail_play(std::nullopt);
  // The settings are checked before anything is received, so the receiver is never called.
  result = play_audio_loop([] { return true; }, sink, 1, 0, 50, 10, receiver);
  ASSERT_FALSE(result) << "a sample rate of 0 gives batches of no frames";
  result = play_audio_loop([] { return true; }, sink, 0, 48000, 50, 10, receiver);
  ASSERT_FALSE(result) << "no channels";
  EXPECT_EQ(receiver.calls, 0);
}

}  // namespace
