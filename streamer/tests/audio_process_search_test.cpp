/*
 * Tests find_kyv_process, which searches from a pid down through child processes for one named
 * exactly Kyv.exe. FakeTable answers name and children from a fixed map, and chain builds a
 * six-process line for the depth cases. RealProcesses forks a real launcher and a game child, each
 * renamed with prctl, and checks SystemProcessTable and the search against the live system.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "process_search.hpp"

namespace kyv::audio {
namespace {

struct Process {
  std::optional<std::string> name;
  std::vector<int> children;
};

class FakeTable final : public ProcessTable {
 public:
  explicit FakeTable(std::map<int, Process> processes) : processes_(std::move(processes)) {}
  std::optional<std::string> name(int pid) const override {
    const auto it = processes_.find(pid);
    // An unknown pid gives no name and no children, as an ended process would.
    return it == processes_.end() ? std::nullopt : it->second.name;
  }
  std::vector<int> children(int pid) const override {
    const auto it = processes_.find(pid);
    return it == processes_.end() ? std::vector<int>{} : it->second.children;
  }

 private:
  std::map<int, Process> processes_;
};

// A chain 100 -> 101 -> ... -> 105 of Wine-like processes, with `name` at `generation` below 100.
std::map<int, Process> chain(int generation, const std::string& name) {
  std::map<int, Process> processes;
  for (int g = 0; g <= 5; ++g) {
    processes[100 + g] = {g == generation ? name : "wine-preloader",
                          g < 5 ? std::vector{101 + g} : std::vector<int>{}};
  }
  return processes;
}

TEST(ProcessSearch, FindsTheGameByExactNameDownToFourGenerations) {
  struct Case {
    const char* what;
    std::map<int, Process> processes;
    int start;
    int expected;
  };
  std::map<int, Process> wide{{1, {"wine", {}}}};
  // 70 children with Kyv.exe at index 64, the 65th child, one past the 64 that are searched.
  for (int i = 0; i < 70; ++i) {
    wide[1].children.push_back(1000 + i);
    wide[1000 + i] = {i == 64 ? "Kyv.exe" : "conhost.exe", {}};
  }
  // Depth counts from the start pid, so generation 4 is found and 5 is not. Matching is exact and
  // case-sensitive, and the search is depth first, so pid 4 under 2 wins over pid 3 listed later.
  const Case cases[] = {
      {"the pid file's own process", chain(0, "Kyv.exe"), 100, 100},
      {"grandchild of the Wine command", chain(2, "Kyv.exe"), 100, 102},
      {"four generations below", chain(4, "Kyv.exe"), 100, 104},
      {"five generations below", chain(5, "Kyv.exe"), 100, 0},
      {"other letter case", chain(1, "kyv.exe"), 100, 0},
      {"name only begins with it", chain(1, "Kyv.exe2"), 100, 0},
      {"name is a prefix of it", chain(1, "Kyv.ex"), 100, 0},
      {"pid zero", chain(0, "Kyv.exe"), 0, 0},
      {"negative pid", chain(0, "Kyv.exe"), -100, 0},
      {"unknown pid", chain(0, "Kyv.exe"), 7, 0},
      {"depth first in listing order",
       {{1, {"wine", {2, 3}}}, {2, {"a", {4}}}, {3, {"Kyv.exe", {}}}, {4, {"Kyv.exe", {}}}},
       1,
       4},
      {"unreadable name still searches children", {{1, {std::nullopt, {2}}}, {2, {"Kyv.exe", {}}}}, 1, 2},
      {"invalid child ids are skipped", {{1, {"wine", {0, -3, 2}}}, {2, {"Kyv.exe", {}}}}, 1, 2},
      {"only the first 64 children are searched", wide, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_kyv_process(FakeTable(c.processes), c.start), c.expected) << c.what;
  }
}

// Real processes: this test process starts a "launcher" child whose own child takes the game's
// name, as Wine's loader does for the Windows program it runs.
class RealProcesses : public ::testing::Test {
 protected:
  pid_t spawn_launcher(const char* game_name) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t launcher = ::fork();
    // The launcher child forks the game process. The game names itself, asks to be killed when the
    // launcher dies, signals readiness on the pipe and waits; the launcher waits too.
    if (launcher == 0) {
      ::prctl(PR_SET_NAME, "wine-launcher");
      if (::fork() == 0) {
        ::prctl(PR_SET_NAME, game_name);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
      }
      ::pause();
      ::_exit(0);
    }
    char byte;
    // Blocks until the grandchild has taken its name, so the tests never look at it before prctl
    // has run.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    launcher_ = launcher;
    return launcher;
  }
  // Killing the launcher also kills the game through PR_SET_PDEATHSIG; waitpid reaps the launcher.
  void TearDown() override {
    if (launcher_ > 0) {
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
  }
  pid_t launcher_ = -1;
};

TEST_F(RealProcesses, FindsTheGameUnderItsLauncher) {
  const pid_t launcher = spawn_launcher("Kyv.exe");
  SystemProcessTable table;
  EXPECT_EQ(table.name(launcher), "wine-launcher");
  const auto children = table.children(launcher);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(table.name(children[0]), "Kyv.exe");
  EXPECT_EQ(find_kyv_process(table, launcher), children[0]);
  // Starting from this test process also works: the game is two generations below it, under the
  // launcher.
  EXPECT_EQ(find_kyv_process(table, ::getpid()), children[0]);
}

TEST_F(RealProcesses, IgnoresALookAlikeAndEndedProcesses) {
  const pid_t launcher = spawn_launcher("Kyv.exe2");
  SystemProcessTable table;
  EXPECT_EQ(find_kyv_process(table, launcher), 0);
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  launcher_ = -1;
  // Once the launcher is reaped, its pid has no name.
  EXPECT_EQ(table.name(launcher), std::nullopt);
  EXPECT_EQ(find_kyv_process(table, launcher), 0);
}

}  // namespace
}  // namespace kyv::audio
