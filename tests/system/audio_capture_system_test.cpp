// Game audio end to end: a Windows program under Wine plays the game's tone into a private
// PulseAudio server while another program plays a different tone; kyv-streamer, given the Wine
// command's pid, must hand the fake engine 48 kHz 16-bit stereo holding the game's tone alone.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_support.hpp"
#include "kyv/bridge_file.hpp"
#include "kyv/test_support/eventually.hpp"
#include "loopback_support.hpp"
#include "sample_converter.hpp"

namespace kyv::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kGameTone = 1000;
constexpr double kOtherTone = 1500;
const std::string kWaiting = "Waiting for game audio / macOS permission";
const std::string kCapturing = "Capture active; waiting for audible game audio";
const std::string kSent = "Game audio sent to Quest (playback test pending)";

fs::path find_tone_player() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(KYV_WINDOWS_BUILD_DIR, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "kyv_tone_player.exe") return it->path();
  }
  return {};
}

// The distinct texts audio-status.txt takes, in order, as read by polling it.
class StatusWatch {
 public:
  explicit StatusWatch(fs::path file) : file_(std::move(file)) {}
  void poll() {
    if (!fs::exists(file_)) return;
    const std::string text = read_file(file_);
    if (texts_.empty() || texts_.back() != text) texts_.push_back(text);
  }
  // Polls until the file reads `text`, for up to `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    return kyv::test::eventually(
        [&] {
          poll();
          return !texts_.empty() && texts_.back() == text;
        },
        limit);
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  fs::path file_;
  std::vector<std::string> texts_;
};

void write_pid(const fs::path& file, pid_t pid) {
  const fs::path temp = file.string() + ".new";
  std::ofstream(temp) << pid << "\n";
  fs::rename(temp, file);
}

// The sound the engine received, in 20 ms blocks: whole periods of both tones, so that neither
// leaks into the measure of the other. On a busy machine Wine's output runs dry now and then and the
// server plays silence in the game's stream for the while; those silences are the game's sound as
// played, reach the engine as they are, and the tone resumes after each at another phase. So the
// tones are measured block by block over the audible blocks: measured over one long span, the
// pieces' phases would cancel and the tone would seem weak.
struct ReceivedTones {
  std::size_t audible_blocks = 0;
  double game_power = 0;  // mean over the audible blocks
  double other_power = 0;
};

ReceivedTones received_tones(std::span<const int16_t> samples) {
  constexpr std::size_t kBlock = 2 * 960;
  ReceivedTones tones;
  for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
    const auto block = samples.subspan(at, kBlock);
    if (!audio::is_audible(block)) continue;
    ++tones.audible_blocks;
    tones.game_power += audio::testing::tone_power(block, 48000, kGameTone);
    tones.other_power += audio::testing::tone_power(block, 48000, kOtherTone);
  }
  if (tones.audible_blocks > 0) {
    tones.game_power /= static_cast<double>(tones.audible_blocks);
    tones.other_power /= static_cast<double>(tones.audible_blocks);
  }
  return tones;
}

std::vector<int16_t> received_samples(const fs::path& record) {
  const std::string pcm = read_file(record.string() + ".pcm");
  std::vector<int16_t> samples(pcm.size() / 4 * 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(int16_t));
  return samples;
}

std::vector<std::string> record_lines(const fs::path& record, const std::string& call) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(record));
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"call\":\"" + call + "\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(GameAudio, TheGameToneAloneReachesTheEngineAfterTheServerAppears) {
  ASSERT_STRNE(KYV_STREAMER, "") << "kyv-streamer is not built";
  ASSERT_STRNE(KYV_FAKE_ENGINE, "") << "the fake engine is not built";
  const fs::path tone_player = find_tone_player();
  ASSERT_FALSE(tone_player.empty()) << "kyv_tone_player.exe missing in " << KYV_WINDOWS_BUILD_DIR;

  // From here on this process and its children look for the sound server in a private folder,
  // where none runs yet.
  audio::testing::PulseServer server;
  TempFolder work("kyv-audio");
  const fs::path run = work.path() / "run";
  fs::create_directories(run / "native");
  const fs::path pid_file = run / "game.pid";
  const fs::path record = run / "engine.jsonl";
  const fs::path script = run / "engine.script";
  std::ofstream(script) << "{\"event\":\"connected\"}\n";

  StatusWatch status(run / "audio-status.txt");

  // A native stand-in with the game's process name: found, but with no sound server to capture from.
  fs::copy_file("/bin/sleep", run / "native" / "Kyv.exe");
  ChildProcess stand_in({(run / "native" / "Kyv.exe").string(), "600"}, {}, run / "stand-in");
  write_pid(pid_file, stand_in.pid());

  ChildProcess streamer(
      {KYV_STREAMER, KYV_FAKE_ENGINE, (run / "session").string(), (run / "bridge").string(), "wifi",
       "--audio-pid-file", pid_file.string()},
      {"KYV_FAKE_ENGINE_SCRIPT=" + script.string(), "KYV_FAKE_ENGINE_RECORD=" + record.string()},
      run / "streamer");
  auto describe = [&] {
    return "--- streamer stdout\n" + streamer.out() + "--- streamer stderr\n" + streamer.err();
  };
  ASSERT_TRUE(status.wait_for(kWaiting, 20s)) << describe();

  // No server for as long as a Wine prefix takes to boot (about 10 s): the streamer keeps running
  // its loop and retrying, and the status stays at its first text.
  VirtualDisplay display(work.path());  // the prefix helper boots with a display; audio needs none
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  WinePrefix prefix(display.name(), fs::path(KYV_WINDOWS_BUILD_DIR) / "kyv_test_game.exe");
  ASSERT_TRUE(prefix.ready()) << prefix.boot_log();
  status.poll();
  EXPECT_TRUE(streamer.running()) << describe();
  EXPECT_EQ(status.texts(), std::vector<std::string>{kWaiting});
  EXPECT_TRUE(record_lines(record, "audio").empty());

  // Video flows meanwhile: a frame published as the runtime does is encoded and handed on.
  auto mapped = bridge::BridgeFile::open((run / "bridge").string());
  ASSERT_TRUE(mapped.has_value());
  bridge::KyvBridge& b = mapped->bridge();
  ASSERT_TRUE(publish_frame(b, 2560, 1280, 1, 1'000'000'000).has_value());
  kyv::test::eventually([&] { return !record_lines(record, "video").empty(); }, 5s);
  EXPECT_EQ(record_lines(record, "video").size(), 1u) << describe();

  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  const fs::path other_wav = run / "other.wav";
  audio::testing::write_tone_wav(other_wav, kOtherTone, 30, 44100);  // the sink's rate: it keeps it
  ChildProcess other({"paplay", other_wav.string()}, {}, run / "other");
  fs::copy_file(tone_player, run / "Kyv.exe");
  auto wine_env = prefix.environment();
  // Four seconds of silence first: capture starts and sends it, and the status waits for sound.
  ChildProcess game({"wine", (run / "Kyv.exe").string(), std::to_string(kGameTone), "6", "4"}, wine_env,
                    run / "game");
  ASSERT_TRUE(game.started());
  write_pid(pid_file, game.pid());

  auto describe_all = [&] {
    std::string texts;
    for (const auto& text : status.texts()) texts += "\"" + text + "\"\n";
    return describe() + "--- game\n" + game.out() + game.err() + "--- status texts\n" + texts;
  };
  EXPECT_TRUE(status.wait_for(kSent, 30s)) << describe_all();
  // Two seconds of sound reach the engine; on a busy machine the capture may lag the game by
  // seconds, and the game's stream has silences of its own, so this waits on the sound the engine
  // received, not on the clock.
  EXPECT_TRUE(kyv::test::eventually(
      [&] { return received_tones(received_samples(record)).audible_blocks >= 100; }, 60s))
      << "two seconds of sound did not reach the engine\n"
      << describe_all();
  ::kill(streamer.pid(), SIGTERM);
  EXPECT_EQ(streamer.wait(30s), 0) << describe();
  EXPECT_EQ(status.texts(), (std::vector<std::string>{kWaiting, kCapturing, kSent})) << describe_all();
  EXPECT_TRUE(std::regex_search(streamer.err(), std::regex("Game-only Core Audio tap started at 44100 Hz\n")))
      << describe();

  // The engine was told to enable audio before it was initialised.
  const std::string calls = read_file(record);
  const auto enable = calls.find("\"call\":\"enable_audio\"");
  ASSERT_NE(enable, std::string::npos);
  EXPECT_LT(enable, calls.find("\"call\":\"init\""));
  // The main loop kept polling the engine all along.
  const auto stops = record_lines(record, "stop");
  ASSERT_EQ(stops.size(), 1u);
  std::smatch polls;
  ASSERT_TRUE(std::regex_search(stops[0], polls, std::regex("\"empty_polls\":([0-9]+)")));
  EXPECT_GT(std::stoull(polls[1]), 1000u);

  // Every chunk: whole 16-bit stereo frames, within the engine's limit.
  const auto chunks = record_lines(record, "audio");
  ASSERT_FALSE(chunks.empty());
  for (const auto& chunk : chunks) {
    std::smatch length;
    ASSERT_TRUE(std::regex_search(chunk, length, std::regex("\"length\":([0-9]+)"))) << chunk;
    const auto bytes = std::stoull(length[1]);
    EXPECT_TRUE(bytes > 0 && bytes % 4 == 0 && bytes <= 19200) << chunk;
  }
  const std::string pcm = read_file(record.string() + ".pcm");
  ASSERT_EQ(pcm.size() % 4, 0u);
  const std::vector<int16_t> samples = received_samples(record);
  ASSERT_GE(samples.size() / 2, 4 * 48000u) << "less than four seconds of audio\n" << describe_all();
  // It began with the game's silence; what sounded after it was the game's tone alone.
  EXPECT_FALSE(audio::is_audible(std::span<const int16_t>(samples).first(2 * 4800))) << describe_all();
  const ReceivedTones tones = received_tones(samples);
  EXPECT_GT(tones.game_power, 0.001);
  EXPECT_GT(tones.game_power, 100 * tones.other_power);  // mixed in, they would be equal
}

}  // namespace
}  // namespace kyv::system_test
