/*
 * Tests for reading the game's pid file and for GameAudioCapture as the main loop drives it, one
 * pass at a time. The Capture fixture hands every collaborator in through Options: a hand-moved
 * clock, a FakeSource whose FakeSourceState records starts, stops and the last pid, a fixed
 * process Tree, and send/connected lambdas that log chunk lengths and return answers the test
 * sets. Each test sets up its state, calls make(), then advances now and calls on_pass, checking
 * starts, capturing(), what was sent and the text of audio-status.txt.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "audio_fake_source.hpp"
#include "game_audio_capture.hpp"
#include "kyv/test_support/temp_folder.hpp"

namespace kyv::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeSource;
using testing::FakeSourceState;

using kyv::test::read_file;
using kyv::test::TempFolder;
using kyv::test::write_file;

TEST(PidFile, TakesTheLeadingDecimalInteger) {
  TempFolder dir;
  const auto file = dir.path() / "game.pid";
  // Only a leading decimal number counts, after optional whitespace and one optional plus sign; a
  // minus sign, missing digits or a value above 2147483647 all give 0.
  const std::pair<std::string, int> cases[] = {
      {"4242", 4242},
      {"4242\n", 4242},
      {" \t\n 4242 and more", 4242},
      {"+17", 17},
      {"12abc", 12},
      {"-17", 0},
      {"0", 0},
      {"", 0},
      {"abc 12", 0},
      {"+ 12", 0},
      {"--12", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& [text, expected] : cases) {
    write_file(file, text);
    EXPECT_EQ(read_pid_file(file), expected) << "text: \"" << text << "\"";
  }
  EXPECT_EQ(read_pid_file(dir.path() / "missing.pid"), 0);
  EXPECT_EQ(read_pid_file(dir.path()), 0);  // a folder is not readable as text
}

// Fixed tree in which pid 500, named wine, has one child, 501 named Kyv.exe, so a pid file holding
// 500 leads the search one generation down to 501.
class Tree final : public ProcessTable {
 public:
  std::optional<std::string> name(int pid) const override {
    if (pid == 500) return "wine";
    if (pid == 501) return "Kyv.exe";
    return std::nullopt;
  }
  std::vector<int> children(int pid) const override {
    return pid == 500 ? std::vector{501} : std::vector<int>{};
  }
};

// The capture as the main loop drives it, with a hand-moved clock, a fake platform source and an
// engine that records what it is sent.
class Capture : public ::testing::Test {
 protected:
  GameAudioCapture& make() {
    GameAudioCapture::Options options;
    options.pid_file = dir.path() / "game.pid";
    // Records only each chunk's length; the return value lets a test make the engine refuse a
    // chunk.
    options.send = [this](const uint8_t*, size_t length) {
      sent.push_back(length);
      return engine_accepts;
    };
    options.connected = [this] { return connected; };
    options.source = std::make_unique<FakeSource>(state);
    options.processes = std::make_shared<Tree>();
    options.now = [this] { return now; };
    options.report = [this](const std::string& message) { reports.push_back(message); };
    // Constructing the capture already writes the first status text, which is checked before any
    // pass.
    capture = std::make_unique<GameAudioCapture>(std::move(options));
    return *capture;
  }
  std::string status() const { return read_file(dir.path() / "audio-status.txt"); }
  void push(uint32_t frames, float level) { FakeSource::push(*state.ring, frames, level, state.rate); }

  TempFolder dir;
  FakeSourceState state;
  GameAudioCapture::Clock::time_point now{};
  bool connected = true;
  bool engine_accepts = true;
  std::vector<size_t> sent;
  std::vector<std::string> reports;
  std::unique_ptr<GameAudioCapture> capture;
};

TEST_F(Capture, RetriesEveryTwoSecondsUntilTheGameAppears) {
  auto& audio = make();
  EXPECT_EQ(status(), "Waiting for game audio / macOS permission");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "audio-status.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  audio.on_pass();  // no pid file yet
  write_file(dir.path() / "game.pid", "500\n");
  // The pass at time zero counts as an attempt even without a pid file, so the next one is due at
  // 2000 ms and 1999 ms is too early.
  now += 1999ms;
  audio.on_pass();  // not due
  EXPECT_EQ(state.starts, 0);

  state.rate = 0;  // the game has no sound stream yet
  now += 1ms;
  audio.on_pass();
  EXPECT_EQ(state.starts, 1);
  EXPECT_EQ(state.last_pid, 501);  // the game found below the Wine command
  EXPECT_FALSE(audio.capturing());
  EXPECT_EQ(status(), "Waiting for game audio / macOS permission");

  state.rate = 48000;
  // A failed start also restarts the two-second wait: one second later nothing happens, and two
  // seconds later the second start succeeds.
  now += 1s;
  audio.on_pass();
  EXPECT_EQ(state.starts, 1);
  now += 1s;
  audio.on_pass();
  EXPECT_EQ(state.starts, 2);
  EXPECT_TRUE(audio.capturing());
  EXPECT_EQ(status(), "Capture active; waiting for audible game audio");

  // Once capture runs no further attempt is made.
  now += 10s;
  audio.on_pass();
  EXPECT_EQ(state.starts, 2);
}

TEST_F(Capture, NoProcessOrNoSoundServerKeepsTheFirstStatus) {
  struct Case {
    const char* what;
    std::string pid_text;
    uint32_t rate;
    int starts_after_three_attempts;
  };
  const Case cases[] = {
      {"pid file below 1", "0", 48000, 0},
      {"no game below the pid", "999", 48000, 0},
      {"the platform cannot capture", "500", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh FakeSourceState for each case keeps start counts from carrying over; make() also
    // replaces the previous capture.
    state = {};
    state.rate = c.rate;
    write_file(dir.path() / "game.pid", c.pid_text);
    auto& audio = make();
    // Three due passes two seconds apart: pid 0, and a pid with no Kyv.exe below it, never reach
    // the source, while a game that is found but has rate 0 calls start on every attempt.
    for (int attempt = 0; attempt < 3; ++attempt, now += 2s) audio.on_pass();
    EXPECT_EQ(state.starts, c.starts_after_three_attempts);
    EXPECT_FALSE(audio.capturing());
    EXPECT_EQ(status(), "Waiting for game audio / macOS permission");
  }
}

TEST_F(Capture, DrainsInTheStartingPassAndAdvancesOnlyOnAcceptedAudibleAudio) {
  write_file(dir.path() / "game.pid", "500");
  // frames_on_start puts 1024 frames into the ring the moment the source starts, so the first pass
  // has something to drain.
  state.frames_on_start = 1024;
  state.level = 0.0005f;  // silence
  connected = true;
  auto& audio = make();
  audio.on_pass();
  ASSERT_EQ(sent.size(), 1u);  // drained at once, in the pass that started capture
  EXPECT_EQ(status(), "Capture active; waiting for audible game audio");

  struct Step {
    const char* what;
    float level;
    bool connected;
    bool accepts;
    size_t sent_after;
    std::string_view status_after;
  };
  // Each pass sends one chunk unless no headset is connected. The status moves to kStatusSent only
  // when the engine accepts an audible chunk, and a refused chunk still shows up in sent.
  const Step steps[] = {
      {"silence accepted", 0.0005f, true, true, 2, kStatusCapturing},
      {"audible while no headset is connected: dropped", 0.5f, false, true, 2, kStatusCapturing},
      {"audible but refused by the engine", 0.5f, true, false, 3, kStatusCapturing},
      {"audible accepted", 0.5f, true, true, 4, kStatusSent},
      {"it never goes back", 0.0005f, true, true, 5, kStatusSent},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    connected = s.connected;
    engine_accepts = s.accepts;
    push(1024, s.level);
    audio.on_pass();
    EXPECT_EQ(sent.size(), s.sent_after);
    EXPECT_EQ(status(), s.status_after);
  }
  // The third text is written once: removing it shows no later write.
  fs::remove(dir.path() / "audio-status.txt");
  push(1024, 0.5f);
  audio.on_pass();
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_FALSE(fs::exists(dir.path() / "audio-status.txt"));
}

// The launcher shows the status and waits on it: a write that fails is reported, naming the file,
// and capture goes on.
TEST_F(Capture, AStatusThatCannotBeWrittenIsReported) {
  // A folder at the status path makes every status write fail; two reports follow, one for the
  // text written at construction and one for the text written when capture starts.
  fs::create_directory(dir.path() / "audio-status.txt");
  write_file(dir.path() / "game.pid", "500");
  auto& audio = make();
  audio.on_pass();
  EXPECT_TRUE(audio.capturing());
  const std::string prefix = "Cannot write audio status " + (dir.path() / "audio-status.txt").string() + ": ";
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], prefix + "Is a directory");
  EXPECT_EQ(reports[1], prefix + "Is a directory");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary file is left";
}

TEST_F(Capture, StopsTheSourceWhenDestroyed) {
  write_file(dir.path() / "game.pid", "500");
  make().on_pass();
  ASSERT_TRUE(capture->capturing());
  // Destroying the capture must stop the source, which the fake shows by clearing its ring
  // pointer.
  capture.reset();
  EXPECT_GE(state.stops, 1);
  EXPECT_EQ(state.ring, nullptr);
}

}  // namespace
}  // namespace kyv::audio
