// The headset microphone played through the platform's audio host into a virtual cable: a PulseAudio
// sink described "CABLE Input" whose recording side is a source described "CABLE Output", as the
// VB-CABLE preset expects. A tone sent as audio stream packets is recorded back by parec.

#include <gtest/gtest.h>

#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "audio_test_support.hpp"
#include "kyv/test_support/eventually.hpp"
#include "orvo/audio/microphone.hpp"

namespace {

using namespace orvo_audio;
using kyv::audio::testing::PulseServer;
using kyv::audio::testing::tone_power;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr double kTone = 1000;

// 10 ms packets of a mono 16-bit tone, handed out at the pace a headset sends them.
struct TonePackets {
  struct Packet {
    std::vector<std::uint8_t> bytes;
    orvo::Result<std::pair<int, std::span<const std::uint8_t>>> get() const {
      return std::pair(0, std::span<const std::uint8_t>(bytes));
    }
    bool had_packet_loss() const { return false; }
  };

  orvo::ConnectionResult<Packet> recv(std::chrono::nanoseconds) {
    kyv::test::pace_until(next);
    next += std::chrono::milliseconds(10);
    Packet packet;
    for (int i = 0; i < 480; ++i, ++frame) {
      const auto v =
          static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * kTone * frame / kRate));
      packet.bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
      packet.bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return packet;
  }

  Clock::time_point next = Clock::now();
  long frame = 0;
};

// `seconds` of 16-bit stereo recorded from the cable's recording side by parec, after the first
// quarter second; fewer when parec delivers less within ten seconds.
std::vector<std::int16_t> record(double seconds) {
  constexpr std::size_t kFrameBytes = 4;
  const auto skip = static_cast<std::size_t>(0.25 * kRate) * kFrameBytes;
  const auto wanted = skip + static_cast<std::size_t>(seconds * kRate) * kFrameBytes;
  FILE* parec = ::popen(
      "exec timeout 20 parec --raw --latency-msec=20 --device=orvo_cable_out --rate=48000 --channels=2 "
      "--format=s16le",
      "r");
  if (parec == nullptr) return {};
  std::vector<std::uint8_t> bytes(wanted);
  std::size_t got = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  pollfd fd{.fd = ::fileno(parec), .events = POLLIN, .revents = 0};
  while (got < wanted && Clock::now() < deadline) {
    if (::poll(&fd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd.fd, bytes.data() + got, wanted - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Closing our end ends parec at its next write.
  ::pclose(parec);
  if (got <= skip) return {};
  std::vector<std::int16_t> samples((got - skip) / 2);
  std::memcpy(samples.data(), bytes.data() + skip, samples.size() * 2);
  return samples;
}

TEST(MicrophoneOnVirtualCable, ToneSentByTheHeadsetIsRecordedFromTheCable) {
  PulseServer server(
      {"module-null-sink sink_name=orvo_cable_in "
       "sink_properties='device.description=\"CABLE Input\"'",
       "module-remap-source source_name=orvo_cable_out master=orvo_cable_in.monitor "
       "source_properties='device.description=\"CABLE Output\"'"});
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";

  auto pair = new_virtual_microphone_pair(
      default_audio_host(), settings::MicrophoneDevicesConfig{settings::MicrophoneDevicesConfig::VBCable{}});
  ASSERT_TRUE(pair) << pair.error().to_string();
  EXPECT_EQ(pair->first.name, "CABLE Input");
  EXPECT_EQ(pair->second.name, "CABLE Output");

  const auto silence = record(0.5);
  ASSERT_EQ(silence.size(), 48000u) << "parec recorded too little";

  std::atomic<bool> running{true};
  orvo::Result<void> played;
  std::thread microphone([&] {
    TonePackets packets;
    played = play_audio_loop([&] { return running.load(); }, pair->first, 1, kRate, 50, 10, packets);
  });
  const auto tone = record(1.0);
  running = false;
  microphone.join();
  ASSERT_TRUE(played) << played.error().to_string();

  ASSERT_EQ(tone.size(), 96000u) << "parec recorded too little";
  const double on = tone_power(tone, kRate, kTone);
  const double off = tone_power(tone, kRate, 3 * kTone);
  EXPECT_GT(on, 100 * off) << "the tone is not what the cable carries";
  EXPECT_GT(on, 1000 * tone_power(silence, kRate, kTone))
      << "the cable carried the tone before it was played";
}

}  // namespace
