#include "orvo/common/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvo::ChildProcess;
using orvo::ExitStatus;
using orvo::run_process;
using orvo::StartOptions;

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

TEST(RunProcess, OutputPastItsLimitStopsTheProgram) {
  for (const char* script : {"exec yes", "exec yes >&2", "head -c 100001 /dev/zero"}) {
    const std::vector<std::string> args{"-c", script};
    auto result = run_process("/bin/sh", args, 60s, 100'000);
    ASSERT_FALSE(result) << script;
    EXPECT_EQ(result.error().message(), "sh wrote more than 100000 bytes of output") << script;
  }
  const std::vector<std::string> exact{"-c", "head -c 100000 /dev/zero"};
  auto result = run_process("/bin/sh", exact, 60s, 100'000);
  ASSERT_TRUE(result) << result.error().detailed();
  EXPECT_EQ(result->standard_output.size(), 100'000u);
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

using kyv::test::eventually;
using kyv::test::read_file;
using kyv::test::TempFolder;

// Waits for the end through the non-blocking poll, as the launcher's timer does.
ExitStatus poll_until_exit(ChildProcess& child) {
  std::optional<ExitStatus> status;
  bool failed = false;
  const bool ended = eventually(
      [&] {
        auto polled = child.poll();
        if (!polled) {
          ADD_FAILURE() << polled.error().detailed();
          failed = true;
        } else if (*polled) {
          status = **polled;
        }
        return failed || status.has_value();
      },
      60s, 1ms);
  EXPECT_TRUE(ended) << "the program did not end";
  return status.value_or(ExitStatus{});
}

// Live (not yet ended) processes whose process group is `group`, read from /proc.
int live_processes_in_group(pid_t group) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

// Ends what a failing case leaves running.
struct GroupKiller {
  pid_t group;
  ~GroupKiller() { ::kill(-group, SIGKILL); }
};

orvo::Result<ChildProcess> start_sh(const std::string& script, const StartOptions& options = {}) {
  const std::vector<std::string> args{"-c", script};
  return ChildProcess::start("/bin/sh", args, options);
}

TEST(ChildProcess, ReportsTheExitCodeOrTheEndingSignal) {
  struct Case {
    std::string script;
    std::optional<int> exit_code;
    int signal;
  };
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    for (const bool blocking : {false, true}) {
      auto child = start_sh(c.script);
      ASSERT_TRUE(child) << child.error().detailed();
      const ExitStatus status = blocking ? child->wait().value() : poll_until_exit(*child);
      EXPECT_EQ(status.exit_code, c.exit_code) << c.script;
      EXPECT_EQ(status.signal, c.signal) << c.script;
      EXPECT_EQ(status.code(), c.exit_code.value_or(c.signal)) << c.script;
      // Once collected, the end stays known and the pid is never signalled again.
      EXPECT_FALSE(child->running());
      EXPECT_EQ(child->poll().value()->code(), status.code());
      EXPECT_TRUE(child->signal(SIGKILL));
    }
  }
}

TEST(ChildProcess, BothOutputsGoIntoOneFileInTheOrderWritten) {
  const std::string script = "echo out; echo err >&2; echo out2";
  struct Case {
    std::string name;
    std::string before;  // what the file holds already, or "-" for none
    bool caller_descriptor;
  };
  const Case cases[] = {
      {"new file opened by the module", "-", false},
      {"existing file is appended to", "earlier run\n", false},
      {"descriptor of the caller", "-", true},
  };
  for (const auto& c : cases) {
    for (const bool ending_with_caller : {false, true}) {
      TempFolder folder;
      const fs::path log = folder.path() / "run.log";
      if (c.before != "-") {
        std::ofstream(log) << c.before;
        fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
      }
      StartOptions options;
      options.end_with_caller = ending_with_caller;
      int caller_fd = -1;
      if (c.caller_descriptor) {
        caller_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(caller_fd, 0);
        options.output_fd = caller_fd;
      } else {
        options.output_file = log;
      }
      auto child = start_sh(script, options);
      ASSERT_TRUE(child) << c.name << ": " << child.error().detailed();
      EXPECT_TRUE(poll_until_exit(*child).success()) << c.name;
      if (caller_fd >= 0) {
        // The descriptor stays the caller's.
        EXPECT_EQ(::write(caller_fd, "mine\n", 5), 5) << c.name;
        ::close(caller_fd);
      }
      const std::string expected =
          (c.before == "-" ? "" : c.before) + "out\nerr\nout2\n" + (caller_fd >= 0 ? "mine\n" : "");
      EXPECT_EQ(read_file(log), expected) << c.name;
      struct stat info;
      ASSERT_EQ(::stat(log.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
    }
  }
}

TEST(ChildProcess, EnvironmentAndWorkingFolderAsGiven) {
  TempFolder folder;
  ::setenv("ORVO_PROCESS_TEST_INHERITED", "from parent", 1);
  ::setenv("ORVO_PROCESS_TEST_REPLACED", "from parent", 1);
  const fs::path relative_sh = fs::relative("/bin/sh", fs::current_path());
  const std::string print_all =
      "printf '%s|%s|%s|%s' \"$ORVO_PROCESS_TEST_INHERITED\" "
      "\"$ORVO_PROCESS_TEST_REPLACED\" \"$ORVO_PROCESS_TEST_ADDED\" \"$(pwd)\"";
  struct Case {
    std::string name;
    fs::path program;
    std::vector<std::string> arguments;
    bool inherit;
    std::vector<std::pair<std::string, std::string>> set;
    fs::path working_directory;
    std::string output;
  };
  const Case cases[] = {
      {"additions over the inherited variables",
       "/bin/sh",
       {"-c", print_all},
       true,
       {{"ORVO_PROCESS_TEST_REPLACED", "replaced"}, {"ORVO_PROCESS_TEST_ADDED", "a b=c"}},
       folder.path(),
       "from parent|replaced|a b=c|" + folder.path().string()},
      {"inherited unchanged, caller's folder",
       "/bin/sh",
       {"-c", print_all},
       true,
       {},
       {},
       "from parent|from parent||" + fs::current_path().string()},
      {"complete environment",
       "/usr/bin/env",
       {},
       false,
       {{"A", "1"}, {"B", "two words"}},
       {},
       "A=1\nB=two words\n"},
      {"relative program resolved before the folder changes",
       relative_sh,
       {"-c", "pwd"},
       true,
       {},
       folder.path(),
       folder.path().string() + "\n"},
  };
  for (const auto& c : cases) {
    for (const bool ending_with_caller : {false, true}) {
      StartOptions options;
      options.output_file = folder.path() / "env.log";
      options.environment.inherit = c.inherit;
      options.environment.set.insert(c.set.begin(), c.set.end());
      options.working_directory = c.working_directory;
      options.end_with_caller = ending_with_caller;
      fs::remove(options.output_file);
      auto child = ChildProcess::start(c.program, c.arguments, options);
      ASSERT_TRUE(child) << c.name << ": " << child.error().detailed();
      EXPECT_TRUE(poll_until_exit(*child).success()) << c.name;
      EXPECT_EQ(read_file(options.output_file), c.output) << c.name;
    }
  }
  ::unsetenv("ORVO_PROCESS_TEST_INHERITED");
  ::unsetenv("ORVO_PROCESS_TEST_REPLACED");
}

TEST(ChildProcess, InheritsNoDescriptorButItsStandardOnes) {
  TempFolder folder;
  // Opened the way a careless library would: without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  const fs::path log = folder.path() / "fds.log";
  // Each descriptor the shell holds, named by number; readlink 0 shows standard input.
  const std::string script = fmt::format(
      "for n in 0 1 2 {} {} {}; do if [ -e /proc/$$/fd/$n ]; then printf '%s ' $n; fi; done; readlink "
      "/proc/$$/fd/0",
      leaked, leaked_pipe[0], leaked_pipe[1]);
  for (const bool ending_with_caller : {false, true}) {
    fs::remove(log);
    StartOptions options;
    options.output_file = log;
    options.end_with_caller = ending_with_caller;
    auto child = start_sh(script, options);
    ASSERT_TRUE(child) << child.error().detailed();
    EXPECT_TRUE(poll_until_exit(*child).success());
    EXPECT_EQ(read_file(log), "0 1 2 /dev/null\n") << (ending_with_caller ? "ending with its caller" : "");
  }
  ::close(leaked);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
}

TEST(ChildProcess, ProcessSignalEndsTheProgramGroupSignalWhatItLeft) {
  for (const int group_signal : {SIGTERM, SIGKILL}) {
    StartOptions options;
    options.own_process_group = true;
    // Each start with its own way of making the group.
    options.end_with_caller = group_signal == SIGKILL;
    auto child = start_sh("sleep 300 & sleep 300", options);
    ASSERT_TRUE(child) << child.error().detailed();
    const pid_t group = child->pid();
    const GroupKiller left_behind{group};
    EXPECT_EQ(::getpgid(group), group);
    // The shell and both sleeps exist before any signal goes, so there is something to miss.
    ASSERT_TRUE(eventually([&] { return live_processes_in_group(group) == 3; }, 60s));

    ASSERT_TRUE(child->signal(SIGTERM));
    EXPECT_EQ(poll_until_exit(*child).signal, SIGTERM);
    EXPECT_EQ(live_processes_in_group(group), 2) << "the sleeps outlive the shell";

    ASSERT_TRUE(child->signal_group(group_signal));
    // Their remains are init's to collect; nothing of the group runs any more.
    EXPECT_TRUE(eventually([&] { return live_processes_in_group(group) == 0; }, 60s))
        << live_processes_in_group(group);
  }
}

// Whatever the caller did to its signals (SIGTERM blocked, SIGINT ignored), the program starts with
// no signal blocked and the usual actions.
TEST(ChildProcess, StartsWithNoSignalBlockedAndTheUsualActions) {
  TempFolder folder;
  sigset_t term;
  sigset_t before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
  // The signal masks of the program's own status, in hexadecimal.
  const auto masks = [](const std::string& status) {
    std::map<std::string, unsigned long long> found;
    std::istringstream lines(status);
    for (std::string name, value; lines >> name >> value;) found[name] = std::stoull(value, nullptr, 16);
    return found;
  };
  for (const bool ending_with_caller : {false, true}) {
    StartOptions options;
    options.output_file = folder.path() / (ending_with_caller ? "ending.log" : "plain.log");
    options.end_with_caller = ending_with_caller;
    const std::vector<std::string> args{"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    auto child = ChildProcess::start("/usr/bin/grep", args, options);
    ASSERT_TRUE(child) << child.error().detailed();
    EXPECT_TRUE(poll_until_exit(*child).success());
    auto found = masks(read_file(options.output_file));
    EXPECT_EQ(found.count("SigBlk:"), 1u);
    EXPECT_EQ(found["SigBlk:"], 0u) << ending_with_caller;
    EXPECT_EQ(found["SigIgn:"] & (1ULL << (SIGINT - 1)), 0u) << ending_with_caller;
  }
  ::sigaction(SIGINT, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(ChildProcess, GroupSignalNeedsAGroupOfItsOwn) {
  auto child = start_sh("exit 0");
  ASSERT_TRUE(child) << child.error().detailed();
  auto sent = child->signal_group(SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(),
            "Process " + std::to_string(child->pid()) + " has no process group of its own");
  EXPECT_TRUE(poll_until_exit(*child).success());
}

TEST(ChildProcess, FailedStartsSayWhy) {
  TempFolder folder;
  const fs::path not_executable = folder.path() / "tool";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  const fs::path missing_log = folder.path() / "gone" / "x.log";
  struct Case {
    std::string name;
    fs::path program;
    std::function<void(StartOptions&)> set_up;
    std::string message;
    // Refused options make no file; a program that cannot start leaves its log there, empty.
    bool leaves_empty_log = false;
  };
  const Case cases[] = {
      {"missing program", "/nonexistent/adb", {}, "Cannot start adb: No such file or directory", true},
      {"not executable", not_executable, {}, "Cannot start tool: Permission denied", true},
      {"missing working folder", "/bin/sh",
       [](StartOptions& o) { o.working_directory = "/nonexistent/folder"; },
       "Cannot start sh in /nonexistent/folder: No such file or directory"},
      {"working folder is a file", "/bin/sh", [&](StartOptions& o) { o.working_directory = not_executable; },
       "Cannot start sh in " + not_executable.string() + ": Not a directory"},
      {"output file in a missing folder", "/bin/sh", [&](StartOptions& o) { o.output_file = missing_log; },
       "Cannot open " + missing_log.string() + ": No such file or directory"},
      {"output descriptor and file both", "/bin/sh",
       [&](StartOptions& o) {
         o.output_fd = 2;
         o.output_file = folder.path() / "x.log";
       },
       "Give the program's output either a descriptor or a file, not both"},
      {"closed output descriptor", "/bin/sh", [](StartOptions& o) { o.output_fd = 1000; },
       "The output descriptor 1000 is not open for writing"},
      {"variable name with '='", "/bin/sh", [](StartOptions& o) { o.environment.set["A=B"] = "1"; },
       "Cannot start sh: An environment variable name is empty or holds '=' or a NUL character"},
      {"empty variable name", "/bin/sh", [](StartOptions& o) { o.environment.set[""] = "1"; },
       "Cannot start sh: An environment variable name is empty or holds '=' or a NUL character"},
      {"NUL in a value", "/bin/sh", [](StartOptions& o) { o.environment.set["A"] = std::string("x\0y", 3); },
       "Cannot start sh: The value of A holds a NUL character"},
  };
  const fs::path log = folder.path() / "run.log";
  for (const auto& c : cases) {
    StartOptions options;
    options.output_file = log;
    if (c.set_up) c.set_up(options);
    if (options.output_fd >= 0 && options.output_file == log) options.output_file.clear();
    enum class Way { plain, ending_with_caller, contained };
    for (const Way way : {Way::plain, Way::ending_with_caller, Way::contained}) {
      fs::remove(log);
      options.end_with_caller = way == Way::ending_with_caller;
      const auto message = way == Way::contained ? [&] {
        auto child = orvo::ContainedProcess::start(c.program, {}, options);
        return child ? std::string("started") : child.error().message();
      }()
                                                 : [&] {
                                                     auto child = ChildProcess::start(c.program, {}, options);
                                                     return child ? std::string("started")
                                                                  : child.error().message();
                                                   }();
      EXPECT_EQ(message, c.message) << c.name << " (way " << static_cast<int>(way) << ")";
      EXPECT_EQ(fs::exists(log), c.leaves_empty_log) << c.name;
      if (c.leaves_empty_log && fs::exists(log)) {
        EXPECT_EQ(fs::file_size(log), 0u) << c.name;
      }
    }
  }
  const std::vector<std::string> args{"-c", std::string("exit 0\0rm -rf /", 15)};
  auto child = ChildProcess::start("/bin/sh", args);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "Cannot start sh: A program argument holds a NUL character");
}

// Whether a process of that pid still lives (a zombie counts as gone: it runs nothing).
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return false;
  const char state = stat.size() > after_name + 2 ? stat[after_name + 2] : 'X';
  return state != 'Z' && state != 'X';
}

// The pid a script wrote into `file`, once it is there.
pid_t pid_from(const fs::path& file) {
  pid_t pid = 0;
  EXPECT_TRUE(eventually(
      [&] {
        std::istringstream(read_file(file)) >> pid;
        return pid > 0;
      },
      60s));
  return pid;
}

// Ends a pid a failing case leaves running.
struct PidKiller {
  pid_t pid = 0;
  ~PidKiller() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

orvo::Result<orvo::ContainedProcess> start_contained(const std::string& script) {
  const std::vector<std::string> args{"-c", script};
  return orvo::ContainedProcess::start("/bin/sh", args);
}

// Polls until the program has ended, at most a minute: its status, none when it did not end.
std::optional<ExitStatus> polled_end(orvo::ContainedProcess& child) {
  std::optional<ExitStatus> status;
  (void)eventually(
      [&] {
        auto polled = child.poll();
        if (polled && *polled) status = **polled;
        return status.has_value();
      },
      60s);
  return status;
}

// A grandchild that left the program's session, started by a program that then exits 0.
std::string detached_sleeper(const fs::path& pid_file) {
  return "setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 300' & exit 0";
}

TEST(ContainedProcess, ReportsTheProgramsEndWhileWhatItLeftRuns) {
  struct Case {
    std::string script;
    std::optional<int> exit_code;
    int signal;
  };
  const Case cases[] = {{"exit 0", 0, 0}, {"exit 194", 194, 0}, {"kill -KILL $$", std::nullopt, SIGKILL}};
  for (const auto& c : cases) {
    auto child = start_contained(c.script);
    ASSERT_TRUE(child) << child.error().detailed();
    const auto status = polled_end(*child);
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    EXPECT_TRUE(eventually([&] { return !child->anything_running(); }, 60s)) << c.script;
  }
}

// The wait ends with the program (what it left runs on), at its limit, or once a stop is
// requested from another thread, whichever comes first.
TEST(ContainedProcess, WaitEndsWithTheProgramAtItsLimitOrOnAStop) {
  auto quick = start_contained("sleep 300 & exit 7");
  ASSERT_TRUE(quick) << quick.error().detailed();
  auto ended = quick->wait(60s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->exit_code, 7);
  EXPECT_TRUE(quick->anything_running()) << "what the program left runs on";

  auto endless = start_contained("sleep 300");
  ASSERT_TRUE(endless) << endless.error().detailed();
  auto at_limit = endless->wait(1ms);
  EXPECT_TRUE(at_limit && !*at_limit);
  std::stop_source stop;
  std::atomic<pid_t> waiter = 0;
  auto waited = std::async(std::launch::async, [&] {
    waiter = ::gettid();
    return endless->wait(600s, stop.get_token());
  });
  // Asked once the wait blocks (in its one poll), so that it is the stop that wakes it.
  EXPECT_TRUE(eventually(
      [&] {
        long call = -1;
        if (waiter != 0)
          std::istringstream(read_file(fmt::format("/proc/self/task/{}/syscall", waiter.load()))) >> call;
        return call == SYS_poll || call == SYS_ppoll;
      },
      60s));
  stop.request_stop();
  const bool woken = waited.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(woken) << "the stop did not end the wait";
  if (!woken) ::kill(-endless->pid(), SIGKILL);
  const auto stopped = waited.get();
  EXPECT_TRUE(stopped && !*stopped);
  EXPECT_TRUE(endless->running()) << "the stop ends the wait, not the program";
}

TEST(ContainedProcess, EndsAGrandchildThatLeftTheSession) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setsid"));
  TempFolder folder;
  const fs::path pid_file = folder.path() / "sleeper.pid";
  auto child = start_contained(detached_sleeper(pid_file));
  ASSERT_TRUE(child) << child.error().detailed();
  ASSERT_TRUE(child->adopts()) << "this system has a child subreaper";
  const PidKiller sleeper{pid_from(pid_file)};
  ASSERT_TRUE(eventually([&] { return !child->running(); }, 60s));
  ASSERT_NE(::getsid(sleeper.pid), ::getsid(child->pid())) << "the sleeper has a session of its own";
  EXPECT_TRUE(alive(sleeper.pid));
  EXPECT_TRUE(child->anything_running()) << "the program's end leaves its sleeper";

  // A group signal misses it; the keeper does not.
  ::kill(-child->pid(), SIGKILL);
  EXPECT_TRUE(alive(sleeper.pid));
  ASSERT_TRUE(child->kill_all());
  EXPECT_TRUE(child->wait_all(60s));
  EXPECT_FALSE(alive(sleeper.pid));
  EXPECT_FALSE(child->anything_running());
}

TEST(ContainedProcess, SignalReachesBackgroundChildrenOfAnEndedProgram) {
  TempFolder folder;
  const fs::path pid_file = folder.path() / "sleeper.pid";
  auto child = start_contained("sleep 300 & echo $! > \"" + pid_file.string() + "\"; exit 0");
  ASSERT_TRUE(child) << child.error().detailed();
  const PidKiller sleeper{pid_from(pid_file)};
  ASSERT_TRUE(eventually([&] { return !child->running(); }, 60s));
  EXPECT_TRUE(alive(sleeper.pid));
  ASSERT_TRUE(child->signal_all(SIGTERM));
  // The keeper collects it and, with nothing left, ends.
  EXPECT_TRUE(eventually([&] { return !child->anything_running(); }, 60s));
  EXPECT_FALSE(alive(sleeper.pid));
}

// The program's end is seen as soon as it has ended, not only once the keeper has told it. Here the
// keeper is held stopped until the program is a zombie, and let go only once the poll waits (this
// thread sleeps): a poll that went by the keeper's report alone would have answered "running".
TEST(ContainedProcess, TheProgramsEndIsSeenAtOnce) {
  auto child = start_contained("exec sleep 300");
  ASSERT_TRUE(child) << child.error().detailed();
  const pid_t program = child->pid();
  const auto state_and_parent = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
    std::pair<std::string, pid_t> found;
    rest >> found.first >> found.second;
    return found;
  };
  const pid_t keeper = state_and_parent(program).second;
  ASSERT_GT(keeper, 1);
  ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !alive(program); }, 60s));

  const pid_t self = ::gettid();
  std::thread release([&] {
    const std::string task = "/proc/self/task/" + std::to_string(self);
    (void)eventually([&] { return read_file(task + "/stat").find(") S ") != std::string::npos; }, 60s);
    ::kill(keeper, SIGCONT);
  });
  auto polled = child->poll();
  ::kill(keeper, SIGCONT);
  release.join();
  ASSERT_TRUE(polled) << polled.error().detailed();
  ASSERT_TRUE(*polled) << "the program has ended";
  EXPECT_EQ((*polled)->signal, SIGKILL);
}

// A signal for the program alone leaves what it started, in its group or not, for the keeper to end.
TEST(ContainedProcess, AProgramSignalReachesTheProgramAlone) {
  TempFolder folder;
  const fs::path pid_file = folder.path() / "sleeper.pid";
  auto child = start_contained("sleep 300 & echo $! > \"" + pid_file.string() + "\"; wait");
  ASSERT_TRUE(child) << child.error().detailed();
  const PidKiller sleeper{pid_from(pid_file)};
  ASSERT_TRUE(child->signal_program(SIGTERM));
  const auto status = polled_end(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_TRUE(alive(sleeper.pid));
  EXPECT_TRUE(child->anything_running());
  ASSERT_TRUE(child->kill_all());
  EXPECT_TRUE(child->wait_all(60s));
  EXPECT_FALSE(alive(sleeper.pid));
}

TEST(ContainedProcess, NothingOutlivesItsOwner) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::function<void(orvo::ContainedProcess)> leave;
  };
  const Case cases[] = {
      {"handle dropped", [](orvo::ContainedProcess) {}},
      {"every process ended at exit",
       [](orvo::ContainedProcess child) {
         orvo::end_every_contained_process(60s);
         EXPECT_FALSE(child.anything_running());
       }},
  };
  for (const auto& c : cases) {
    const fs::path pid_file = folder.path() / (c.name + ".pid");
    auto child = start_contained(detached_sleeper(pid_file) + "; sleep 300");
    ASSERT_TRUE(child) << child.error().detailed();
    const PidKiller sleeper{pid_from(pid_file)};
    const pid_t program = child->pid();
    c.leave(std::move(*child));
    EXPECT_TRUE(eventually([&] { return !alive(sleeper.pid) && !alive(program); }, 60s)) << c.name;
  }

  // The owner's process killed outright: the keeper sees its end, asks everything to end (a server
  // saves its state then) and kills what is left after its grace. Here a daemon whose parent, the
  // program, ends at that SIGTERM records each SIGTERM it gets: the keeper asks it too once it has
  // adopted it. One daemon ends there, one holds on until it is killed. The daemon waits in the
  // shell's `wait`, which a trapped signal ends at once (a trap would wait for a foreground command),
  // on a child of its own that the keeper must end too once it adopts it in turn.
  const fs::path daemon = folder.path() / "daemon";
  std::ofstream(daemon) << "trap 'echo TERM >> \"$1\"; $3' TERM\n"
                           "sleep 300 &\n"
                           "echo $! > \"$2.child\"\n"
                           "echo $$ > \"$2\"\n"
                           "while kill -0 $! 2>/dev/null; do wait $!; done\n";
  // The keeper's grace is 2 s; the margin holds on two loaded cores, and a grace of a half minute fails.
  constexpr auto grace_and_margin = 2s + 10s;
  struct Owner {
    std::string name;
    std::string on_term;
  };
  const Owner owners[] = {{"ends at SIGTERM", "exit 0"}, {"holds on", ":"}};
  for (const auto& o : owners) {
    const fs::path record = folder.path() / (o.name + ".signals");
    const fs::path pid_file = folder.path() / (o.name + ".pid");
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      auto child =
          start_contained(fmt::format("setsid sh '{}' '{}' '{}' '{}' & exec sleep 300", daemon.string(),
                                      record.string(), pid_file.string(), o.on_term));
      // Killed once the daemon is there to be left behind (the parent's check of the file fails the
      // test when it never came).
      if (child) {
        eventually([&] { return !read_file(pid_file).empty(); }, 60s);
        ::kill(::getpid(), SIGKILL);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFSIGNALED(status));
    const PidKiller left{pid_from(pid_file)};
    const PidKiller its_child{pid_from(pid_file.string() + ".child")};
    EXPECT_TRUE(eventually([&] { return !alive(left.pid) && !alive(its_child.pid); }, grace_and_margin))
        << o.name << ": daemon " << (alive(left.pid) ? "runs" : "ended") << ", its child "
        << (alive(its_child.pid) ? "runs" : "ended");
    EXPECT_EQ(read_file(record), "TERM\n") << o.name << ": asked to end once";
  }
}

// A program started to end with its caller is killed when the caller's process ends, however it
// ends; what it put in the background (a server it started) stays.
TEST(ChildProcess, EndsWithItsCallerWhatItStartedStays) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setsid"));
  TempFolder folder;
  for (const bool killed : {false, true}) {
    const std::string name = killed ? "caller killed" : "caller exited";
    const fs::path command_pid = folder.path() / (name + " command.pid");
    const fs::path server_pid = folder.path() / (name + " server.pid");
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      StartOptions options;
      options.end_with_caller = true;
      auto command =
          start_sh(fmt::format("setsid sh -c 'echo $$ > \"{}\"; exec sleep 300' & echo $$ > \"{}\"; "
                               "exec sleep 300",
                               server_pid.string(), command_pid.string()),
                   options);
      // Ends once both are there (the parent's check of the files fails the test when they never came).
      if (command)
        eventually([&] { return !read_file(server_pid).empty() && !read_file(command_pid).empty(); }, 60s);
      if (killed) ::kill(::getpid(), SIGKILL);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    const PidKiller command{pid_from(command_pid)};
    const PidKiller server{pid_from(server_pid)};
    EXPECT_TRUE(eventually([&] { return !alive(command.pid); }, 60s)) << name;
    EXPECT_TRUE(alive(server.pid)) << name << ": the server stays";
  }
}

// An exclusive lock on `file` through a descriptor the owner leaves inheritable, as a careless
// thread of it might, and far above the keeper's own: the keeper moves its own to the lowest numbers,
// and one of them put over a copy it kept of the owner's would let the lock go all the same. -1 when
// it cannot be taken.
int lock_far_up(const fs::path& file) {
  const int opened = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
  if (opened < 0) return -1;
  const int fd = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the lock on `file` can be taken again: once the owner has closed its descriptor, only a
// copy of it in the keeper or the program could still hold the lock.
bool lock_free(const fs::path& file) {
  const int again = ::open(file.c_str(), O_RDWR);
  if (again < 0) return false;
  const bool taken = ::flock(again, LOCK_EX | LOCK_NB) == 0;
  ::close(again);
  return taken;
}

TEST(ContainedProcess, TheKeeperHoldsNoDescriptorOfItsOwner) {
  TempFolder folder;
  const fs::path locked = folder.path() / "lock";
  const int fd = lock_far_up(locked);
  ASSERT_GE(fd, 100) << std::strerror(errno);
  auto child = start_contained("sleep 300");
  ::close(fd);
  ASSERT_TRUE(child) << child.error().detailed();
  EXPECT_TRUE(lock_free(locked)) << "the keeper or the program holds the owner's descriptor";
}

// Makes close_range fail with `error` for the calling thread and what it starts from now on, as an
// older kernel (ENOSYS before 5.9, EINVAL for its close-on-exec flag before 5.11) or a container's
// profile (EPERM) has it.
bool refuse_close_range(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the kernel has no close_range (or refuses it), every way of starting still starts the
// program, and still with no descriptor but its standard ones. Each case runs on a thread of its
// own: the filter stays with that thread and what it starts.
TEST(ChildProcess, StartsWhereTheKernelRefusesCloseRange) {
  TempFolder folder;
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string script = fmt::format(
      "for n in 0 1 2 {}; do if [ -e /proc/$$/fd/$n ]; then printf '%s ' $n; fi; done; echo", leaked);
  for (const int error : {ENOSYS, EINVAL, EPERM}) {
    for (const bool ending_with_caller : {false, true}) {
      const std::string name =
          fmt::format("{}{}", std::strerror(error), ending_with_caller ? ", ending with its caller" : "");
      std::thread([&] {
        ASSERT_TRUE(refuse_close_range(error)) << std::strerror(errno);
        ASSERT_EQ(::syscall(SYS_close_range, 100, 101, 0), -1);
        ASSERT_EQ(errno, error);
        const fs::path log = folder.path() / (name + ".log");
        StartOptions options;
        options.output_file = log;
        options.end_with_caller = ending_with_caller;
        auto child = start_sh(script, options);
        ASSERT_TRUE(child) << name << ": " << child.error().detailed();
        EXPECT_TRUE(poll_until_exit(*child).success()) << name;
        EXPECT_EQ(read_file(log), "0 1 2 \n") << name;
      }).join();
    }
    // The keeper of a contained program closes what it holds of its owner the same way.
    std::thread([&] {
      ASSERT_TRUE(refuse_close_range(error));
      const fs::path locked = folder.path() / fmt::format("lock {}", error);
      const int fd = lock_far_up(locked);
      ASSERT_GE(fd, 100) << std::strerror(errno);
      auto child = start_contained("sleep 300");
      ::close(fd);
      ASSERT_TRUE(child) << child.error().detailed();
      EXPECT_TRUE(lock_free(locked)) << "contained, " << std::strerror(error);
      EXPECT_TRUE(child->kill_all());
      EXPECT_TRUE(child->wait_all(60s));
    }).join();
  }
  ::close(leaked);
}

}  // namespace
