#include "orvo/common/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvo::run_process;

TEST(RunProcess, ExitCodesAndBothOutputs) {
  struct Case {
    std::string script;
    std::optional<int> exit_code;
    int signal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, 0, "out\n", "err\n"},
      {"printf partial; exit 3", 3, 0, "partial", ""},
      {"kill -TERM $$", std::nullopt, 15, "", ""},
      // Standard input is closed: a reader sees its end at once.
      {"cat; echo read-nothing", 0, 0, "read-nothing\n", ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args{"-c", c.script};
    auto result = run_process("/bin/sh", args, 10s);
    ASSERT_TRUE(result) << c.script << ": " << result.error().detailed();
    EXPECT_EQ(result->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result->signal, c.signal) << c.script;
    EXPECT_EQ(result->success(), c.exit_code == 0) << c.script;
    EXPECT_EQ(result->standard_output, c.out) << c.script;
    EXPECT_EQ(result->standard_error, c.err) << c.script;
  }
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  const std::vector<std::string> args{"%s|", "two words", "x; rm -rf /", "$(id)", "'\"", ""};
  auto result = run_process("/usr/bin/printf", args, 10s);
  ASSERT_TRUE(result) << result.error().detailed();
  EXPECT_EQ(result->standard_output, "two words|x; rm -rf /|$(id)|'\"||");
}

TEST(RunProcess, LargeOutputOnBothStreams) {
  // More than a pipe holds on each stream, so neither may wait for the other.
  const std::vector<std::string> args{"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"};
  auto result = run_process("/bin/sh", args, 10s);
  ASSERT_TRUE(result) << result.error().detailed();
  EXPECT_EQ(result->standard_output.size(), 300000u);
  EXPECT_EQ(result->standard_error.size(), 200000u);
}

TEST(RunProcess, MissingProgramIsTheSystemsError) {
  auto result = run_process("/nonexistent/adb", {}, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory");
}

TEST(RunProcess, ProgramPastItsDeadlineIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> args{"-c", "echo started; exec sleep 30"};
  auto result = run_process("/bin/sh", args, 300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "sh did not finish within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(RunProcess, ChildrenLeftRunningDoNotHoldTheCaller) {
  // A daemon started by the program (as adb starts its server) may keep the output pipes open.
  const std::vector<std::string> args{"-c", "sleep 20 & echo parent-done"};
  const auto start = std::chrono::steady_clock::now();
  auto result = run_process("/bin/sh", args, 15s);
  ASSERT_TRUE(result) << result.error().detailed();
  EXPECT_EQ(result->standard_output, "parent-done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

}  // namespace
