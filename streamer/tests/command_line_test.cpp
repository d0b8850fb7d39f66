/*
 * Checks that parse_command_line reads four fixed positional arguments (engine library, session
 * folder, bridge file, transport) followed by optional flags, and that fewer than four give no
 * result. Each table case appends its extra arguments and compares the mode, audio pid file and
 * wired flag, while the three path fields must always come through unchanged.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyv::streamer {
namespace {

TEST(CommandLine, ModesOptionsAndTransport) {
  struct Case {
    std::vector<const char*> extra;  // after the four fixed arguments
    const char* transport;
    Mode mode;
    std::optional<std::string> pid_file;
    bool wired;
  };
  // The table pins these rules: only lower-case "usb" sets wired, so "USB" does not.
  // "--audio-pid-file" without a following path leaves no pid file. Unknown flags and stray
  // trailing words are ignored. When both test flags are given, "--self-test" wins.
  const Case cases[] = {
      {{}, "wifi", Mode::kNormal, std::nullopt, false},
      {{}, "usb", Mode::kNormal, std::nullopt, true},
      {{}, "USB", Mode::kNormal, std::nullopt, false},
      {{"--prepare-only"}, "usb", Mode::kPrepareOnly, std::nullopt, true},
      {{"--self-test"}, "wifi", Mode::kSelfTest, std::nullopt, false},
      {{"--loopback-test"}, "wifi", Mode::kLoopbackTest, std::nullopt, false},
      {{"--audio-pid-file", "/run/game.pid"}, "wifi", Mode::kNormal, "/run/game.pid", false},
      {{"--audio-pid-file"}, "wifi", Mode::kNormal, std::nullopt, false},  // path missing
      {{"--bogus", "x"}, "wifi", Mode::kNormal, std::nullopt, false},
      {{"--self-test", "--loopback-test"}, "wifi", Mode::kSelfTest, std::nullopt, false},
      {{"--audio-pid-file", "a.pid", "extra"}, "wifi", Mode::kNormal, "a.pid", false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"lib.so", "session", "run/bridge.bin", c.transport};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto line = parse_command_line(args);
    ASSERT_TRUE(line.has_value());
    // The failure label is the first extra argument, or the transport when a case has none.
    const std::string what = args.size() > 4 ? args[4] : c.transport;
    EXPECT_EQ(line->mode, c.mode) << what;
    EXPECT_EQ(line->audio_pid_file, c.pid_file) << what;
    EXPECT_EQ(line->wired, c.wired) << what;
    EXPECT_EQ(line->engine_library, "lib.so");
    EXPECT_EQ(line->session_folder, "session");
    EXPECT_EQ(line->bridge_file, "run/bridge.bin");
  }
}

TEST(CommandLine, FewerThanFourArgumentsIsAUsageError) {
  const std::vector<const char*> three = {"lib.so", "session", "bridge.bin"};
  EXPECT_FALSE(parse_command_line(three).has_value());
  EXPECT_FALSE(parse_command_line({}).has_value());
  // Pins the usage text's length, so any edit to kUsage must update this count.
  EXPECT_EQ(std::string(kUsage).size(), 131u);
}

}  // namespace
}  // namespace kyv::streamer
