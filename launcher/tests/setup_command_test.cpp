// The setup runner over small shell scripts: accepted codes, failure sentences, the cleaned log,
// time-outs and cancellation reaching everything the command started.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTimer>

#include <cstdio>
#include <fstream>

#include "core/base/command_output.hpp"
#include "core/installation/command_log.hpp"
#include "core/installation/setup_controller.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::modeOf;
using testing::readFile;
using testing::runTask;
using testing::TempFolder;
using testing::writeFile;

TEST(CommandOutput, CleaningRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* cleaned;
  };
  const std::vector<Case> cases = {
      {"plain", "hello\nworld\n", "hello\nworld"},
      {"ends trimmed, inner lines kept as they are", "\n\n  first  \n\n\t second\n \n",
       "first  \n\n\t second"},
      {"only noise",
       "[mvk-info] MoltenVK\n\tcontinued\n  more\nVK_ERROR\n0024:fixme:keyboard:NtUserActivateKeyboardLayout "
       "stub\n",
       ""},
      {"indented line after a report is dropped, after a line kept",
       "[mvk-warn] x\n  detail\nnext\n  indented\n", "next\n  indented"},
      {"report ended by an empty line", "[mvk-warn] x\n\n  indented\n", "indented"},
      {"VK_ lines do not start skipping", "ok\nVK_X\n  kept\n", "ok\n  kept"},
      {"indented report opener", "  [mvk-error] y\n    z\nafter", "after"},
      {"fixme anywhere in the line", "a 0009:fixme:keyboard:NtUserActivateKeyboardLayout b\nc", "c"},
      {"carriage returns stay inside", "a\r\nb\r\n", "a\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(userFacingCommandOutput(c.text), c.cleaned) << c.name;
}

TEST(CommandOutput, LabelsAndCharacterTails) {
  EXPECT_EQ(commandLabel("/usr/sbin/softwareupdate", {"--install-rosetta", "--agree-to-license"}),
            "softwareupdate --install-rosetta");
  EXPECT_EQ(commandLabel("/r/Libraries/Wine/bin/wine", {"/r/Downloads/arial32.exe"}), "wine arial32.exe");
  EXPECT_EQ(commandLabel("/usr/bin/hdiutil", {}), "hdiutil");
  EXPECT_EQ(commandLabel("/bin/cp", {"/a/b/", "c"}), "cp b");
  EXPECT_EQ(lastCharacters("abc", 5), "abc");
  EXPECT_EQ(lastCharacters("a\xC3\xA9z", 2), "\xC3\xA9z");
  EXPECT_EQ(lastCharacters("\xE2\x80\xA6\xE2\x80\xA6", 1), "\xE2\x80\xA6");
}

class Runner : public ::testing::Test {
 protected:
  InstallationLayout layout() const { return InstallationLayout(temp / "Root"); }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path file = writeFile(temp / name, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms(0755));
    return file;
  }
  Result<QString> run(const fs::path& program, std::vector<std::string> arguments = {},
                      std::map<std::string, std::string> environment = {},
                      std::chrono::milliseconds timeout = 60s, std::set<int> accepted = {0},
                      std::optional<fs::path> directory = std::nullopt) {
    return runTask(setup->command(program, std::move(arguments), std::move(environment), timeout, directory,
                                  std::move(accepted)));
  }
  // A sleep's length that no other process on the machine (another run of these tests) uses: the
  // process id and a counter in fixed widths, so that two runs' lengths never coincide.
  static std::string uniqueSleep() {
    static int count = 0;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%07d%04d", int(::getpid()), ++count);
    return std::string("299.") + digits;
  }
  // Living processes with this argument (zombies waiting for init do not count).
  static int processesWithArgument(const std::string& argument) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string stat = readFile(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
          stat[close + 2] == 'X')
        continue;
      std::string commandLine = readFile(entry.path() / "cmdline");
      std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
      if ((commandLine + " ").find(" " + argument + " ") != std::string::npos) ++count;
    }
    return count;
  }
  // Whether every process with this argument has ended. A process the runner killed with SIGKILL
  // may still be in the process table for a moment when the runner returns: the signal is pending
  // until the kernel schedules the process, and an orphan is no child the runner could wait for.
  // Polled, bounded only for a test that went wrong.
  static bool allEnded(const std::string& argument) {
    return testing::runUntilWithin([&] { return processesWithArgument(argument) == 0; },
                                   std::chrono::seconds(60));
  }

  void SetUp() override {
    fs::create_directories(layout().root());
    setup = std::make_unique<SetupController>(layout());
  }
  TempFolder temp;
  std::unique_ptr<SetupController> setup;
};

TEST_F(Runner, AcceptedExitCodesDecide) {
  struct Case {
    int exitCode;
    std::set<int> accepted;
    bool succeeds;
  };
  const std::vector<Case> cases = {{0, {0}, true}, {194, {0, 194}, true}, {0, {194}, false}, {1, {0}, false}};
  for (const auto& c : cases) {
    const fs::path program =
        script("exit" + std::to_string(c.exitCode), "exit " + std::to_string(c.exitCode) + "\n");
    const auto result = run(program, {}, {}, 60s, c.accepted);
    ASSERT_EQ(result.has_value(), c.succeeds) << c.exitCode;
    if (!c.succeeds) {
      EXPECT_EQ(
          result.error().description(),
          QStringLiteral(
              "Setup command failed: exit%1 (exit code %1).\nNo additional error details were reported.")
              .arg(c.exitCode));
    }
  }
}

TEST_F(Runner, FailureSentenceCarriesTheLabelAndTheCleanedOutput) {
  const fs::path program =
      script("installer", "echo '[mvk-info] noise'\necho '  more noise'\necho 'disk full' >&2\nexit 3\n");
  const auto result = run(program, {"/some/where/arial32.exe", "/q"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(),
            QStringLiteral("Setup command failed: installer arial32.exe (exit code 3).\ndisk full"));
  EXPECT_EQ(setup->commandOutput(), QStringLiteral("disk full"));
}

TEST_F(Runner, QuickProgramsLogIsCleanedPrivateAndReturned) {
  const fs::path program = script(
      "talk", "echo \"$KYV_RUNNER_VALUE in $(pwd)\"\necho \"home $HOME\"\necho 'VK_NOISE'\necho done >&2\n");
  std::optional<fs::path> announced;
  QObject::connect(setup.get(), &SetupController::latestCommandLogChanged,
                   [&] { announced = setup->latestCommandLog(); });
  const auto result = run(program, {}, {{"KYV_RUNNER_VALUE", "given"}}, 60s, {0}, temp / "Root");
  ASSERT_TRUE(result) << result.error().description().toStdString();
  const QString expected =
      QStringLiteral("given in %1\nhome %2\ndone")
          .arg(QString::fromStdString((temp / "Root").string()), qEnvironmentVariable("HOME"));
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(setup->commandOutput(), expected);
  EXPECT_EQ(setup->commandElapsed(), 0);

  ASSERT_TRUE(announced);
  EXPECT_EQ(setup->latestCommandLog(), announced);
  const std::string name = announced->filename().string();
  EXPECT_EQ(announced->parent_path(), layout().root());
  EXPECT_TRUE(name.starts_with("setup-command-") && name.ends_with(".log") && name.size() == 14 + 36 + 4)
      << name;
  EXPECT_EQ(readFile(*announced), expected.toStdString());
  EXPECT_EQ(modeOf(*announced), "600");
}

TEST_F(Runner, InvalidUtf8InTheOutputIsReplaced) {
  const fs::path program = script("bytes", "printf 'a\\377b\\n'\n");
  const auto result = run(program);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, QStringLiteral("a\uFFFDb"));
}

TEST_F(Runner, FailedStartLeavesAnEmptyLog) {
  const auto result = run(temp / "missing-program");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(),
            QStringLiteral("Cannot start missing-program: No such file or directory"));
  ASSERT_TRUE(setup->latestCommandLog());
  EXPECT_TRUE(fs::exists(*setup->latestCommandLog()));
  EXPECT_EQ(readFile(*setup->latestCommandLog()), "");
}

TEST_F(Runner, UncreatableLogStartsNothing) {
  fs::remove_all(layout().root());
  writeFile(layout().root(), "a file where the root should be");
  const fs::path marker = temp / "ran";
  const auto result = run(script("mark", "touch '" + marker.string() + "'\n"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LauncherError::Kind::System);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Runner, LiveOutputFollowsTheElapsedSeconds) {
  const fs::path program =
      script("slow", "echo '[mvk-info] hidden'\necho 'working'\nsleep 2\necho finished\n");
  std::vector<std::pair<int, QString>> seen;
  QObject::connect(setup.get(), &SetupController::commandOutputChanged,
                   [&] { seen.emplace_back(setup->commandElapsed(), setup->commandOutput()); });
  const auto result = run(program);
  ASSERT_TRUE(result);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(1, QStringLiteral("working")));
  EXPECT_EQ(setup->commandOutput(), QStringLiteral("working\nfinished"));
}

TEST_F(Runner, DeadlineEndsEverythingTheCommandStarted) {
  // A sleep of its own length marks this test's processes in the process table.
  const std::string marker = uniqueSleep();
  for (const bool ignoresTerm : {false, true}) {
    // Ignoring SIGTERM is inherited by the sleeps; only SIGKILL ends them.
    const std::string trap = ignoresTerm ? "trap '' TERM; " : "";
    const auto result =
        run("/bin/sh", {"-c", trap + "sleep " + marker + " & sleep " + marker}, {}, ignoresTerm ? 0ms : 1s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("Setup took too long. Check the setup log and retry."));
    EXPECT_TRUE(allEnded(marker)) << "SIGTERM ignored: " << ignoresTerm;
  }
}

TEST_F(Runner, CancellationStopsTheGroupAndLeavesTheLogRaw) {
  const std::string marker = uniqueSleep();
  const fs::path program =
      script("long", "trap '' TERM\necho '[mvk-info] raw'\nsleep " + marker + " &\nsleep " + marker + "\n");
  std::optional<Result<QString>> result;
  auto handle =
      startTask(setup->command(program, {}, {}, 3600s, std::nullopt, {0}),
                std::function<void(Result<QString>)>([&](Result<QString> r) { result = std::move(r); }));
  // Cancelled once the program has written.
  ASSERT_TRUE(testing::runUntilWithin([&] { return !readFile(*setup->latestCommandLog()).empty(); }));
  handle.cancel();
  ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().isCancellation());
  EXPECT_TRUE(allEnded(marker));
  EXPECT_EQ(readFile(*setup->latestCommandLog()), "[mvk-info] raw\n");
  EXPECT_EQ(modeOf(*setup->latestCommandLog()), "600");
}

TEST_F(Runner, TimedOutCommandKeepsItsRawLog) {
  // The deadline passes once the program has written: the clock moves on then.
  auto offset = std::make_shared<std::chrono::hours>(0);
  setup->setClock([offset] { return std::chrono::steady_clock::now() + *offset; });
  const std::string marker = uniqueSleep();
  const fs::path program =
      script("stuck", "echo '[mvk-info] raw'\necho 'waiting'\nexec sleep " + marker + "\n");
  std::optional<Result<QString>> result;
  startTask(setup->command(program, {}, {}, 60s, std::nullopt, {0}),
            std::function<void(Result<QString>)>([&](Result<QString> r) { result = std::move(r); }));
  ASSERT_TRUE(testing::runUntilWithin(
      [&] { return readFile(*setup->latestCommandLog()).find("waiting") != std::string::npos; }));
  *offset = std::chrono::hours(1);
  ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().description(),
            QStringLiteral("Setup took too long. Check the setup log and retry."));
  EXPECT_EQ(readFile(*setup->latestCommandLog()), "[mvk-info] raw\nwaiting\n");
  EXPECT_EQ(modeOf(*setup->latestCommandLog()), "600");
  EXPECT_TRUE(allEnded(marker));
}

TEST_F(Runner, StoppedWineCommandEndsItsPrefixsServer) {
  const fs::path record = temp / "wineserver-calls";
  // A server that a program still starting brought back once: "-k" finds one twice, then none.
  const fs::path servers = temp / "servers-found";
  const fs::path server = script("wineserver", "echo \"$* $WINEPREFIX\" >> '" + record.string() +
                                                   "'\n"
                                                   "if [ \"$1\" = -k ]; then\n"
                                                   "  echo found >> '" +
                                                   servers.string() +
                                                   "'\n"
                                                   "  [ $(wc -l < '" +
                                                   servers.string() +
                                                   "') -le 2 ] || exit 1\n"
                                                   "fi\n");
  const auto result = run(script("hang", "sleep 300\n"), {},
                          {{"WINEPREFIX", (temp / "prefix").string()}, {"WINESERVER", server.string()}}, 0ms);
  ASSERT_FALSE(result);
  const std::string prefix = " " + (temp / "prefix").string() + "\n";
  EXPECT_EQ(readFile(record), "-k" + prefix + "-w" + prefix + "-k" + prefix + "-w" + prefix + "-k" + prefix);

  // Without a prefix there is no Wine server to end.
  fs::remove(record);
  ASSERT_FALSE(run(script("hang2", "sleep 300\n"), {}, {{"WINESERVER", server.string()}}, 0ms));
  EXPECT_FALSE(fs::exists(record));
}

// Wine commands run in turn: each starts only once the server of the one before has gone from the
// prefix, also when nothing of that command runs any more (its server is one it did not start, or
// one that left the program's group where the keeper cannot adopt it). A program started while the
// server still closes the desktop would find none. The stand-in server is a file of the prefix:
// "up", "closing" after "-k", gone when "-w" returns.
TEST_F(Runner, AWineCommandStartsOnceTheServerBeforeItHasGone) {
  const fs::path prefix = temp / "prefix";
  const fs::path record = temp / "calls";
  const std::string log = " >> '" + record.string() + "'\n";
  const fs::path server =
      script("wineserver", "echo \"wineserver $*\"" + log +
                               "state=\"$WINEPREFIX/server\"\n"
                               "case \"$1\" in\n"
                               "  -k) [ -f \"$state\" ] || exit 1; echo closing > \"$state\" ;;\n"
                               "  -w) rm -f \"$state\" ;;\n"
                               "esac\n");
  const fs::path wine =
      script("wine", "echo \"wine $1 finds $(cat \"$WINEPREFIX/server\" 2>/dev/null || echo none)\"" + log);
  writeFile(prefix / "server", "up\n");
  const std::map<std::string, std::string> environment{{"WINEPREFIX", prefix.string()},
                                                       {"WINESERVER", server.string()}};
  for (const char* name : {"first", "second"}) ASSERT_TRUE(run(wine, {name}, environment)) << name;
  EXPECT_EQ(readFile(record),
            "wine first finds up\n"
            "wineserver -k\nwineserver -w\nwineserver -k\n"
            "wine second finds none\n"
            "wineserver -k\n");
}

TEST_F(Runner, NothingTheCommandStartedOutlivesIt) {
  ASSERT_TRUE(fs::exists("/usr/bin/setsid"));
  // The deadline passes once the grandchild that left the command's session has said it runs: the
  // clock moves on then, so the group's end leaves it behind for the keeper.
  auto offset = std::make_shared<std::chrono::hours>(0);
  setup->setClock([offset] { return std::chrono::steady_clock::now() + *offset; });
  struct Case {
    const char* name;
    std::string script;
    bool timesOut;
  };
  // Sleeps of their own length mark each case's processes in the process table.
  const std::string stuck = uniqueSleep();
  const std::string done = uniqueSleep();
  const Case cases[] = {
      {"a grandchild in a session of its own outlives the deadline's group signal",
       "setsid sh -c 'echo detached; exec sleep " + stuck + "' & sleep " + stuck, true},
      {"a command that exits 0 leaves background children, one of them in a session of its own",
       "sleep " + done + " & setsid sleep " + done + " & exit 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *offset = std::chrono::hours(0);
    std::optional<Result<QString>> result;
    const std::vector<std::string> arguments{"-c", c.script};
    startTask(setup->command("/bin/sh", arguments, {}, 60s, std::nullopt, {0}),
              std::function<void(Result<QString>)>([&](Result<QString> r) { result = std::move(r); }));
    if (c.timesOut) {
      ASSERT_TRUE(testing::runUntilWithin(
          [&] { return readFile(*setup->latestCommandLog()).find("detached") != std::string::npos; }));
      *offset = std::chrono::hours(1);
    }
    ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
    EXPECT_EQ(result->has_value(), !c.timesOut);
    EXPECT_TRUE(allEnded(c.timesOut ? stuck : done));
  }
}

// A time-out and a cancellation ask politely before they kill: a command that traps SIGTERM runs
// its trap, once, for the one request (a SIGKILL first would leave it no chance).
TEST_F(Runner, AStoppedCommandGetsSigtermBeforeSigkill) {
  auto offset = std::make_shared<std::chrono::hours>(0);
  setup->setClock([offset] { return std::chrono::steady_clock::now() + *offset; });
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "past its deadline");
    *offset = std::chrono::hours(0);
    const fs::path record = temp / (cancelled ? "cancelled.signals" : "deadline.signals");
    const std::string marker = uniqueSleep();
    const fs::path program = script(record.stem().string(), "trap 'echo TERM >> \"" + record.string() +
                                                                "\"; exit 3' TERM\n"
                                                                "echo waiting\n"
                                                                "while :; do sleep " +
                                                                marker + " & wait $!; done\n");
    std::optional<Result<QString>> result;
    auto handle =
        startTask(setup->command(program, {}, {}, 60s, std::nullopt, {0}),
                  std::function<void(Result<QString>)>([&](Result<QString> r) { result = std::move(r); }));
    ASSERT_TRUE(testing::runUntilWithin(
        [&] { return readFile(*setup->latestCommandLog()).find("waiting") != std::string::npos; }));
    if (cancelled) {
      handle.cancel();
    } else {
      *offset = std::chrono::hours(1);
    }
    ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().isCancellation(), cancelled);
    EXPECT_EQ(readFile(record), "TERM\n");
    EXPECT_TRUE(allEnded(marker));
  }
}

TEST_F(Runner, ASignalThatEndedTheCommandIsNamed) {
  const auto result = run("/bin/sh", {"-c", "echo going; kill -KILL $$"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(),
            QStringLiteral("Setup command failed: sh -c (ended by SIGKILL, signal 9).\ngoing"));
}

// The live view shows the last 4096 bytes of the output, the end the last 4096 characters.
TEST_F(Runner, LiveTailAndFinalOutputKeepTheirLimits) {
  auto offset = std::make_shared<std::chrono::seconds>(0);
  setup->setClock([offset] { return std::chrono::steady_clock::now() + *offset; });
  const std::string marker = uniqueSleep();
  // Ten bytes that a tail one byte longer would show, then 4096.
  const fs::path live =
      script("live", "printf '%010d' 0\nhead -c 4096 /dev/zero | tr '\\0' B\nexec sleep " + marker + "\n");
  std::optional<Result<QString>> result;
  auto handle =
      startTask(setup->command(live, {}, {}, 3600s, std::nullopt, {0}),
                std::function<void(Result<QString>)>([&](Result<QString> r) { result = std::move(r); }));
  ASSERT_TRUE(testing::runUntilWithin([&] { return readFile(*setup->latestCommandLog()).size() == 4106; }));
  *offset = std::chrono::seconds(1);
  ASSERT_TRUE(testing::runUntilWithin([&] { return setup->commandElapsed() == 1; }));
  EXPECT_EQ(setup->commandOutput(), QString(4096, QLatin1Char('B')));
  handle.cancel();
  ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
  EXPECT_TRUE(allEnded(marker));

  // Two bytes each: a limit in bytes would show half of them.
  const std::string e = "\xC3\xA9";
  std::string many;
  for (int n = 0; n < 5000; ++n) many += e;
  writeFile(temp / "accents", many);
  const auto failed = run("/bin/sh", {"-c", "cat '" + (temp / "accents").string() + "'; exit 1"});
  ASSERT_FALSE(failed);
  const QString shown = setup->commandOutput();
  EXPECT_EQ(shown, QString::fromUtf8(many).right(4096));
  EXPECT_TRUE(failed.error().description().endsWith(QStringLiteral("(exit code 1).\n") + shown));
}

TEST_F(Runner, AHugeOutputIsCappedOnDiskAndNeverFailsTheCommand) {
  // 300 MiB of lines, the last one telling the end.
  const auto result = run("/bin/sh", {"-c", "yes kyv | head -c 314572800; echo the-end"});
  ASSERT_TRUE(result) << result.error().description().toStdString();
  EXPECT_TRUE(result->endsWith(QStringLiteral("kyv\nthe-end")));
  EXPECT_EQ(setup->commandOutput().size(), 4096);
  EXPECT_TRUE(setup->commandOutput().endsWith(QStringLiteral("kyv\nthe-end")));
  const auto size = fs::file_size(*setup->latestCommandLog());
  EXPECT_LE(size, CommandLog::kHeadBytes + CommandLog::kKeptTailBytes + 100);
  EXPECT_NE(readFile(*setup->latestCommandLog()).find("bytes of output were left out of this log]"),
            std::string::npos);
}

}  // namespace
}  // namespace kyv::launcher
