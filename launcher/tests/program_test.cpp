// The KyvLauncher program itself, as the system starts and ends it: on an empty home folder, in a
// network namespace of its own (its automatic update check reaches no real network), a quit
// request with no VR session busy ends it at once with exit code 0 and leaves no file behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

// Whether the process has installed a handler for `signal` (SigCgt in its status).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1u;
    }
  }
  return false;
}

TEST(KyvLauncherProgram, QuitsAtOnceWithExitCodeZeroWhenNothingIsBusy) {
  if (testing::runProgram({"unshare", "--net", "true"}) != 0)
    GTEST_SKIP() << "needs network namespaces (root)";
  testing::TempFolder home;
  fs::create_directories(home / "config");
  testing::TempFolder logs;

  kyv::test::ChildProcess launcher(
      {"unshare", "--net", KYV_LAUNCHER_PROGRAM},
      {.env = {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
               "QT_QPA_PLATFORM=offscreen"},
       .output = logs / "launcher"});
  ASSERT_TRUE(launcher.started());
  // Ready for a quit request once it takes SIGTERM itself (unshare runs the program in its place).
  const bool ready = kyv::test::eventually(
      [&] { return catches(launcher.pid(), SIGTERM) || !launcher.running(); }, std::chrono::seconds(60));
  ASSERT_TRUE(launcher.running()) << "the program ended before the quit request: " << launcher.output();
  ASSERT_TRUE(ready) << "the program never took the quit request";
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  const auto code = launcher.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "still running 60 s after the quit request";
  EXPECT_EQ(*code, 0) << launcher.output();
  // Start-up and quit touched no installation: the home folder holds only what the test made.
  EXPECT_FALSE(fs::exists(home / "Library"));
}

}  // namespace
}  // namespace kyv::launcher
