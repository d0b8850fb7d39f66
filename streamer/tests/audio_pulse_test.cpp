#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "audio_test_support.hpp"
#include "game_audio_tap.hpp"
#include "kyv/test_support/eventually.hpp"
#include "pulse_audio_capture.hpp"

namespace kyv::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two programs play different tones into one private sound server; capture on one of them must
// hold its tone alone.
class PulseCapture : public ::testing::Test {
 protected:
  static constexpr double kGameTone = 1000;
  static constexpr double kOtherTone = 1500;

  void SetUp() override { ASSERT_TRUE(server.start()) << "pulseaudio did not start"; }

  // At the sink's own rate, so the idle sink does not switch its rate to the first player's.
  std::unique_ptr<testing::ChildProcess> play(double frequency) {
    const auto file = server.folder() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    testing::write_tone_wav(file, frequency, 20, 44100);
    return std::make_unique<testing::ChildProcess>(std::vector<std::string>{"paplay", file.string()});
  }

  // Tries to start capture on `pid` for a few seconds, while the player sets up its stream.
  bool start(GameAudioTap& tap, int pid) {
    return kyv::test::eventually([&] { return tap.start(pid); }, 5s, 100ms);
  }

  // Drains until `frames` output frames have arrived or 10 s have passed. A player that writes far
  // ahead (paplay buffers 2 s) reaches the monitor only as the server plays it.
  std::vector<int16_t> collect(GameAudioTap& tap, size_t frames) {
    std::vector<int16_t> out;
    kyv::test::eventually(
        [&] {
          tap.drain([&](std::span<const uint8_t> bytes, bool) {
            const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
            out.insert(out.end(), samples, samples + bytes.size() / 2);
          });
          return out.size() >= 2 * frames;
        },
        10s, 2ms);
    return out;
  }

  testing::PulseServer server;
};

TEST_F(PulseCapture, HoldsTheChosenProcessSoundAlone) {
  const auto game = play(kGameTone);
  const auto other = play(kOtherTone);
  GameAudioTap tap(std::make_unique<PulseAudioCapture>());
  ASSERT_TRUE(start(tap, game->pid()));
  EXPECT_EQ(tap.sample_rate(), 44100u);  // the sink's rate, converted to 48 kHz on the way out

  const auto audio = collect(tap, 72000);
  ASSERT_GE(audio.size() / 2, 72000u);
  const auto settled = std::span<const int16_t>(audio).subspan(2 * 24000);
  const double game_power = testing::tone_power(settled, 48000, kGameTone);
  const double other_power = testing::tone_power(settled, 48000, kOtherTone);
  EXPECT_GT(game_power, 0.001);
  EXPECT_GT(game_power, 100 * other_power);  // mixed in, they would be equal
  EXPECT_TRUE(is_audible(settled));

  // Once stopped nothing more reaches the ring, while the game's sound goes on: a second capture of
  // the same stream receives a quarter of a second of it meanwhile.
  tap.stop();
  const uint32_t write_index = tap.ring().write_index();
  GameAudioTap witness(std::make_unique<PulseAudioCapture>());
  ASSERT_TRUE(start(witness, game->pid()));
  EXPECT_GE(collect(witness, 12000).size() / 2, 12000u);
  EXPECT_EQ(tap.ring().write_index(), write_index);
}

TEST_F(PulseCapture, FailsQuietlyWithoutASoundStreamOrServer) {
  PulseAudioCapture capture(500ms);
  AudioRing ring;
  // A process without a sound stream: this test process.
  EXPECT_EQ(capture.start(::getpid(), ring), 0u);

  const std::string saved = ::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + (server.folder() / "absent").string()).c_str(), 1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.start(::getpid(), ring), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  capture.stop();
}

}  // namespace
}  // namespace kyv::audio
