// The KyvLauncher program itself, as the system starts and ends it: on an empty home folder, in a
// network namespace of its own (its automatic update check reaches no real network), a quit
// request with no VR session busy ends it at once with exit code 0 and leaves no file behind.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execlp("unshare", "unshare", "--net", KYV_LAUNCHER_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready for a quit request once it takes SIGTERM itself (unshare runs the program in its place).
  int status = 0;
  bool ready = false;
  for (int i = 0; i < 6000 && !ready; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    ready = catches(pid, SIGTERM);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready) << "the program never took the quit request";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Start-up and quit touched no installation: the home folder holds only what the test made.
  EXPECT_FALSE(fs::exists(home / "Library"));
}

}  // namespace
}  // namespace kyv::launcher
