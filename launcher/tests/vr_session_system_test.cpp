// The VR session controller driven as the Play tab drives it, against the real programs: the
// Engine folder the build assembles (kyv-streamer and the engine library), the test game as
// "Kyv.exe" under Debian's Wine in a copy of the prepared prefix with the runtime registered as
// setup registers it (on an Xvfb display), and the headset simulator as the paired headset, known
// by its address as scripts/demo prepares the session. Each test runs in a network namespace of its
// own, so the engine's and the simulator's ports meet nothing else of this machine. Needs root (the
// namespace) and the mingw build.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>

#include <cstring>

#include "core/environment/installation_layout.hpp"
#include "core/session/vr_session_controller.hpp"
#include "loopback_support.hpp"
#include "session_installation.hpp"
#include "session_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyv::test::ChildProcess;
using system_test::VirtualDisplay;
using testing::modeOf;
using testing::processAlive;
using testing::readFile;
using testing::RecordedUsage;
using testing::runUntilWithin;
using testing::TempFolder;
using testing::tryLock;
using Kind = UsageEvent::Kind;
using State = VRSessionState;

const fs::path kWindowsBuild = KYV_WINDOWS_BUILD_DIR;
const fs::path kResources = KYV_LAUNCHER_RESOURCES;
// A session's start includes Wine's first start in the prefix: generous on a loaded 2-core machine.
constexpr auto kLaunchLimit = 300s;

class SessionOnDebianWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    ASSERT_TRUE(fs::exists(kWindowsBuild / "kyv_test_game.exe")) << "build the mingw preset first";
    ASSERT_TRUE(fs::exists(kResources / "Engine/kyv_openxr.dll")) << "the Engine folder lacks the runtime";
    // The engine's and the simulator's ports, and the engine's announcements, stay in here.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(testing::runProgram({"ip", "link", "set", "lo", "up"}), 0);
    // No mDNS browsing through a daemon of this machine (the system bus is a file, seen from here).
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kyv-launcher-session-bus", 1);

    display = std::make_unique<VirtualDisplay>(temp.path());
    ASSERT_FALSE(display->name().empty());
    ::setenv("DISPLAY", display->name().c_str(), 1);
    QCoreApplication::setOrganizationName(QStringLiteral("kyv-launcher-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("vr-session-system"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder());

    prefix = std::make_unique<testing::WinePrefixCopy>(layout.prefix());
    ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
    const std::string installed = testing::installForSession(layout, kWindowsBuild, kResources, temp.path());
    ASSERT_TRUE(installed.empty()) << installed;
    pairHeadsetSimulator();
    ASSERT_EQ(configuration.missing(), QStringList());
  }

  void TearDown() override {
    session.reset();
    // Whatever a failed test left running.
    for (const auto& [pid, process] : testing::descendantProcesses()) {
      if (process.program.filename() != "Xvfb") ::kill(pid, SIGKILL);
    }
    for (const auto& [pid, program] : testing::childProcesses()) {
      if (program.filename() == "Xvfb") continue;
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("KYV_TEST_GAME_OPTIONS");
  }

  QString settingsFolder() const { return QString::fromStdString((temp / "settings").string()); }

  // The session folder as the engine prepares it, with the simulator as a trusted client reached at
  // its address.
  void pairHeadsetSimulator() {
    const std::string trusted =
        testing::trustHeadsetSimulator(layout, kResources, temp.path(), {"KYVVR_EYE_SIZE=960"});
    ASSERT_TRUE(trusted.empty()) << trusted;
  }

  std::unique_ptr<ChildProcess> startSimulator(const std::string& name) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KYV_HEADSET_SIMULATOR, "--listen", "127.0.0.1", "--wait", "300",
                                 "--video-file", (temp / (name + ".h264")).string()},
        std::vector<std::string>{}, temp / name);
  }

  // Before each session: its game then finds the prefix's desktop up (a session's end ends the
  // holder with every other program of the prefix).
  bool holdsDesktop() { return prefix->holdDesktop(display->name()); }

  VRSessionController& newSession() {
    session = std::make_unique<VRSessionController>(configuration, usage);
    session->setResolution(VRResolution::performance);
    return *session;
  }

  // The session's logs, for a failure's message.
  std::string logs() const {
    if (!session || !session->runDirectory()) return "no run directory";
    const fs::path run = *session->runDirectory();
    return "state: " + ::testing::PrintToString(session->state()) + "\nstreamer.log:\n" +
           readFile(run / "streamer.log") + "\ngame.log:\n" + readFile(run / "game.log");
  }

  bool reaches(const State& state, std::chrono::seconds limit = kLaunchLimit) {
    return runUntilWithin([&] { return session->state() == state; }, limit);
  }

  // The streamer and the game of the running session, found among the children of their keepers
  // (copies of this program): the game is the one that is not the streamer and leads a process
  // group in this session (it may not have become Wine yet; what it left, Wine's server say, does
  // not lead its group or has a session of its own).
  std::pair<pid_t, pid_t> streamerAndGame() const {
    pid_t streamer = 0;
    pid_t game = 0;
    const fs::path streamerProgram = fs::canonical(kResources / "Engine/kyv-streamer");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto below = testing::descendantProcesses();
    for (const auto& [pid, process] : below) {
      const auto keeper = below.find(process.parent);
      if (keeper == below.end() || keeper->second.program != self) continue;
      if (process.program == streamerProgram) {
        streamer = pid;
      } else if (process.group == pid && process.session == ::getsid(0)) {
        game = pid;
      }
    }
    return {streamer, game};
  }

  fs::path lockFile() const { return layout.prefix() / ".kyv-session.lock"; }

  TempFolder temp;
  InstallationLayout layout{temp / "Installation"};
  DevelopmentConfiguration configuration{layout, kResources};
  std::unique_ptr<VirtualDisplay> display;
  std::unique_ptr<testing::WinePrefixCopy> prefix;
  std::shared_ptr<RecordedUsage> usage = std::make_shared<RecordedUsage>();
  std::unique_ptr<VRSessionController> session;
};

TEST_F(SessionOnDebianWine, StartVRStreamsToTheHeadsetAndStopVREndsEverything) {
  ::setenv("KYV_TEST_GAME_OPTIONS", "--frames 0", 1);
  auto simulator = startSimulator("simulator");
  ASSERT_TRUE(holdsDesktop()) << prefix->desktopLog();
  VRSessionController& vr = newSession();
  vr.start(false);
  EXPECT_EQ(vr.state(), State::starting());
  ASSERT_TRUE(reaches(State::running())) << logs();

  const fs::path run = *vr.runDirectory();
  EXPECT_EQ(modeOf(run), "700");
  for (const char* file : {"bridge.bin", "streamer-ready.json", "streamer.log", "game.log", "game.pid"})
    EXPECT_TRUE(fs::exists(run / file)) << file;
  EXPECT_EQ(modeOf(run / "streamer.log"), "600");
  EXPECT_EQ(modeOf(run / "game.log"), "600");
  const auto [streamer, game] = streamerAndGame();
  ASSERT_NE(streamer, 0);
  ASSERT_NE(game, 0);
  // Exactly the digits of the Wine process's id (what `wc -c` counts), nothing more.
  EXPECT_EQ(readFile(run / "game.pid"), std::to_string(game));

  ASSERT_TRUE(runUntilWithin([&] { return usage->count(Kind::vrConnected) == 1; }, kLaunchLimit)) << logs();
  // Each second's reading shows frames written and encoded since the one before.
  std::vector<BridgeSnapshot> readings;
  QObject::connect(&vr, &VRSessionController::snapshotChanged, [&] {
    if (vr.snapshot()) readings.push_back(*vr.snapshot());
  });
  ASSERT_TRUE(runUntilWithin([&] { return readings.size() == 4; }, 120s)) << logs();
  for (std::size_t i = 1; i < readings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(readings[i].connected);
    EXPECT_GT(readings[i].framesWritten, readings[i - 1].framesWritten);
    EXPECT_GT(readings[i].framesEncoded, readings[i - 1].framesEncoded);
  }

  vr.stop();
  EXPECT_EQ(vr.state(), State::stopping());
  EXPECT_EQ(tryLock(lockFile()), 1) << "locked until the clean-up ends";
  ASSERT_TRUE(reaches(State::idle(), 60s)) << logs();
  EXPECT_EQ(tryLock(lockFile()), 0);
  EXPECT_FALSE(processAlive(streamer));
  EXPECT_FALSE(processAlive(game));
  // The streamer ended on its terminate request, cleanly: it removed its bridge.
  EXPECT_FALSE(fs::exists(run / "bridge.bin")) << readFile(run / "streamer.log");
  // Once Wine's server has gone, nothing of the prefix is left.
  EXPECT_TRUE(runUntilWithin([&] { return testing::processesOfPrefix(layout.prefix()).empty(); }, 120s));

  EXPECT_EQ(usage->count(Kind::gameStart), 1);
  EXPECT_EQ(usage->count(Kind::vrConnected), 1);
  EXPECT_EQ(usage->entries.size(), 2u) << "no error";
  // The headset decoded what the session streamed.
  EXPECT_EQ(simulator->wait(60s), 0) << simulator->err();
  EXPECT_NE(simulator->out().find("frames decoded: "), std::string::npos) << simulator->out();
  EXPECT_EQ(simulator->out().find("frames decoded: 0\n"), std::string::npos) << simulator->out();
}

TEST_F(SessionOnDebianWine, ChildrenThatEndOnTheirOwnAndALauncherThatIsKilled) {
  {
    SCOPED_TRACE("the streamer killed while running");
    ::setenv("KYV_TEST_GAME_OPTIONS", "--frames 0", 1);
    auto simulator = startSimulator("simulator-1");
    ASSERT_TRUE(holdsDesktop()) << prefix->desktopLog();
    VRSessionController& vr = newSession();
    vr.start(false);
    ASSERT_TRUE(reaches(State::running())) << logs();
    const auto [streamer, game] = streamerAndGame();
    ASSERT_NE(streamer, 0);
    ASSERT_NE(game, 0);
    ASSERT_EQ(::kill(streamer, SIGKILL), 0);
    ASSERT_TRUE(reaches(State::failed(QStringLiteral(
        "VR streamer stopped (code 9). The game has been left open. Use Stop VR to close it."))))
        << logs();
    EXPECT_TRUE(processAlive(game)) << game << "\n" << logs();
    EXPECT_TRUE(vr.busy());
    EXPECT_EQ(tryLock(lockFile()), 1);
    EXPECT_EQ(usage->count(Kind::error, "streamer_exit"), 1);
    vr.stop();
    ASSERT_TRUE(reaches(State::idle(), 60s)) << logs();
    EXPECT_FALSE(processAlive(game));
    EXPECT_EQ(tryLock(lockFile()), 0);
    simulator.reset();  // its port is free for the next one
  }
  {
    SCOPED_TRACE("the game ends by itself");
    ::setenv("KYV_TEST_GAME_OPTIONS", "--frames 72", 1);
    auto simulator = startSimulator("simulator-2");
    usage->entries.clear();
    ASSERT_TRUE(holdsDesktop()) << prefix->desktopLog();
    VRSessionController& vr = newSession();
    vr.start(false);
    ASSERT_TRUE(reaches(State::running())) << logs();
    ASSERT_TRUE(runUntilWithin([&] { return !vr.state().is(State::Kind::running); }, kLaunchLimit)) << logs();
    ASSERT_TRUE(runUntilWithin([&] { return !vr.busy(); }, 120s)) << logs();
    EXPECT_EQ(vr.state(), State::idle()) << logs();
    EXPECT_EQ(usage->count(Kind::error, "game_exit"), 0);
    EXPECT_NE(readFile(*vr.runDirectory() / "game.log").find("[test game] published "), std::string::npos)
        << logs();
    EXPECT_EQ(tryLock(lockFile()), 0);
    simulator.reset();  // its port is free for the next one
  }
  {
    SCOPED_TRACE("the game fails");
    ::setenv("KYV_TEST_GAME_OPTIONS", "--frames none", 1);
    usage->entries.clear();
    ASSERT_TRUE(holdsDesktop()) << prefix->desktopLog();
    VRSessionController& vr = newSession();
    vr.start(false);
    const State failed = State::failed(QStringLiteral("Kyv exited (code 1). See game.log."));
    ASSERT_TRUE(reaches(failed)) << logs();
    ASSERT_TRUE(runUntilWithin([&] { return !vr.busy(); }, 120s)) << logs();
    EXPECT_EQ(vr.state(), failed);
    EXPECT_EQ(usage->count(Kind::error, "game_exit"), 1);
    EXPECT_NE(readFile(*vr.runDirectory() / "game.log").find("Usage: kyv_test_game.exe"), std::string::npos);
  }
  {
    SCOPED_TRACE("a launcher killed during its session");
    session.reset();
    // The killed launcher's keepers come to this program, which collects them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::setenv("KYV_TEST_GAME_OPTIONS", "--frames 0", 1);
    // No holder here: the game's Wine starts the prefix's server inside the launcher's reach, which
    // is what this case shows ending with the launcher.
    ChildProcess driver({KYV_SESSION_DRIVER, layout.root().string(), kResources.string(),
                         (temp / "driver-settings").string()},
                        {}, temp / "driver");
    ASSERT_TRUE(runUntilWithin([&] { return driver.out().starts_with("running ") || !driver.running(); },
                               kLaunchLimit))
        << driver.out() << driver.err();
    std::string line = driver.out();
    ASSERT_TRUE(line.starts_with("running ")) << line;
    const fs::path run = line.substr(8, line.find('\n') - 8);
    const pid_t game = std::stoi(readFile(run / "game.pid"));
    pid_t streamer = 0;
    const fs::path streamerProgram = fs::canonical(kResources / "Engine/kyv-streamer");
    for (const auto& [pid, process] : testing::descendantProcesses())
      if (process.program == streamerProgram) streamer = pid;
    ASSERT_NE(streamer, 0);
    ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
    driver.wait(60s);
    // The session went with the launcher: its keepers ended the streamer, the game and every
    // program of the prefix, and no child of it holds a lock.
    EXPECT_TRUE(runUntilWithin([&] { return !processAlive(streamer) && !processAlive(game); }, 60s));
    EXPECT_TRUE(runUntilWithin([&] { return testing::processesOfPrefix(layout.prefix()).empty(); }, 60s));
    EXPECT_EQ(tryLock(lockFile()), 0);
    EXPECT_EQ(tryLock(layout.root() / "setup.lock"), 0);
  }
}

}  // namespace
}  // namespace kyv::launcher
