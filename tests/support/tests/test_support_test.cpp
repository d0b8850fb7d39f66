// The test-support library: what every test program relies on to fail when it should and to leave
// nothing behind.

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "kyv/test_support/case_table.hpp"
#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/golden.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "kyv/test_support/wine_desktop.hpp"

namespace kyv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A living process (a zombie counts as ended), read from /proc.
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.size() > after_name + 2 && stat[after_name + 2] != 'Z';
}

TEST(TempFolder, IsPrivateAndGoesWithEverythingInIt) {
  fs::path kept;
  {
    TempFolder folder("kyv-support-test");
    kept = folder.path();
    EXPECT_TRUE(kept.filename().string().starts_with("kyv-support-test-"));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    write_file(folder / "a" / "b" / "c.txt", "text");
    EXPECT_EQ(read_file(folder / "a" / "b" / "c.txt"), "text");
    // A folder the test made read-only, to see a write fail (a plain user cannot empty it as it is).
    write_file(folder / "locked" / "d.txt", "text");
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ChildProcess, ExitCodeEnvironmentAndBothStreams) {
  TempFolder folder;
  ChildProcess child({"sh", "-c", "echo \"$KYV_SUPPORT_TEST\"; echo problem >&2; exit 3"},
                     {"KYV_SUPPORT_TEST=given"}, folder / "sh");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(30s), 3);
  EXPECT_EQ(child.out(), "given\n");
  EXPECT_EQ(child.err(), "problem\n");
  EXPECT_EQ(child.output(), "given\nproblem\n");
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, AProgramThatCannotRunEndsWith127) {
  EXPECT_EQ(run_to_end({"kyv-no-such-program"}, {}, 30s), 127);
}

// The wait blocks on the process: it gives up at its limit, and a signal's end reads 128 + number.
TEST(ChildProcess, AWaitEndsAtItsLimitAndStopEndsTheProgram) {
  ChildProcess child({"sleep", "300"});
  EXPECT_EQ(child.wait(50ms), std::nullopt);
  EXPECT_TRUE(child.running());
  child.stop();
  EXPECT_EQ(child.wait(0ms), 128 + SIGTERM);
}

// What the program started ends with it, also when the program itself ended first.
TEST(ChildProcess, StopEndsWhatTheProgramLeftBehind) {
  TempFolder folder;
  ChildProcess child({"sh", "-c", "sleep 300 & echo $!"}, {}, folder / "sh");
  ASSERT_EQ(child.wait(30s), 0);
  const pid_t left = std::stoi(child.out());
  ASSERT_TRUE(alive(left));
  child.stop();
  EXPECT_TRUE(eventually([&] { return !alive(left); }, 10s)) << "pid " << left << " still runs";
}

TEST(ChildProcess, WaitForOutputGivesUpOnceTheProgramHasEnded) {
  TempFolder folder;
  ChildProcess child({"sh", "-c", "echo first; exit 0"}, {}, folder / "sh");
  EXPECT_TRUE(child.wait_for_output("first", 30s));
  // Without the limit the program's end is the answer: this returns long before its 300 s.
  EXPECT_FALSE(child.wait_for_output("never", 300s));
}

// A look at the output reads the files one after the other while the program runs on, so the
// program may write its line and end between a look's reading and its asking whether the program has
// ended: the look must not take that end for an end without the line. Here the program waits at a
// gate once its standard error (a megabyte) is written, and a thread that watches the folder lets it
// through as soon as a look has read the standard output: the program writes its line and ends while
// that look still reads the standard error.
TEST(ChildProcess, WaitForOutputTakesNoEndForAnEndWithoutTheLine) {
  TempFolder folder;
  const fs::path output = folder / "program";
  // On a loaded machine the program may not get to its end before the look is over: a second round
  // is a second chance.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path gate = folder / ("gate " + std::to_string(round));
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Open for reading too, so that neither side blocks in its open and the gate holds "go" until
    // the program reads it.
    const int gate_fd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const int watched = ::inotify_add_watch(watch, folder.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    ASSERT_GE(watched, 0);
    // Ends once the test removes the watch, which reads as IN_IGNORED.
    std::jthread opener([&] {
      bool err_written = false;
      alignas(inotify_event) char events[4096];
      pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
      while (::poll(&ready, 1, 60'000) > 0) {
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->mask & IN_IGNORED) return;
          const std::string_view name = event->len > 0 ? event->name : "";
          if (name == "program.written") err_written = true;
          if (err_written && name == "program.out" && (event->mask & IN_CLOSE_NOWRITE)) {
            (void)!::write(gate_fd, "go\n", 3);
            err_written = false;
          }
        }
      }
    });
    ChildProcess child(
        {"sh", "-c", "head -c 1000000 /dev/zero >&2; : > \"$0.written\"; read line < \"$1\"; echo ready",
         output.string(), gate.string()},
        {.output = output});
    EXPECT_TRUE(child.wait_for_output("ready", 60s)) << "standard output: " << child.out();
    EXPECT_EQ(child.wait(60s), 0);
    ::inotify_rm_watch(watch, watched);
    opener.join();
    ::close(watch);
    ::close(gate_fd);
  }
}

// Programs started in turn on one output path: each start empties the files before it returns, so
// neither a reading nor a wait ever takes what the program before wrote for the new one's. The second
// program prints only once the test opens its gate.
TEST(ChildProcess, AReusedOutputPathHoldsOnlyTheNewProgramsOutput) {
  TempFolder folder;
  const fs::path gate = folder / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run_to_end({"sh", "-c", "echo ready"}, {.output = folder / "program"}, 30s), 0);
    ChildProcess late({"sh", "-c", "read line < \"$0\"; echo ready", gate.string()},
                      {.output = folder / "program"});
    EXPECT_EQ(late.out(), "");
    EXPECT_FALSE(late.wait_for_output("ready", 0ms));
    std::ofstream(gate) << "go\n";
    EXPECT_TRUE(late.wait_for_output("ready", 30s)) << late.output();
    EXPECT_EQ(late.wait(30s), 0);
  }
}

TEST(Eventually, HoldsOnceAnotherThreadSaysSoAndGivesUpAtTheLimit) {
  std::atomic<int> counter = 0;
  std::jthread raise([&] {
    for (int i = 0; i < 3; ++i) ++counter;
  });
  EXPECT_TRUE(eventually([&] { return counter == 3; }, 30s));
  EXPECT_FALSE(eventually([] { return false; }, 20ms));
}

TEST(Golden, AMissingFileOrADifferenceFailsAndAnUpdateRewrites) {
  TempFolder folder;
  const fs::path file = folder / "golden.txt";
  EXPECT_NONFATAL_FAILURE(expect_golden(file, "text"), "missing golden file");
  write_file(file, "text\n");
  expect_golden(file, "text");
  EXPECT_NONFATAL_FAILURE(expect_golden(file, "other"), "golden file");
  EXPECT_EQ(golden_text(file, "other"), "text");

  ::setenv("KYV_UPDATE_GOLDEN", "1", 1);
  expect_golden(file, "other");
  ::unsetenv("KYV_UPDATE_GOLDEN");
  EXPECT_EQ(read_file(file), "other\n");
}

TEST(ChangeTable, EachRowStartsFromTheValidInputAndAFailureNamesItsRow) {
  using Case = ChangeCase<std::string, std::size_t>;
  const std::vector<Case> cases = {
      {"unchanged", [](std::string&) {}, 5},
      {"one more", [](std::string& s) { s += "!"; }, 6},
      {"again from the valid input", [](std::string& s) { s += "?"; }, 6},
  };
  check_changes(std::string("valid"), cases, [](const std::string& s) { return s.size(); });
  const std::vector<Case> wrong = {{"the wrong row", [](std::string&) {}, 4}};
  EXPECT_NONFATAL_FAILURE(
      check_changes(std::string("valid"), wrong, [](const std::string& s) { return s.size(); }),
      "the wrong row");
}

// A Wine prefix's desktop as WineDesktop meets it, with stand-ins: a `wineserver` that records each
// wait for its end, and a holder that records each start and holds from the `holds_from`-th start on
// (earlier ones end without a window, as a Wine that gave up on a slow desktop does). From its
// `server_fails_from`-th wait on (0: never) the wait fails, as one that cannot reach the prefix does.
struct DesktopStandIns {
  TempFolder folder;
  fs::path calls = folder / "calls";

  explicit DesktopStandIns(int holds_from, int server_fails_from = 0) {
    std::string server = "#!/bin/sh\necho \"server $*\" >> '" + calls.string() + "'\n";
    if (server_fails_from > 0)
      server += "[ $(grep -c server '" + calls.string() + "') -lt " + std::to_string(server_fails_from) +
                " ] || exit 1\n";
    write_file(folder / "bin/wineserver", server);
    fs::permissions(folder / "bin/wineserver", fs::perms(0755));
    write_file(folder / "holder", "echo start >> '" + calls.string() + "'\n" + "[ $(grep -c start '" +
                                      calls.string() + "') -ge " + std::to_string(holds_from) +
                                      " ] || exit 3\n" + "echo $$ > '" + (folder / "holder.pid").string() +
                                      "'\necho holding\nexec sleep 300\n");
  }
  WineDesktop desktop() const {
    return WineDesktop({{"sh", (folder / "holder").string()}, "holding"},
                       {"PATH=" + (folder / "bin").string() + ":" + ::getenv("PATH")}, folder.path());
  }
};

TEST(WineDesktop, AHolderThatFailedIsStartedAgainOnceThePrefixsServerHasEnded) {
  const DesktopStandIns stand_ins(3);
  WineDesktop desktop = stand_ins.desktop();
  ASSERT_TRUE(desktop.hold(60s)) << desktop.log();
  EXPECT_TRUE(desktop.held());
  EXPECT_EQ(desktop.starts(), 3);
  EXPECT_EQ(read_file(stand_ins.calls), "server -w\nstart\nserver -w\nstart\nserver -w\nstart\n");

  // Held: nothing more starts.
  ASSERT_TRUE(desktop.hold(60s));
  EXPECT_EQ(desktop.starts(), 3);

  // Something ended the holder (as `wineserver -k` ends every program of a prefix): the next hold
  // waits for the server's end and holds again.
  ASSERT_EQ(::kill(std::stoi(read_file(stand_ins.folder / "holder.pid")), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !desktop.held(); }, 30s));
  ASSERT_TRUE(desktop.hold(60s)) << desktop.log();
  EXPECT_EQ(desktop.starts(), 4);
  EXPECT_TRUE(read_file(stand_ins.calls).ends_with("start\nserver -w\nstart\n"))
      << read_file(stand_ins.calls);
}

TEST(WineDesktop, AHolderThatNeverHoldsIsGivenUpAfterFiveStarts) {
  const DesktopStandIns stand_ins(1000);
  WineDesktop desktop = stand_ins.desktop();
  EXPECT_FALSE(desktop.hold(60s));
  EXPECT_FALSE(desktop.held());
  EXPECT_EQ(desktop.starts(), 5);
  EXPECT_NE(desktop.log().find("[desktop-holder-5]"), std::string::npos) << desktop.log();
}

// After a failed wait for the prefix's server its desktop may still be closing: no holder starts
// then, although the holder that would come next holds.
TEST(WineDesktop, NoHolderStartsOnceTheWaitForThePrefixsServerFailed) {
  struct Case {
    std::string name;
    int server_fails_from;
    int starts;
    std::string calls;
  };
  const Case cases[] = {
      {"the first wait", 1, 0, "server -w\n"},
      {"the wait after a holder that failed", 2, 1, "server -w\nstart\nserver -w\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopStandIns stand_ins(c.server_fails_from, c.server_fails_from);
    WineDesktop desktop = stand_ins.desktop();
    EXPECT_FALSE(desktop.hold(60s));
    EXPECT_FALSE(desktop.held());
    EXPECT_EQ(desktop.starts(), c.starts);
    EXPECT_EQ(read_file(stand_ins.calls), c.calls);
  }
}

}  // namespace
}  // namespace kyv::test
