/*
 * Runs WiredConnection::setup and WiredConnection::create against the FakeAdb script and checks
 * two things: the status or error returned, and the exact adb calls logged. The fixture sets
 * KYV_ADB_SERIAL to the one serial used throughout and clears it afterwards. ready_headset
 * supplies answers that pass every step, and each case overrides one answer to stop the chain at a
 * chosen step. Further tests cover which forwards are created, the order of client-package
 * candidates, refusal of names unfit for a shell command, and adb that hangs, floods its output or
 * cannot be run.
 */
#include "orvo/adb/wired_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fake_adb.hpp"
#include "orvo/common/version.hpp"

namespace {

using namespace std::chrono_literals;
using orvo::ClientFlavor;
using orvo_adb::Adb;
using orvo_adb::NotReady;
using orvo_adb::Ready;
using orvo_adb::WiredConnection;
using orvo_adb::WiredConnectionStatus;
using orvo_adb::testing::FakeAdb;

constexpr std::string_view SERIAL = "2G0YC1ZF8B0KXY";

// A device line as "devices -l" prints it: the serial in a 22-byte column.
std::string device_line(std::string_view serial, std::string_view state) {
  // {:<22} left-aligns the serial in a 22-byte column, so the 14-byte SERIAL gets 8 padding spaces
  // before the single separating space and the state.
  return fmt::format("{:<22} {} usb:1-1 product:eureka model:Quest_3 device:eureka transport_id:1\n", serial,
                     state);
}

// Matches how the script logs "$*". For example, call("forward --list") gives "-s 2G0YC1ZF8B0KXY
// forward --list".
std::string call(std::string_view rest) {
  return fmt::format("-s {} {}", SERIAL, rest);
}

class WiredConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KYV_ADB_SERIAL", std::string(SERIAL).c_str(), 1); }
  void TearDown() override { ::unsetenv("KYV_ADB_SERIAL"); }

  // A headset that is online, has the store client installed and running in the foreground.
  static void ready_headset(FakeAdb& adb) {
    // One answer per step. The serial must be in state "device", orvo.client must be listed, pidof
    // must print one number, and dumpsys must hold an mResumed=true entry with more text after it.
    adb.devices(device_line(SERIAL, "device"));
    adb.packages("package:com.oculus.shellenv\npackage:orvo.client\n");
    adb.pidof("4321\n");
    adb.dumpsys("ACTIVITY MANAGER ACTIVITIES\n    mResumed=true mStopped=false mFinished=false\n");
  }

  static orvo::Result<WiredConnectionStatus> setup(const FakeAdb& adb,
                                                   ClientFlavor flavor = {ClientFlavor::Store{}},
                                                   bool autolaunch = false, std::uint16_t control = 9943,
                                                   std::uint16_t stream = 9944) {
    // A fresh WiredConnection per call, with Adb's default time limit. autolaunch defaults to
    // false here, unlike the direct setup calls further down.
    return WiredConnection(Adb{adb.path()}).setup(control, stream, flavor, autolaunch);
  }
};

TEST_F(WiredConnectionTest, EachStepRunsOnlyWhenTheOneBeforeItPassed) {
  // A case that gets past device listing always makes these four calls in order: it lists the
  // forwards and then forwards control and stream. The script prints no forwards here, so both are
  // added.
  const std::vector<std::string> through_forwards{"devices -l", call("forward --list"),
                                                  call("forward tcp:9943 tcp:9943"),
                                                  call("forward tcp:9944 tcp:9944")};
  auto plus = [&](std::vector<std::string> more) {
    auto all = through_forwards;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    std::string name;
    std::function<void(FakeAdb&)> arrange;
    bool autolaunch;
    WiredConnectionStatus status;
    std::vector<std::string> calls;
  };
  // With no candidate installed, the store flavour on a stable engine asks about orvo.client and
  // then orvo.client.stable, so "pm list package" runs twice.
  const Case cases[] = {
      {"serial unset, headset online",
       [](FakeAdb& adb) {
         // Without KYV_ADB_SERIAL, even an online headset is not picked, so setup stops after
         // "devices -l".
         ready_headset(adb);
         ::unsetenv("KYV_ADB_SERIAL");
       },
       false,
       NotReady{"No wired devices found"},
       {"devices -l"}},
      {"headset unauthorized",
       [](FakeAdb& adb) {
         ready_headset(adb);
         adb.devices(device_line(SERIAL, "unauthorized"));
       },
       false,
       NotReady{"No wired devices found"},
       {"devices -l"}},
      {"headset offline",
       [](FakeAdb& adb) {
         ready_headset(adb);
         adb.devices(device_line(SERIAL, "offline"));
       },
       false,
       NotReady{"No wired devices found"},
       {"devices -l"}},
      {"only another headset online",
       [](FakeAdb& adb) {
         ready_headset(adb);
         // An online headset under another serial does not count when the configured one is
         // offline.
         adb.devices(device_line("1WMHH815K50999", "device") + device_line(SERIAL, "offline"));
       },
       false,
       NotReady{"No wired devices found"},
       {"devices -l"}},
      {"no client installed",
       [](FakeAdb& adb) {
         ready_headset(adb);
         adb.packages("package:com.oculus.shellenv\n");
       },
       true, NotReady{"No suitable ORVO client is installed"},
       plus({call("shell pm list package"), call("shell pm list package")})},
      {"client not running, no auto-launch",
       [](FakeAdb& adb) {
         ready_headset(adb);
         adb.pidof("\n");
       },
       false, NotReady{"ORVO client is not running"},
       plus({call("shell pm list package"), call("shell pidof orvo.client")})},
      {"client not running, auto-launch",
       [](FakeAdb& adb) {
         ready_headset(adb);
         // Empty output means not running, as does the lone newline in the case before. With
         // autolaunch, setup then starts the client with monkey and reports it as starting without
         // asking about its activity.
         adb.pidof("");
       },
       true, NotReady{"Starting ORVO client"},
       plus({call("shell pm list package"), call("shell pidof orvo.client"),
             call("shell monkey -p orvo.client 1")})},
      {"client paused",
       [](FakeAdb& adb) {
         ready_headset(adb);
         adb.dumpsys("  mResumed=false mStopped=true\n");
       },
       true, NotReady{"ORVO client is paused"},
       plus({call("shell pm list package"), call("shell pidof orvo.client"),
             call("shell dumpsys activity orvo.client")})},
      {"client in the foreground", ready_headset, true, Ready{},
       plus({call("shell pm list package"), call("shell pidof orvo.client"),
             call("shell dumpsys activity orvo.client")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop calls SetUp() again because an earlier case may have unset KYV_ADB_SERIAL. A fresh
    // FakeAdb per case starts with an empty calls.log.
    SetUp();
    FakeAdb adb;
    c.arrange(adb);
    auto status = setup(adb, {ClientFlavor::Store{}}, c.autolaunch);
    ASSERT_TRUE(status) << status.error().detailed();
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(adb.calls(), c.calls);
  }
}

TEST_F(WiredConnectionTest, OnlyMissingPortsOfThisHeadsetAreForwarded) {
  struct Case {
    std::string forwards;
    std::uint16_t control, stream;
    std::vector<std::string> forward_calls;
  };
  // A listed forward of this serial for a port suppresses that port's forward call. Equal control
  // and stream ports give at most one call, as the last two cases show.
  const Case cases[] = {
      {"", 9943, 9944, {call("forward tcp:9943 tcp:9943"), call("forward tcp:9944 tcp:9944")}},
      {fmt::format("{} tcp:9943 tcp:9943\n", SERIAL), 9943, 9944, {call("forward tcp:9944 tcp:9944")}},
      // A forward of another headset does not count for this one.
      {fmt::format("1WMHH815K50999 tcp:9944 tcp:9944\n{} tcp:9943 tcp:9943\n", SERIAL),
       9943,
       9944,
       {call("forward tcp:9944 tcp:9944")}},
      {fmt::format("{0} tcp:9943 tcp:9943\n{0} tcp:9944 tcp:9944\n", SERIAL), 9943, 9944, {}},
      {"", 9943, 9943, {call("forward tcp:9943 tcp:9943")}},
      {fmt::format("{} tcp:9943 tcp:9943\n", SERIAL), 9943, 9943, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forwards + fmt::format("ports {} {}", c.control, c.stream));
    FakeAdb adb;
    ready_headset(adb);
    adb.forwards(c.forwards);
    auto status = setup(adb, {ClientFlavor::Store{}}, false, c.control, c.stream);
    ASSERT_TRUE(status) << status.error().detailed();
    EXPECT_EQ(*status, WiredConnectionStatus(Ready{}));
    std::vector<std::string> forwards;
    for (const auto& line : adb.calls()) {
      // The " forward tcp:" filter leaves out the "forward --list" query.
      if (line.find(" forward tcp:") != std::string::npos) forwards.push_back(line);
    }
    EXPECT_EQ(forwards, c.forward_calls);
  }
}

TEST_F(WiredConnectionTest, FailedForwardEndsSetupWithAdbsError) {
  FakeAdb adb;
  ready_headset(adb);
  // The expected message shows adb's trailing newlines trimmed and the error appended after the
  // port and serial.
  adb.forward_fails("error: cannot bind listener: Address already in use\n\n");
  auto status = setup(adb);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      fmt::format(
          "Could not forward USB port 9943 to Quest {}: error: cannot bind listener: Address already in use",
          SERIAL));
  // The failed control forward is the last call, so setup stops before the stream forward and
  // before any client query.
  EXPECT_EQ(adb.calls().back(), call("forward tcp:9943 tcp:9943"));
}

TEST_F(WiredConnectionTest, ProcessAndActivityAnswers) {
  struct Case {
    std::string pidof;
    std::string dumpsys;
    std::variant<WiredConnectionStatus, std::string> outcome;
  };
  // Whitespace-only pidof output means not running, and any other output that is not a single
  // number is an error. The dumpsys entry needs a word after mResumed=..., and its value must be
  // exactly true or false.
  const Case cases[] = {
      {"4321", "  mResumed=true mStopped=false", WiredConnectionStatus(Ready{})},
      {"4321", "mResumed=false mStopped=true", WiredConnectionStatus(NotReady{"ORVO client is paused"})},
      // The first line that names the state counts.
      {"4321", "x\n  mResumed=false a\n  mResumed=true b\n",
       WiredConnectionStatus(NotReady{"ORVO client is paused"})},
      // Only the value right of "=" counts, not the key.
      {"4321", "resumed:mResumed=true b", WiredConnectionStatus(Ready{})},
      {"4321", "mResumed=true", std::string("Failed to split resumed state line")},
      {"4321", "mResumed x", std::string("Failed to split resumed state entry")},
      {"4321", "mResumed=yes x", std::string("Failed to parse resumed state value")},
      {"4321", "ACTIVITY MANAGER\n", std::string("Failed to find resumed state line")},
      {"12 34\n", "", std::string("Failed to parse process ID")},
      {"none", "", std::string("Failed to parse process ID")},
      {" \n\t", "", WiredConnectionStatus(NotReady{"ORVO client is not running"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pidof + " / " + c.dumpsys);
    FakeAdb adb;
    ready_headset(adb);
    adb.pidof(c.pidof);
    adb.dumpsys(c.dumpsys);
    auto status = setup(adb);
    // The variant picks the check: a status means setup must succeed with it, and a string is the
    // expected error message.
    if (const auto* expected = std::get_if<WiredConnectionStatus>(&c.outcome)) {
      ASSERT_TRUE(status) << status.error().detailed();
      EXPECT_EQ(*status, *expected);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), std::get<std::string>(c.outcome));
    }
  }
}

TEST(ClientPackages, CandidatesByFlavourAndEngineVersion) {
  struct Case {
    ClientFlavor flavor;
    bool stable;
    std::vector<std::string> candidates;
  };
  // Stable engines try the flavour's preferred package first and then the other stable one, while
  // dev engines only try orvo.client.dev. A custom name always comes first.
  const Case cases[] = {
      {{ClientFlavor::Store{}}, true, {"orvo.client", "orvo.client.stable"}},
      {{ClientFlavor::Store{}}, false, {"orvo.client.dev"}},
      {{ClientFlavor::Github{}}, true, {"orvo.client.stable", "orvo.client"}},
      {{ClientFlavor::Github{}}, false, {"orvo.client.dev"}},
      {{ClientFlavor::Custom{"my.client"}}, true, {"my.client", "orvo.client", "orvo.client.stable"}},
      {{ClientFlavor::Custom{"my.client"}}, false, {"my.client", "orvo.client.dev"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvo_adb::client_package_candidates(c.flavor, c.stable), c.candidates);
  }
  // The engine's own version is a stable one.
  EXPECT_TRUE(orvo::is_stable());
}

TEST_F(WiredConnectionTest, CandidatesAreTriedInOrderEachWithAFreshQuery) {
  FakeAdb adb;
  ready_headset(adb);
  // Only the third candidate of a custom flavour on a stable engine is installed. my.client and
  // orvo.client each get their own "pm list package" query before orvo.client.stable matches.
  adb.packages("package:orvo.client.stable\n");
  auto status = setup(adb, {ClientFlavor::Custom{"my.client"}});
  ASSERT_TRUE(status) << status.error().detailed();
  const auto calls = adb.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), call("shell pm list package")), 3);
  // The pidof call is second to last because the dumpsys activity call follows it.
  EXPECT_EQ(calls.at(calls.size() - 2), call("shell pidof orvo.client.stable"));
}

TEST_F(WiredConnectionTest, CustomNameThatIsNoPackageNameNeverReachesTheHeadset) {
  for (const std::string name :
       {"x; reboot", "orvo.client;reboot", "$(reboot)", "orvo.client reboot", "orvo\n.x"}) {
    SCOPED_TRACE(name);
    FakeAdb adb;
    ready_headset(adb);
    // An unfit custom name is passed over as a candidate, so setup moves on to orvo.client and
    // ends with its dumpsys call, without the name reaching any command.
    auto status = setup(adb, {ClientFlavor::Custom{name}}, true);
    ASSERT_TRUE(status) << status.error().detailed();
    EXPECT_EQ(*status, WiredConnectionStatus(Ready{}));
    for (const auto& line : adb.calls()) EXPECT_EQ(line.find("reboot"), std::string::npos) << line;
    EXPECT_EQ(adb.calls().back(), call("shell dumpsys activity orvo.client"));
  }
  // The command functions refuse such names themselves.
  FakeAdb adb;
  ready_headset(adb);
  const Adb tool{adb.path()};
  EXPECT_FALSE(orvo_adb::commands::start_application(tool, SERIAL, "a.b; reboot"));
  EXPECT_FALSE(orvo_adb::commands::get_process_id(tool, SERIAL, "a.b reboot"));
  EXPECT_FALSE(orvo_adb::commands::is_activity_resumed(tool, SERIAL, "a.b&reboot"));
  auto installed = orvo_adb::commands::is_package_installed(tool, SERIAL, "a.b|reboot");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "\"a.b|reboot\" is not an Android package name");
  // Each command function refuses the name before running adb, so no call is logged.
  EXPECT_TRUE(adb.calls().empty());
}

TEST_F(WiredConnectionTest, HangingAdbIsStoppedAtItsTimeLimit) {
  FakeAdb adb;
  adb.hang();
  const auto start = std::chrono::steady_clock::now();
  // 300 ms ends the script's 60-second sleep early. The context shows it stopped at the first
  // step, device listing.
  auto status = WiredConnection(Adb{adb.path(), 300ms}).setup(9943, 9944, {ClientFlavor::Store{}}, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "adb did not finish within 300 ms");
  EXPECT_EQ(status.error().contexts(), std::vector<std::string>{"Failed to list ADB devices"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(orvo_adb::ADB_COMMAND_TIMEOUT, 10s);
}

TEST_F(WiredConnectionTest, FloodingAdbIsStoppedAtItsOutputLimit) {
  FakeAdb adb;
  adb.flood();
  // 60 s keeps the time limit from firing first, so the 100 MB flood is cut at the output limit of
  // 1048576 = 1024 × 1024 bytes.
  auto status = WiredConnection(Adb{adb.path(), 60s}).setup(9943, 9944, {ClientFlavor::Store{}}, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "adb wrote more than 1048576 bytes of output");
  EXPECT_EQ(status.error().contexts(), std::vector<std::string>{"Failed to list ADB devices"});
}

TEST_F(WiredConnectionTest, AdbThatCannotRunGivesTheSystemsErrorInContext) {
  FakeAdb adb;
  // Without execute permission, starting the script fails. The system's error text becomes the
  // message, with the listing step as its context.
  std::filesystem::permissions(adb.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto status = setup(adb);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Permission denied");
  EXPECT_EQ(status.error().contexts(), std::vector<std::string>{"Failed to list ADB devices"});
}

TEST(RequireAdb, PathFromTheLauncher) {
  FakeAdb adb;
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  // An unset variable gets its own message. An empty value, a bare name, a missing path and a
  // folder all count as invalid, and only the script's own file path is accepted.
  const Case cases[] = {
      {std::nullopt, "Install verified ADB through the launcher first"},
      {"", "Invalid launcher ADB path"},
      {"adb", "Invalid launcher ADB path"},
      {"/nonexistent/adb", "Invalid launcher ADB path"},
      {adb.folder().string(), "Invalid launcher ADB path"},
      {adb.path().string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      ::setenv("KYV_ADB_PATH", c.value->c_str(), 1);
    } else {
      ::unsetenv("KYV_ADB_PATH");
    }
    auto connection = WiredConnection::create();
    if (c.error) {
      ASSERT_FALSE(connection);
      EXPECT_EQ(connection.error().message(), *c.error);
    } else {
      ASSERT_TRUE(connection) << connection.error().detailed();
      EXPECT_EQ(connection->adb().path, adb.path());
    }
  }
  ::unsetenv("KYV_ADB_PATH");
}

}  // namespace
