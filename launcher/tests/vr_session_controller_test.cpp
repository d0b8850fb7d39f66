// The VR session controller against stand-ins of its two children (stand_in_child.cpp as the
// engine folder's kyv-streamer and as the installation's wine): command lines, environments and
// files of a launch, readiness, the watch of a running session, the ends of the children, Stop VR
// with its clean-up, the refusals and the saved pickers. Tests wait for the controller's signals
// and states, never for a time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/platform.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/normal_hair_preferences.hpp"
#include "core/session/streamer_readiness.hpp"
#include "core/session/vr_session_controller.hpp"
#include "session_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeHeadBytes;
using testing::lines;
using testing::modeOf;
using testing::processAlive;
using testing::readFile;
using testing::RecordedUsage;
using testing::runTask;
using testing::runUntilWithin;
using testing::TempFolder;
using testing::tryLock;
using testing::writeFile;
using Kind = UsageEvent::Kind;
using State = VRSessionState;

const fs::path kStandIn = KYV_STAND_IN;
constexpr char kReady[] = R"({"bridgeVersion":2,"hardwareEncoder":false})";
const QString kNotReady = QStringLiteral("Streamer did not create its private connection.");

// The stand-ins' folder: what each child was given and what it is to do.
class StandIns {
 public:
  explicit StandIns(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

  const fs::path& folder() const { return folder_; }
  fs::path file(const std::string& role, const std::string& suffix) const {
    return folder_ / (role + suffix);
  }
  void plan(const std::string& role, const std::string& suffix, const std::string& content) const {
    writeFile(file(role, suffix), content);
  }
  void unplan(const std::string& role, const std::string& suffix) const { fs::remove(file(role, suffix)); }
  std::vector<std::string> arguments(const std::string& role) const { return lines(file(role, ".args")); }
  std::map<std::string, std::string> environment(const std::string& role) const {
    std::map<std::string, std::string> variables;
    for (const auto& line : lines(file(role, ".env"))) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return variables;
  }
  std::string workingFolder(const std::string& role) const { return readFile(file(role, ".cwd")); }
  bool started(const std::string& role) const { return fs::exists(file(role, ".pid")); }
  pid_t pid(const std::string& role) const { return std::stoi(readFile(file(role, ".pid"))); }
  bool terminated(const std::string& role) const {
    return lines(file(role, ".signals")) == std::vector<std::string>{"TERM"};
  }

 private:
  fs::path folder_;
};

// A regular installation whose streamer and wine are the stand-ins, with everything Start VR checks.
class VRSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QCoreApplication::setOrganizationName(QStringLiteral("kyv-launcher-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("vr-session"));
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, QString::fromStdString((temp / "settings").string()));
    ::setenv("KYV_STAND_IN_FOLDER", standIns.folder().c_str(), 1);

    testing::layOutStandInInstallation(layout, configuration, kStandIn);

    standIns.plan("kyv-streamer", ".head", BridgeHeadBytes{}.bytes());
    standIns.plan("kyv-streamer", ".ready", kReady);
  }

  void TearDown() override {
    // A clean-up still pending ends first (its task would outlive the test).
    for (const auto& session : controllers)
      runUntilWithin([&] { return !session->busy(); }, std::chrono::seconds(30));
    controllers.clear();
    // A launch that a quit cancelled resumes from the event loop, and ends then (its controller is
    // gone). A test whose last wait was over at its first look never ran the loop after the quit.
    QCoreApplication::sendPostedEvents();
    // A stand-in a failed test left behind.
    for (const char* role : {"kyv-streamer", "wine", "wineserver"}) {
      if (!standIns.started(role)) continue;
      const pid_t pid = standIns.pid(role);
      if (processAlive(pid) && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  }

  VRSessionController& controller(VRSessionController::Timing timing = fastTiming(),
                                  std::optional<DevelopmentConfiguration> of = std::nullopt) {
    controllers.push_back(std::make_unique<VRSessionController>(of.value_or(configuration), usage, timing));
    return *controllers.back();
  }

  static VRSessionController::Timing fastTiming() {
    VRSessionController::Timing timing;
    timing.monitorInterval = 20ms;
    timing.stopGrace = 200ms;
    timing.exitPoll = 10ms;
    return timing;
  }

  static bool reaches(VRSessionController& session, const State& state) {
    return runUntilWithin([&] { return session.state() == state; });
  }

  // Runs a session up to `running`, both stand-ins started.
  void runSession(VRSessionController& session, bool audio = false) {
    for (const char* role : {"kyv-streamer", "wine"}) {
      standIns.unplan(role, ".pid");
      standIns.unplan(role, ".signals");
    }
    session.start(audio);
    ASSERT_TRUE(reaches(session, State::running())) << ::testing::PrintToString(session.state());
    ASSERT_TRUE(runUntilWithin([&] { return standIns.started("kyv-streamer") && standIns.started("wine"); }));
  }

  // The game starts a server that leaves its session, as Wine's does: the stand-in under the name
  // "wineserver", outside the Wine folder, so that no wineserver command of the clean-up finds it.
  void gameStartsAWineServer() {
    const fs::path server = temp / "Server" / "wineserver";
    fs::create_directories(server.parent_path());
    fs::create_symlink(kStandIn, server);
    standIns.plan("wine", ".start", "setsid -f '" + server.string() + "'");
  }

  // The session driver (a launcher reduced to one session) on the stand-in installation. Each driver
  // writes its output to a file of its own: a test that starts one after another reads each one's.
  kyv::test::ChildProcess startDriver(std::vector<std::string> more = {}) {
    std::vector<std::string> argv{KYV_SESSION_DRIVER, layout.root().string(), (temp / "Resources").string(),
                                  (temp / "driver-settings").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return kyv::test::ChildProcess(std::move(argv), {},
                                   temp / ("driver-" + std::to_string(++driversStarted)));
  }

  fs::path lockFile(const DevelopmentConfiguration& of) const { return of.prefix() / ".kyv-session.lock"; }
  fs::path lockFile() const { return lockFile(configuration); }
  fs::path setupLockFile() const { return layout.root() / "setup.lock"; }

  TempFolder temp;
  int driversStarted = 0;
  StandIns standIns{temp / "stand-ins"};
  InstallationLayout layout{temp / "Installation"};
  DevelopmentConfiguration configuration{layout, temp / "Resources"};
  std::shared_ptr<RecordedUsage> usage = std::make_shared<RecordedUsage>();
  std::vector<std::unique_ptr<VRSessionController>> controllers;
};

TEST_F(VRSessionTest, PickersComeFromTheSavedPreferencesAndAreSavedOnEveryAssignment) {
  struct Case {
    const char* name;
    std::optional<QVariant> resolution;
    std::optional<QVariant> mode;
    bool appleRenderer;
    VRResolution expectedResolution;
    VRGraphicsMode expectedMode;
  };
  const Case cases[] = {
      {"nothing saved", {}, {}, false, VRResolution::balanced, VRGraphicsMode::performance},
      {"1536 and normal hair", QString("1536"), QString("normalHair"), false, VRResolution::high,
       VRGraphicsMode::normalHair},
      {"720", QString("720"), QString("performance"), false, VRResolution::balanced,
       VRGraphicsMode::performance},
      {"empty texts", QString(""), QString(""), false, VRResolution::balanced, VRGraphicsMode::performance},
      {"hair compatibility", QString("2048"), QString("hairCompatibility"), false, VRResolution::ultra,
       VRGraphicsMode::performance},
      {"normal hair with the Apple renderer", QString("960"), QString("normalHair"), true,
       VRResolution::performance, VRGraphicsMode::performance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QSettings settings;
      settings.clear();
      if (c.resolution) settings.setValue("vrEyeResolution", *c.resolution);
      if (c.mode) settings.setValue("vrGraphicsMode", *c.mode);
    }
    const DevelopmentConfiguration of =
        c.appleRenderer ? DevelopmentConfiguration::normalHair(configuration) : configuration;
    VRSessionController session(of, usage);
    EXPECT_EQ(session.resolution(), c.expectedResolution);
    EXPECT_EQ(session.graphicsMode(), c.expectedMode);
    EXPECT_EQ(session.transport(), VRTransport::wifi);
    EXPECT_EQ(session.state(), State::idle());
    EXPECT_EQ(session.audioStatus(), "Off");
    EXPECT_FALSE(session.busy());
    // A mode taken from the preferences is written back; one that was refused is left as it was.
    if (c.expectedMode == VRGraphicsMode::normalHair) {
      EXPECT_EQ(QSettings().value("vrGraphicsMode"), "normalHair");
    }
    if (c.name == std::string("hair compatibility")) {
      EXPECT_EQ(QSettings().value("vrGraphicsMode"), "hairCompatibility");
    }
  }

  VRSessionController session(configuration, usage);
  session.setResolution(VRResolution::ultra);
  session.setGraphicsMode(VRGraphicsMode::hairCompatibility);
  session.setTransport(VRTransport::usb);
  QSettings settings;
  EXPECT_EQ(settings.value("vrEyeResolution"), "2048");
  EXPECT_EQ(settings.value("vrGraphicsMode"), "hairCompatibility");
  EXPECT_FALSE(settings.contains("transport"));
  EXPECT_EQ(settings.allKeys().size(), 2);
  // Nothing of the installation is touched by the model itself.
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(VRSessionTest, SelectedConfigurationIsTheNormalHairVariantOnlyOnARegularConfiguration) {
  VRSessionController& session = controller();
  EXPECT_EQ(session.selectedConfiguration(), configuration);
  session.setGraphicsMode(VRGraphicsMode::normalHair);
  const DevelopmentConfiguration hair = session.selectedConfiguration();
  EXPECT_EQ(hair.root(), layout.root() / "NormalHair");
  EXPECT_TRUE(hair.appleRenderer());
  EXPECT_EQ(hair, DevelopmentConfiguration::normalHair(configuration));

  const DevelopmentConfiguration apple(temp / "HairTest", temp / "Resources", temp / "wine64", true);
  VRSessionController& appleSession = controller(fastTiming(), apple);
  appleSession.setGraphicsMode(VRGraphicsMode::normalHair);
  EXPECT_EQ(appleSession.selectedConfiguration(), apple);
}

TEST_F(VRSessionTest, UsbSetupIssueNamesWhatIsMissing) {
  const QString noTools = QStringLiteral(
      "USB tools are missing. Open Setup, accept the Android SDK license and choose Find USB headsets. Then "
      "select "
      "your Quest 3 and choose Install Orvo.");
  const QString noHeadset = QStringLiteral(
      "No Quest 3 is saved for USB. Connect your headset, allow USB debugging inside it, then open Setup, "
      "choose "
      "Find USB headsets, select your Quest 3 and choose Install Orvo.");
  VRSessionController& session = controller();
  const fs::path adb = layout.root() / "Android/platform-tools/adb";
  const fs::path device = layout.pairing() / "device.json";
  EXPECT_EQ(session.usbSetupIssue(), noTools);
  writeFile(adb, "#!/bin/sh\n");
  EXPECT_EQ(session.usbSetupIssue(), noTools) << "not executable";
  fs::permissions(adb, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(session.usbSetupIssue(), noHeadset) << "no device.json";

  struct Case {
    std::string record;
    bool valid;
  };
  const Case cases[] = {
      {R"({"serial":"1WMHH123","model":"Meta Quest 3"})", true},
      {R"({"serial":"AB_-9","model":"Oculus Quest 3","extra":1})", true},
      {R"({"serial":"ABC","model":"Quest 3"})", false},
      {R"({"serial":"1WMHH.12","model":"Quest 3"})", false},
      {R"({"serial":"1WMHH12\n","model":"Quest 3"})", false},
      {R"({"serial":")" + std::string(65, 'A') + R"(","model":"Quest 3"})", false},
      {R"({"serial":")" + std::string(64, 'A') + R"(","model":"Quest 3"})", true},
      {R"({"serial":"1WMHH123","model":"Quest 2"})", false},
      {R"({"serial":"1WMHH123","model":"Quest	3"})", false},
      {R"({"serial":"1WMHH123"})", false},
      {R"(["1WMHH123","Quest 3"])", false},
      {R"({"serial":"1WMHH123","model":"Quest 3")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    writeFile(device, c.record);
    EXPECT_EQ(session.usbSetupIssue(), c.valid ? std::nullopt : std::optional(noHeadset));
  }
}

TEST(StreamerReadiness, OnlyTheExpectedReadyFileWithARunningBridgeCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> ready;
    std::optional<BridgeHeadBytes> head;
    bool needsHardware;
    bool expected;
  };
  const std::string hardware = R"({"bridgeVersion":2,"hardwareEncoder":true})";
  const Case cases[] = {
      {"ready", kReady, BridgeHeadBytes{}, false, true},
      {"ready with a hardware encoder where needed", hardware, BridgeHeadBytes{}, true, true},
      {"no hardware encoder where needed", kReady, BridgeHeadBytes{}, true, false},
      {"more members", R"({"bridgeVersion":2,"hardwareEncoder":false,"x":[1]})", BridgeHeadBytes{}, false,
       true},
      {"bridge version 1", R"({"bridgeVersion":1,"hardwareEncoder":true})", BridgeHeadBytes{}, false, false},
      {"bridge version as text", R"({"bridgeVersion":"2","hardwareEncoder":true})", BridgeHeadBytes{}, false,
       false},
      {"encoder flag as text", R"({"bridgeVersion":2,"hardwareEncoder":"true"})", BridgeHeadBytes{}, false,
       false},
      {"encoder flag missing", R"({"bridgeVersion":2})", BridgeHeadBytes{}, false, false},
      {"half written", R"({"bridgeVersion":2,"hardw)", BridgeHeadBytes{}, false, false},
      {"an array", R"([2,true])", BridgeHeadBytes{}, false, false},
      {"no ready file", std::nullopt, BridgeHeadBytes{}, false, false},
      {"no bridge", kReady, std::nullopt, false, false},
      {"stopped bridge", kReady, BridgeHeadBytes{.stopped = true}, false, false},
      {"foreign bridge", kReady, BridgeHeadBytes{.magic = 0x12345678}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder run;
    if (c.ready) writeFile(run / "streamer-ready.json", *c.ready);
    if (c.head) writeFile(run / "bridge.bin", c.head->bytes() + std::string(100, '\0'));
    EXPECT_EQ(streamerReady(run / "bridge.bin", run.path(), c.needsHardware), c.expected);
  }
}

// Start VR as the Play tab calls it: both command lines, environments and working folders, the run
// directory and its files, then Stop VR.
TEST_F(VRSessionTest, LaunchStartsTheStreamerThenTheGameWithTheirCommandLines) {
  struct Case {
    const char* name;
    VRTransport transport;
    bool audio;
    VRResolution resolution;
  };
  const Case cases[] = {
      {"Wi-Fi without audio", VRTransport::wifi, false, VRResolution::performance},
      {"Wi-Fi with audio", VRTransport::wifi, true, VRResolution::ultra},
      {"USB", VRTransport::usb, false, VRResolution::balanced},
  };
  // adb records its calls, and whether the streamer had been started by then.
  const fs::path adbCalls = temp / "adb.calls";
  writeFile(layout.root() / "Android/platform-tools/adb",
            "#!/bin/sh\nstreamer=before; [ -e '" + standIns.file("kyv-streamer", ".args").string() +
                "' ] && streamer=after\necho \"$* $streamer\" >> '" + adbCalls.string() + "'\n");
  fs::permissions(layout.root() / "Android/platform-tools/adb", fs::perms::owner_all);
  writeFile(layout.pairing() / "device.json", R"({"serial":"1WMHH12345","model":"Meta Quest 3"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usage->entries.clear();
    fs::remove(adbCalls);
    VRSessionController& session = controller();
    session.setTransport(c.transport);
    session.setResolution(c.resolution);
    runSession(session, c.audio);

    ASSERT_TRUE(session.runDirectory());
    const fs::path run = *session.runDirectory();
    const std::string sessionText = run.filename().string();
    EXPECT_EQ(run.parent_path(), layout.root() / ".runtime/runs");
    EXPECT_EQ(sessionText,
              UsageEvent::uuidText(QUuid::fromString(QString::fromStdString(sessionText))).toStdString());
    EXPECT_EQ(modeOf(run), "700");
    EXPECT_EQ(modeOf(run / "streamer.log"), "600");
    EXPECT_EQ(modeOf(run / "game.log"), "600");
    // Both outputs of each child in its log.
    EXPECT_EQ(readFile(run / "streamer.log"),
              "kyv-streamer stand-in standard error\nkyv-streamer stand-in started\n");
    EXPECT_EQ(readFile(run / "game.log"), "wine stand-in standard error\nwine stand-in started\n");
    EXPECT_EQ(readFile(run / "game.pid"), std::to_string(standIns.pid("wine")));

    const fs::path engine = fs::absolute(configuration.engine());
    const fs::path sessionFolder =
        c.transport == VRTransport::usb ? layout.pairing() / "USB" : layout.pairing();
    std::vector<std::string> streamerArguments = {(engine / platform::kEngineLibraryName).string(),
                                                  sessionFolder.string(), (run / "bridge.bin").string(),
                                                  c.transport == VRTransport::usb ? "usb" : "wifi"};
    if (c.audio) {
      streamerArguments.push_back("--audio-pid-file");
      streamerArguments.push_back((run / "game.pid").string());
    }
    EXPECT_EQ(standIns.arguments("kyv-streamer"), streamerArguments);
    EXPECT_EQ(standIns.workingFolder("kyv-streamer"), run.string());
    auto streamerEnvironment = standIns.environment("kyv-streamer");
    EXPECT_EQ(streamerEnvironment["KYVVR_EYE_SIZE"], rawValue(c.resolution));
    EXPECT_EQ(streamerEnvironment["KYV_STAND_IN_FOLDER"], standIns.folder().string()) << "inherited";
    if (c.transport == VRTransport::usb) {
      EXPECT_EQ(streamerEnvironment["KYV_ADB_PATH"], (layout.root() / "Android/platform-tools/adb").string());
      EXPECT_EQ(streamerEnvironment["KYV_ADB_SERIAL"], "1WMHH12345");
      // adb's server runs before the streamer, so that it is none of the session's: it stays after
      // the session, as adb leaves it, and the headset stays attached.
      EXPECT_EQ(lines(adbCalls), std::vector<std::string>{"start-server before"});
    } else {
      EXPECT_FALSE(fs::exists(adbCalls));
      EXPECT_FALSE(streamerEnvironment.contains("KYV_ADB_PATH"));
      EXPECT_FALSE(streamerEnvironment.contains("KYV_ADB_SERIAL"));
    }

    EXPECT_EQ(standIns.arguments("wine"),
              (std::vector<std::string>{"Kyv.exe", "-vrmode", "OpenVR", "-screen-fullscreen", "0",
                                        "-screen-width", "1280", "-screen-height", "720"}));
    EXPECT_EQ(standIns.workingFolder("wine"), layout.game().string());
    auto gameEnvironment = standIns.environment("wine");
    for (const auto& [name, value] : configuration.wineEnvironment(VRGraphicsMode::performance))
      EXPECT_EQ(gameEnvironment[name], value) << name;
    EXPECT_EQ(gameEnvironment["KYVVR_BRIDGE"], "Z:" + (run / "bridge.bin").string());
    EXPECT_EQ(gameEnvironment["KYVVR_EYE_SIZE"], rawValue(c.resolution));
    EXPECT_FALSE(gameEnvironment.contains("KYV_ADB_SERIAL"));

    EXPECT_EQ(session.audioStatus(), c.audio ? "Waiting for game audio / macOS permission" : "Off");
    EXPECT_TRUE(session.busy());
    EXPECT_EQ(tryLock(lockFile()), 1);
    EXPECT_EQ(usage->entries,
              (std::vector<RecordedUsage::Entry>{
                  {Kind::gameStart, QUuid::fromString(QString::fromStdString(sessionText)), {}}}));

    session.stop();
    ASSERT_TRUE(reaches(session, State::idle()));
    EXPECT_TRUE(standIns.terminated("kyv-streamer"));
    EXPECT_TRUE(standIns.terminated("wine"));
    EXPECT_EQ(session.runDirectory(), run) << "kept after the session";
    EXPECT_EQ(tryLock(lockFile()), 0);
    EXPECT_EQ(usage->entries.size(), 1u);
    for (const char* role : {"kyv-streamer", "wine"}) {
      for (const char* suffix : {".args", ".env"}) standIns.unplan(role, suffix);
    }
  }
}

TEST_F(VRSessionTest, AStreamerThatIsNeverReadyIsTerminatedAndTheLaunchFails) {
  struct Case {
    const char* name;
    std::optional<std::string> ready;
    BridgeHeadBytes head;
    bool hardwareRequired;
  };
  const Case cases[] = {
      {"bridge version 1", R"({"bridgeVersion":1,"hardwareEncoder":true})", {}, false},
      {"stopped bridge", kReady, {.stopped = true}, false},
      {"no hardware encoder where required", kReady, {}, true},
      {"no ready file", std::nullopt, {}, false},
  };
  // Two seconds of readiness: a margin for the stand-in's start on two loaded cores, so that the
  // terminate reaches a stand-in that records it.
  VRSessionController::Timing timing = fastTiming();
  timing.readinessAttempts = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usage->entries.clear();
    if (c.ready) {
      standIns.plan("kyv-streamer", ".ready", *c.ready);
    } else {
      standIns.unplan("kyv-streamer", ".ready");
    }
    standIns.plan("kyv-streamer", ".head", c.head.bytes());
    standIns.unplan("kyv-streamer", ".signals");
    platform::HardwareEncoderRequirementOverride hardware(c.hardwareRequired);
    VRSessionController& session = controller(timing);
    session.start(false);
    ASSERT_TRUE(reaches(session, State::failed(kNotReady)));
    EXPECT_EQ(usage->count(Kind::error, "launch_failed"), 1);
    EXPECT_FALSE(fs::exists(standIns.file("wine", ".args"))) << "no game started";
    // The failure stays through the clean-up, which terminates the streamer and frees the lock.
    ASSERT_TRUE(runUntilWithin([&] { return !session.busy(); }));
    EXPECT_EQ(session.state(), State::failed(kNotReady));
    EXPECT_TRUE(standIns.terminated("kyv-streamer"));
    EXPECT_EQ(tryLock(lockFile()), 0);
  }
}

TEST_F(VRSessionTest, AStreamerThatEndsAtOnceFailsTheLaunchWithItsLogKept) {
  standIns.unplan("kyv-streamer", ".ready");
  standIns.plan("kyv-streamer", ".exit", "5");
  VRSessionController& session = controller();
  session.start(false);
  const State failed = State::failed(QStringLiteral("Streamer failed to start. See streamer.log."));
  ASSERT_TRUE(reaches(session, failed));
  ASSERT_TRUE(runUntilWithin([&] { return !session.busy(); }));
  EXPECT_EQ(session.state(), failed);
  EXPECT_EQ(readFile(*session.runDirectory() / "streamer.log"),
            "kyv-streamer stand-in standard error\nkyv-streamer stand-in started\n");
  // Whichever saw the end first, the launch's attempt or the streamer's own handler, one error counts.
  EXPECT_EQ(usage->count(Kind::error, "launch_failed") + usage->count(Kind::error, "streamer_exit"), 1);
  EXPECT_EQ(usage->entries.size(), 1u);
  EXPECT_EQ(tryLock(lockFile()), 0);
}

// A streamer that ends during the launch fails it, whenever its end is noticed. Here it has ended
// (a zombie nobody reaped yet) by the time the game has been started, before the session runs: its
// own report would only come once the session runs, and leave the game open.
TEST_F(VRSessionTest, AStreamerThatEndsWhileTheGameStartsFailsTheWholeLaunch) {
  VRSessionController& session = controller();
  QObject scope;
  pid_t streamer = 0;
  // The audio line is published by the launch right after the game started.
  QObject::connect(&session, &VRSessionController::audioStatusChanged, &scope, [&] {
    if (streamer != 0 || !session.state().is(State::Kind::starting)) return;
    // The launch found it ready: its id follows at once. The event loop must not turn here (the
    // launch waits in it), so the stand-in's files are polled.
    ASSERT_TRUE(kyv::test::eventually([&] { return standIns.started("kyv-streamer"); }, 60s));
    streamer = standIns.pid("kyv-streamer");
    ASSERT_EQ(::kill(streamer, SIGKILL), 0);
    ASSERT_TRUE(kyv::test::eventually([&] { return !processAlive(streamer); }, 60s));
  });
  session.start(true);
  ASSERT_TRUE(runUntilWithin(
      [&] { return session.state().is(State::Kind::running) || session.state().is(State::Kind::failed); }));
  ASSERT_NE(streamer, 0);
  const State failed = State::failed(QStringLiteral("Streamer failed to start. See streamer.log."));
  EXPECT_EQ(session.state(), failed);
  const pid_t game = std::stoi(readFile(*session.runDirectory() / "game.pid"));
  ASSERT_TRUE(runUntilWithin([&] { return !session.busy(); }));
  EXPECT_EQ(session.state(), failed);
  EXPECT_FALSE(processAlive(game)) << "the game was ended with the launch";
  EXPECT_EQ(tryLock(lockFile()), 0);
  EXPECT_EQ(usage->count(Kind::error, "launch_failed"), 1);
  EXPECT_EQ(usage->count(Kind::error, "streamer_exit"), 0);
}

// Each launch brings the environment in line before the game starts: the graphics DLLs of the
// mode in system32, and the Engine folder's runtime on drive C.
TEST_F(VRSessionTest, TheLaunchPlacesTheModesGraphicsFilesAndTheBundledRuntime) {
  writeFile(configuration.engine() / "kyv_openxr.dll", "runtime 2");
  VRSessionController& session = controller();
  runSession(session);
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
    EXPECT_EQ(readFile(configuration.prefix() / "drive_c/windows/system32" / dll), dll) << dll;
  EXPECT_EQ(readFile(configuration.prefix() / "drive_c/kyv_openxr.dll"), "runtime 2");
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
}

TEST_F(VRSessionTest, MonitorPublishesTheBridgeHeadAndTheFirstConnectionOnce) {
  VRSessionController& session = controller();
  runSession(session, true);
  const fs::path run = *session.runDirectory();
  int pass = 0;
  // Each step writes the bridge head (or takes the file away) and a new audio line, and waits for
  // the monitor pass that shows that line: the bridge was read earlier in the same pass.
  const auto step = [&](std::optional<BridgeHeadBytes> head, std::string extra = {}) {
    if (head) {
      writeFile(run / "bridge.bin", head->bytes() + extra);
    } else {
      fs::remove(run / "bridge.bin");
    }
    const std::string line = "pass " + std::to_string(++pass);
    writeFile(run / "audio-status.txt", line);
    EXPECT_TRUE(runUntilWithin([&] { return session.audioStatus() == QString::fromStdString(line); }));
  };
  const auto vrConnected = [&] { return usage->count(Kind::vrConnected); };

  step(BridgeHeadBytes{.connected = true, .written = 10});
  EXPECT_EQ(session.snapshot(), (BridgeSnapshot{true, false, 10, 0, 0}));
  EXPECT_EQ(vrConnected(), 0) << "nothing encoded yet";
  step(BridgeHeadBytes{.connected = false, .written = 10, .encoded = 10});
  EXPECT_EQ(vrConnected(), 0) << "not connected";
  step(BridgeHeadBytes{.connected = true, .written = 20, .encoded = 15}, std::string(1000, '\0'));
  EXPECT_EQ(session.snapshot(), (BridgeSnapshot{true, false, 20, 15, 0}));
  EXPECT_EQ(vrConnected(), 1);
  step(std::nullopt);
  EXPECT_EQ(session.snapshot(), (BridgeSnapshot{true, false, 20, 15, 0}))
      << "a missing bridge keeps the last reading";
  step(BridgeHeadBytes{.connected = false, .written = 30, .encoded = 25});
  step(BridgeHeadBytes{.connected = true, .written = 40, .encoded = 35});
  EXPECT_EQ(vrConnected(), 1) << "a reconnection in the same launch is not recorded again";
  step(BridgeHeadBytes{.connected = true, .written = 50, .encoded = 45, .magic = 0x4B595632});
  EXPECT_EQ(session.snapshot(), std::nullopt) << "a wrong magic drops the reading";
  step(BridgeHeadBytes{.connected = true, .written = 60, .encoded = 55});

  const auto event = std::find_if(usage->entries.begin(), usage->entries.end(),
                                  [](const auto& entry) { return entry.kind == Kind::vrConnected; });
  EXPECT_EQ(UsageEvent::uuidText(event->session).toStdString(), run.filename().string());
  session.stop();
  EXPECT_EQ(session.snapshot(), std::nullopt);
  EXPECT_EQ(session.audioStatus(), "Off");
  ASSERT_TRUE(reaches(session, State::idle()));
}

TEST_F(VRSessionTest, AudioLineIsTheStatusFileTrimmedAndOnlyWithAudio) {
  struct Case {
    const char* name;
    bool audio;
    std::string file;
    QString shown;
  };
  const Case cases[] = {
      {"status with a line end", true, "Capture active; waiting for audible game audio\n",
       "Capture active; waiting for audible game audio"},
      {"white space around", true, " \t Game audio streaming \r\n", "Game audio streaming"},
      {"empty file", true, "", ""},
      {"without audio", false, "Game audio streaming\n", "Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIns.plan("kyv-streamer", ".audio", c.file);
    VRSessionController& session = controller();
    std::vector<QString> shown;
    int readings = 0;
    QObject scope;  // the connections end with the case
    QObject::connect(&session, &VRSessionController::audioStatusChanged, &scope,
                     [&] { shown.push_back(session.audioStatus()); });
    QObject::connect(&session, &VRSessionController::snapshotChanged, &scope, [&] { ++readings; });
    runSession(session, c.audio);
    if (c.audio) {
      ASSERT_TRUE(runUntilWithin([&] { return shown.size() == 2; }));
      EXPECT_EQ(shown, (std::vector<QString>{"Waiting for game audio / macOS permission", c.shown}));
    } else {
      // Passes of the monitor go by (each one publishes the bridge head) without the status moving.
      ASSERT_TRUE(runUntilWithin([&] { return readings >= 3; }));
      EXPECT_EQ(session.audioStatus(), "Off");
      EXPECT_TRUE(shown.empty());
    }
    session.stop();
    ASSERT_TRUE(reaches(session, State::idle()));
  }
}

TEST_F(VRSessionTest, AStreamerThatEndsWhileRunningLeavesTheGameOpen) {
  struct Case {
    int signal;
    int code;
  };
  for (const Case c : {Case{SIGUSR1, 8}, Case{SIGKILL, 9}}) {
    SCOPED_TRACE(c.code);
    usage->entries.clear();
    VRSessionController& session = controller();
    runSession(session);
    ASSERT_EQ(::kill(standIns.pid("kyv-streamer"), c.signal), 0);
    const State failed =
        State::failed(QStringLiteral("VR streamer stopped (code %1). The game has been left open. "
                                     "Use Stop VR to close it.")
                          .arg(c.code));
    ASSERT_TRUE(reaches(session, failed));
    EXPECT_EQ(usage->count(Kind::error, "streamer_exit"), 1);
    EXPECT_TRUE(session.busy()) << "the game still runs";
    EXPECT_TRUE(processAlive(standIns.pid("wine")));
    EXPECT_FALSE(fs::exists(standIns.file("wine", ".signals")));
    EXPECT_EQ(tryLock(lockFile()), 1);

    session.stop();
    ASSERT_TRUE(reaches(session, State::idle()));
    EXPECT_TRUE(standIns.terminated("wine"));
    EXPECT_EQ(usage->count(Kind::error, "game_exit"), 0);
    EXPECT_EQ(tryLock(lockFile()), 0);
  }
}

TEST_F(VRSessionTest, TheGameEndingStopsTheSession) {
  struct Case {
    int code;
    State after;
    int gameExitEvents;
  };
  const Case cases[] = {
      {0, State::idle(), 0},
      {1, State::failed(QStringLiteral("Kyv exited (code 1). See game.log.")), 1},
      {3, State::failed(QStringLiteral("Kyv exited (code 3). See game.log.")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    usage->entries.clear();
    standIns.plan("wine", ".usr1", std::to_string(c.code));
    VRSessionController& session = controller();
    runSession(session);
    ASSERT_EQ(::kill(standIns.pid("wine"), SIGUSR1), 0);
    ASSERT_TRUE(runUntilWithin([&] { return !session.state().is(State::Kind::running); }));
    // The clean-up follows, and a failure stays after it.
    ASSERT_TRUE(runUntilWithin([&] { return !session.busy(); }));
    EXPECT_EQ(session.state(), c.after);
    EXPECT_EQ(usage->count(Kind::error, "game_exit"), c.gameExitEvents);
    EXPECT_EQ(usage->count(Kind::error, "streamer_exit"), 0);
    EXPECT_TRUE(standIns.terminated("kyv-streamer"));
    EXPECT_EQ(tryLock(lockFile()), 0);
  }
}

TEST_F(VRSessionTest, StopTerminatesBothAtOnceAndKillsSurvivorsAfterTheGrace) {
  standIns.plan("wine", ".ignore-term", "");
  VRSessionController& session = controller();
  runSession(session);
  const fs::path run = *session.runDirectory();
  const pid_t streamer = standIns.pid("kyv-streamer");
  const pid_t game = standIns.pid("wine");
  std::vector<State> states;
  QObject::connect(&session, &VRSessionController::stateChanged, [&] { states.push_back(session.state()); });

  session.stop();
  EXPECT_EQ(session.state(), State::stopping());
  EXPECT_TRUE(session.busy());
  EXPECT_EQ(session.snapshot(), std::nullopt);
  EXPECT_EQ(tryLock(lockFile()), 1) << "held until the clean-up ends";
  EXPECT_EQ(tryLock(setupLockFile()), 1) << "held until the clean-up ends";
  ASSERT_TRUE(reaches(session, State::idle()));
  // The game recorded the terminate request before the grace; only a kill ends it, and a killed
  // process writes nothing more.
  EXPECT_TRUE(standIns.terminated("wine"));
  EXPECT_TRUE(standIns.terminated("kyv-streamer"));
  EXPECT_FALSE(processAlive(game));
  EXPECT_FALSE(processAlive(streamer));
  EXPECT_EQ(tryLock(lockFile()), 0);
  EXPECT_EQ(tryLock(setupLockFile()), 0);
  EXPECT_FALSE(session.busy());
  EXPECT_EQ(states, (std::vector<State>{State::stopping(), State::idle()}));
  // The logs are closed, and the exits that stop caused are no error.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    EXPECT_NE(target.parent_path(), run) << target;
  }
  EXPECT_EQ(usage->count(Kind::error, "streamer_exit") + usage->count(Kind::error, "game_exit"), 0);
}

TEST_F(VRSessionTest, StopWhileIdleOnlyPassesThroughStopping) {
  VRSessionController& session = controller();
  bool busyAnnounced = false;
  QObject::connect(&session, &VRSessionController::busyChanged, [&] { busyAnnounced = true; });
  session.stop();
  EXPECT_EQ(session.state(), State::stopping());
  EXPECT_TRUE(session.busy());
  EXPECT_TRUE(busyAnnounced);
  ASSERT_TRUE(reaches(session, State::idle()));
  EXPECT_FALSE(session.busy());
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_TRUE(usage->entries.empty());
}

// A Wine server that takes its time to end keeps the first clean-up, and with it the lock, busy. A
// second Stop VR joins that clean-up: the session is stopping for as long as the lock is held, and
// a Start VR made the moment it is idle finds the lock free.
TEST_F(VRSessionTest, ASecondStopJoinsThePendingCleanupUntilTheLockIsFree) {
  const fs::path server = layout.wine().parent_path() / "wineserver";
  const fs::path ending = temp / "wineserver.ending";
  const fs::path gate = temp / "wineserver.gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // -k ends the prefix's programs the first time only once the test opens the gate, however long
  // the test takes to get there; then no server answers.
  writeFile(server, "#!/bin/sh\nif [ \"$1\" = -k ]; then [ -e '" + ending.string() + "' ] && exit 1; : > '" +
                        ending.string() + "'; read line < '" + gate.string() + "'; fi\n");
  fs::permissions(server, fs::perms::owner_all);
  VRSessionController& session = controller();
  runSession(session);

  struct Seen {
    State state;
    bool busy;
    int lock;
  };
  std::vector<Seen> seen;
  bool restarted = false;
  QObject scope;
  const auto note = [&] { seen.push_back({session.state(), session.busy(), tryLock(lockFile())}); };
  QObject::connect(&session, &VRSessionController::busyChanged, &scope, note);
  QObject::connect(&session, &VRSessionController::stateChanged, &scope, [&] {
    note();
    if (!restarted && session.state() == State::idle()) {
      restarted = true;
      session.start(false);
    }
  });

  session.stop();
  ASSERT_TRUE(runUntilWithin([&] { return fs::exists(ending); })) << "the clean-up ends the server";
  session.stop();
  EXPECT_EQ(session.state(), State::stopping());
  session.start(false);
  EXPECT_EQ(session.state(), State::stopping()) << "Start VR waits for the clean-up";
  EXPECT_FALSE(restarted);
  // Read and write: opening never waits for the reader, and the line stays in the pipe for it while
  // this end is open.
  const int opened = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(opened, 0) << std::strerror(errno);
  ASSERT_EQ(::write(opened, "go\n", 3), 3);
  const bool ranAgain =
      runUntilWithin([&] { return restarted && !session.state().is(State::Kind::starting); });
  ::close(opened);
  ASSERT_TRUE(ranAgain);
  EXPECT_EQ(session.state(), State::running());
  for (const Seen& entry : seen) {
    if (entry.state == State::idle() || !entry.busy) {
      EXPECT_EQ(entry.lock, 0) << "idle with the lock held";
    }
  }
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
  EXPECT_EQ(tryLock(lockFile()), 0);
}

// A launcher killed outright during its session (no quit, no clean-up) takes the session with it: the
// keepers of the streamer and the game end both and the Wine server the game started, which is
// asked to end first (Wine's then writes its registry), so the next launcher finds the locks free
// and nothing of the session running, and plays alone. The launcher here is the session driver.
TEST_F(VRSessionTest, ALauncherKilledDuringItsSessionLeavesNothingRunning) {
  gameStartsAWineServer();
  kyv::test::ChildProcess launcher = startDriver();
  ASSERT_TRUE(launcher.wait_for_output("running ", 60s)) << launcher.output();
  ASSERT_TRUE(runUntilWithin([&] {
    return standIns.started("kyv-streamer") && standIns.started("wine") && standIns.started("wineserver");
  }));
  const pid_t streamer = standIns.pid("kyv-streamer");
  const pid_t game = standIns.pid("wine");
  const pid_t server = standIns.pid("wineserver");
  EXPECT_NE(::getsid(server), ::getsid(game)) << "the server left the game's session";
  EXPECT_EQ(tryLock(setupLockFile()), 1);
  EXPECT_EQ(tryLock(lockFile()), 1);

  ASSERT_EQ(::kill(launcher.pid(), SIGKILL), 0);
  ASSERT_TRUE(launcher.wait(60s));
  EXPECT_TRUE(runUntilWithin(
      [&] { return !processAlive(streamer) && !processAlive(game) && !processAlive(server); }, 20s))
      << "streamer " << streamer << (processAlive(streamer) ? " runs" : " ended") << ", game " << game
      << (processAlive(game) ? " runs" : " ended") << ", Wine server " << server
      << (processAlive(server) ? " runs" : " ended");
  EXPECT_TRUE(standIns.terminated("wineserver")) << "the Wine server was killed without being asked to end";
  EXPECT_EQ(tryLock(setupLockFile()), 0);
  EXPECT_EQ(tryLock(lockFile()), 0);

  standIns.unplan("wine", ".start");
  VRSessionController& session = controller();
  runSession(session);
  EXPECT_NE(standIns.pid("wine"), game);
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
}

// A launcher that ends while its clean-up's "wineserver -k" hangs takes that command with it, be it
// by its exit once its quit is over (its quit waits for a busy session only so long) or killed
// outright: a new session in the prefix would meet it still pending. Here the game ends by itself,
// and the clean-up of the session driver (0.1 s grace) meets the hanging -k.
TEST_F(VRSessionTest, AWineServerCommandStillRunningEndsWithItsLauncher) {
  const fs::path server = layout.wine().parent_path() / "wineserver";
  const fs::path commandPid = temp / "wineserver-k.pid";
  writeFile(server, "#!/bin/sh\n[ \"$1\" = -k ] || exit 1\necho $$ > '" + commandPid.string() +
                        ".new'\nmv '" + commandPid.string() + ".new' '" + commandPid.string() +
                        "'\nexec sleep 300\n");
  fs::permissions(server, fs::perms::owner_all);
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"the launcher exits once its quit is over", SIGTERM},
                        {"the launcher is killed", SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(commandPid);
    for (const char* role : {"kyv-streamer", "wine"}) standIns.unplan(role, ".pid");
    kyv::test::ChildProcess launcher = startDriver({"100"});
    ASSERT_TRUE(launcher.wait_for_output("running ", 60s)) << launcher.output();
    ASSERT_TRUE(runUntilWithin([&] { return standIns.started("wine"); }));
    standIns.plan("wine", ".usr1", "0");
    ASSERT_EQ(::kill(standIns.pid("wine"), SIGUSR1), 0);
    ASSERT_TRUE(runUntilWithin([&] { return fs::exists(commandPid); })) << launcher.output();
    const pid_t command = std::stoi(readFile(commandPid));
    ASSERT_TRUE(processAlive(command));

    ASSERT_EQ(::kill(launcher.pid(), c.signal), 0);
    ASSERT_TRUE(launcher.wait(60s));
    EXPECT_TRUE(runUntilWithin([&] { return !processAlive(command); }, 20s))
        << "wineserver -k (" << command << ") outlives its launcher";
    if (processAlive(command)) ::kill(command, SIGKILL);
    EXPECT_EQ(tryLock(setupLockFile()), 0);
    EXPECT_EQ(tryLock(lockFile()), 0);
  }
}

// A quit asks the children to end and the controller is then released: the locks stay while the
// game it asked to end is still there, and while what the game started is (here a server that left
// its session, as Wine's does), and go with the last of them. The test traces that server: its end is
// told to the test first, and its keeper can collect it only once the test has. So the server has
// been killed while the released controller still waits for its keeper, and the locks must be held
// then.
TEST_F(VRSessionTest, ReleasingTheControllerKeepsTheLockUntilItsChildrenAreGone) {
  gameStartsAWineServer();
  standIns.plan("wine", ".ignore-term", "");
  VRSessionController& session = controller();
  runSession(session);
  ASSERT_TRUE(runUntilWithin([&] { return standIns.started("wineserver"); }));
  const pid_t game = standIns.pid("wine");
  const pid_t server = standIns.pid("wineserver");
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, server, nullptr, nullptr), 0) << std::strerror(errno);
  // Whether the server has ended, as its tracer sees it (left to be collected).
  const auto serverEnded = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(server), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == server;
  };
  session.terminateForAppExit();
  ASSERT_TRUE(runUntilWithin([&] { return standIns.terminated("wine"); }));
  controllers.clear();
  ASSERT_TRUE(processAlive(game));
  EXPECT_EQ(tryLock(lockFile()), 1) << "the game still runs in the environment";

  ASSERT_EQ(::kill(game, SIGKILL), 0);
  const bool ended = runUntilWithin(serverEnded);
  if (!ended) ::kill(server, SIGKILL);
  ASSERT_TRUE(ended) << "the released controller did not end what the game left";
  EXPECT_EQ(tryLock(lockFile()), 1) << "the locks went before what the game left was collected";
  EXPECT_EQ(tryLock(setupLockFile()), 1);
  // Collected by the test, the server goes to its keeper.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(server), &info, WEXITED), 0);
  ASSERT_TRUE(runUntilWithin([&] { return tryLock(lockFile()) == 0; }));
  EXPECT_EQ(tryLock(setupLockFile()), 0);
  EXPECT_FALSE(processAlive(game));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(server))) << "collected";
}

// The Windows folder is judged before its lock file is made: one leading outside the installation
// gets none, and nothing of the launch happens.
TEST_F(VRSessionTest, AWindowsFolderLeadingOutsideGetsNoLockFile) {
  const fs::path outside = temp / "Outside";
  fs::rename(configuration.prefix(), outside);
  fs::create_symlink(outside, configuration.prefix());
  const auto before = testing::treeContents(outside);
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(runUntilWithin([&] { return !session.busy(); }));
  EXPECT_EQ(session.state(),
            State::failed(QStringLiteral(
                "A managed folder points outside this installation. Nothing was changed there: Windows")));
  EXPECT_EQ(testing::treeContents(outside), before);
  EXPECT_FALSE(fs::exists(layout.root() / ".runtime"));
  EXPECT_FALSE(fs::exists(standIns.file("kyv-streamer", ".args")));
}

// However the session ends, its clean-up ends the Wine server of the game's prefix after both
// children are reaped and before the locks are released; a server that cannot run holds up nothing.
// The stand-in wineserver beside wine records each call with what it finds then (the environment's
// lock, the installation's, the game), and answers -k once, as a server that has gone does not.
TEST_F(VRSessionTest, TheCleanupEndsThePrefixsWineServerBeforeReleasingTheLock) {
  enum class End { stop, gameEndsWell, gameFails };
  struct Case {
    const char* name;
    End end;
    bool serverRuns;
    State after;
  };
  const Case cases[] = {
      {"Stop VR", End::stop, true, State::idle()},
      {"the game ends by itself", End::gameEndsWell, true, State::idle()},
      {"the game fails", End::gameFails, true,
       State::failed(QStringLiteral("Kyv exited (code 2). See game.log."))},
      {"a wineserver that cannot start", End::stop, false, State::idle()},
  };
  const fs::path server = layout.wine().parent_path() / "wineserver";
  const fs::path record = temp / "wineserver.calls";
  const fs::path gone = temp / "wineserver.gone";
  const std::string prefix = configuration.prefix().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    fs::remove(gone);
    fs::remove(server);
    writeFile(server, c.serverRuns ? "#!/bin/sh\n"
                                     "lock=held; flock -n '" +
                                         lockFile().string() +
                                         "' true && lock=free\n"
                                         "setup=held; flock -n '" +
                                         setupLockFile().string() +
                                         "' true && setup=free\n"
                                         "game=gone; kill -0 \"$(cat '" +
                                         standIns.file("wine", ".pid").string() +
                                         "')\" 2>/dev/null && game=alive\n"
                                         "echo \"$WINEPREFIX $1 $lock $setup $game\" >> '" +
                                         record.string() +
                                         "'\n"
                                         "if [ \"$1\" = -k ]; then [ -e '" +
                                         gone.string() + "' ] && exit 1; : > '" + gone.string() + "'; fi\n"
                                   : "#!/nonexistent/sh\n");
    fs::permissions(server, fs::perms::owner_all);
    VRSessionController& session = controller();
    runSession(session);
    switch (c.end) {
      case End::stop:
        session.stop();
        break;
      case End::gameEndsWell:
      case End::gameFails:
        standIns.plan("wine", ".usr1", c.end == End::gameFails ? "2" : "0");
        ASSERT_EQ(::kill(standIns.pid("wine"), SIGUSR1), 0);
        break;
    }
    ASSERT_TRUE(runUntilWithin([&] { return !session.state().is(State::Kind::running) && !session.busy(); }));
    EXPECT_EQ(session.state(), c.after);
    EXPECT_EQ(tryLock(lockFile()), 0);
    EXPECT_EQ(tryLock(setupLockFile()), 0);
    const std::vector<std::string> calls =
        c.serverRuns ? std::vector<std::string>{prefix + " -k held held gone", prefix + " -w held held gone",
                                                prefix + " -k held held gone"}
                     : std::vector<std::string>{};
    EXPECT_EQ(lines(record), calls);
  }
}

TEST_F(VRSessionTest, StopDuringReadinessEndsTheLaunchWithoutAFailure) {
  standIns.unplan("kyv-streamer", ".ready");
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(runUntilWithin([&] { return standIns.started("kyv-streamer"); }));
  EXPECT_EQ(session.state(), State::starting());
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
  EXPECT_TRUE(standIns.terminated("kyv-streamer"));
  EXPECT_FALSE(fs::exists(standIns.file("wine", ".args")));
  EXPECT_TRUE(usage->entries.empty()) << "no launch_failed";
  EXPECT_EQ(tryLock(lockFile()), 0);
}

TEST_F(VRSessionTest, StartWhileBusyChangesNothing) {
  standIns.unplan("kyv-streamer", ".ready");
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(runUntilWithin([&] { return standIns.started("kyv-streamer"); }));
  const auto runDirectory = session.runDirectory();
  int changes = 0;
  QObject::connect(&session, &VRSessionController::stateChanged, [&] { ++changes; });
  session.setGraphicsMode(VRGraphicsMode::hairCompatibility);
  session.start(true);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(session.state(), State::starting());
  EXPECT_EQ(session.runDirectory(), runDirectory);
  EXPECT_TRUE(usage->entries.empty());
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
}

TEST_F(VRSessionTest, RefusedStartsCreateNothingAndUseAnUnsharedSessionId) {
  struct Case {
    const char* name;
    std::function<void(VRSessionController&)> arrange;
    QString sentence;
    QString code;
  };
  const Case cases[] = {
      {"hair compatibility",
       [](VRSessionController& session) { session.setGraphicsMode(VRGraphicsMode::hairCompatibility); },
       "Hair compatibility is unavailable with the current VR engine. Select Performance to play.",
       "configuration"},
      {"USB without its tools", [](VRSessionController& session) { session.setTransport(VRTransport::usb); },
       "USB tools are missing. Open Setup, accept the Android SDK license and choose Find USB headsets. Then "
       "select "
       "your Quest 3 and choose Install Orvo.",
       "usb_setup"},
      {"USB with a bad headset record",
       [this](VRSessionController& session) {
         session.setTransport(VRTransport::usb);
         writeFile(layout.root() / "Android/platform-tools/adb", "#!/bin/sh\n");
         fs::permissions(layout.root() / "Android/platform-tools/adb", fs::perms::owner_all);
         writeFile(layout.pairing() / "device.json", R"({"serial":"1WMHH12345","model":"Quest 2"})");
       },
       "No Quest 3 is saved for USB. Connect your headset, allow USB debugging inside it, then open Setup, "
       "choose "
       "Find USB headsets, select your Quest 3 and choose Install Orvo.",
       "usb_setup"},
      {"missing files",
       [this](VRSessionController&) {
         fs::remove(layout.game() / "Kyv.exe");
         fs::remove(layout.pairing() / "session.json");
       },
       "Missing: Kyv, Paired Quest configuration", "configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usage->entries.clear();
    VRSessionController& session = controller();
    c.arrange(session);
    const auto before = testing::treeContents(temp.path());
    session.start(false);
    EXPECT_EQ(session.state(), State::failed(c.sentence));
    EXPECT_FALSE(session.busy());
    EXPECT_EQ(testing::treeContents(temp.path()), before);
    ASSERT_EQ(usage->entries.size(), 1u);
    EXPECT_EQ(usage->entries[0].kind, Kind::error);
    EXPECT_EQ(usage->entries[0].errorCode, c.code);
    EXPECT_FALSE(session.runDirectory());
  }

  // Put right, the next start is a session of its own.
  writeFile(layout.game() / "Kyv.exe", "MZ");
  writeFile(layout.pairing() / "session.json", "{}");
  const QUuid refused = usage->entries[0].session;
  usage->entries.clear();
  VRSessionController& session = controller();
  runSession(session);
  EXPECT_NE(session.runDirectory()->filename().string(), UsageEvent::uuidText(refused).toStdString());
  for (const auto& entry : usage->entries) EXPECT_NE(entry.session, refused);
  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
}

TEST_F(VRSessionTest, TheSessionLockKeepsASecondLauncherOut) {
  VRSessionController& first = controller();
  runSession(first);
  VRSessionController& second = controller();
  second.start(false);
  const State refused = State::failed(QStringLiteral("Another launcher is using this test environment."));
  ASSERT_TRUE(reaches(second, refused));
  ASSERT_TRUE(runUntilWithin([&] { return !second.busy(); }));
  EXPECT_EQ(second.state(), refused);
  EXPECT_EQ(usage->count(Kind::error, "launch_failed"), 1);
  EXPECT_EQ(first.state(), State::running());
  EXPECT_EQ(tryLock(lockFile()), 1) << "the first session keeps its lock";
  first.stop();
  ASSERT_TRUE(reaches(first, State::idle()));
  EXPECT_EQ(tryLock(lockFile()), 0);
}

TEST_F(VRSessionTest, ALinkedLockFileIsNotOpened) {
  fs::create_symlink(temp / "elsewhere.lock", lockFile());
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(reaches(session, State::failed(QStringLiteral("Cannot lock the private Wine environment."))));
  EXPECT_FALSE(fs::exists(temp / "elsewhere.lock"));
  EXPECT_FALSE(fs::exists(layout.root() / ".runtime")) << "nothing after the lock is done";
}

TEST_F(VRSessionTest, QuittingDuringTheLaunchEndsItSilentlyAndKeepsTheLock) {
  standIns.unplan("kyv-streamer", ".ready");
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(runUntilWithin([&] { return standIns.started("kyv-streamer"); }));
  session.terminateForAppExit();
  ASSERT_TRUE(runUntilWithin([&] { return standIns.terminated("kyv-streamer"); }));
  ASSERT_TRUE(runUntilWithin([&] { return !processAlive(standIns.pid("kyv-streamer")); }));
  EXPECT_EQ(session.state(), State::starting());
  EXPECT_TRUE(usage->entries.empty());
  EXPECT_EQ(tryLock(lockFile()), 1) << "the lock ends with the launcher";
  controllers.clear();
  EXPECT_EQ(tryLock(lockFile()), 0);
}

// The launch a quit cancelled resumes from the event loop, where its controller may be gone (the
// window that held it closed first): it ends there without touching it.
TEST_F(VRSessionTest, ALaunchAQuitCancelledEndsQuietlyAfterItsController) {
  standIns.unplan("kyv-streamer", ".ready");
  VRSessionController& session = controller();
  session.start(false);
  ASSERT_TRUE(runUntilWithin([&] { return standIns.started("kyv-streamer"); }));
  session.terminateForAppExit();
  controllers.clear();
  // The locks go once the streamer has ended; the launch has resumed and ended by then.
  ASSERT_TRUE(runUntilWithin([&] { return tryLock(lockFile()) == 0; }));
  EXPECT_TRUE(standIns.terminated("kyv-streamer"));
}

// The Normal-hair environment as its preparation leaves it, with the stand-in as its wine64.
class NormalHairVRSessionTest : public VRSessionTest {
 protected:
  void SetUp() override {
    VRSessionTest::SetUp();
    testing::layOutStandInNormalHair(configuration, kStandIn);
    writeFile(layout.game() / "prefs.json", kUserPreferences);
  }

  static constexpr char kUserPreferences[] =
      "{\n  \"renderScale\": 1.5,\n  \"shaderLOD\": \"Low\",\n  \"volume\": 3\n}\n";
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(configuration);
};

// The preferences are put back as soon as the children have ended, before the prefix's Wine server
// is ended (which may take its time) and while the locks are held: the stand-in wineserver records
// what it finds at each call.
TEST_F(NormalHairVRSessionTest, PreferencesAreSetForTheSessionAndPutBackAtStop) {
  const fs::path user = writeFile(temp / "user-prefs.json", kUserPreferences);
  const fs::path server = hair.wine().parent_path() / "wineserver";
  const fs::path record = temp / "wineserver.calls";
  writeFile(server, "#!/bin/sh\nprefs=changed; cmp -s '" + (layout.game() / "prefs.json").string() + "' '" +
                        user.string() + "' && prefs=restored\necho \"$1 $prefs\" >> '" + record.string() +
                        "'\nif [ \"$1\" = -k ]; then [ -e \"$0.gone\" ] && exit 1; : > \"$0.gone\"; fi\n");
  fs::permissions(server, fs::perms::owner_all);
  VRSessionController& session = controller();
  session.setGraphicsMode(VRGraphicsMode::normalHair);
  session.setResolution(VRResolution::ultra);
  runSession(session);
  EXPECT_EQ(session.runDirectory()->parent_path(), hair.root() / ".runtime/runs");
  EXPECT_EQ(tryLock(lockFile(hair)), 1);
  EXPECT_FALSE(fs::exists(lockFile())) << "the regular environment is not the session's";
  const std::string during = readFile(layout.game() / "prefs.json");
  EXPECT_NE(during.find("\"shaderLOD\": \"High\""), std::string::npos) << during;
  EXPECT_NE(during.find("\"renderScale\": \"1\""), std::string::npos) << during;
  auto gameEnvironment = standIns.environment("wine");
  EXPECT_EQ(gameEnvironment["WINEPREFIX"], hair.prefix().string());
  EXPECT_EQ(gameEnvironment["KYVVR_EYE_SIZE"], "2048") << "the chosen size, not the renderer's own";

  session.stop();
  ASSERT_TRUE(reaches(session, State::idle()));
  EXPECT_EQ(readFile(layout.game() / "prefs.json"), kUserPreferences);
  EXPECT_EQ(lines(record), (std::vector<std::string>{"-k restored", "-w restored", "-k restored"}));
  EXPECT_EQ(tryLock(lockFile(hair)), 0);
}

TEST_F(NormalHairVRSessionTest, ARestoreThatFailsIsShownAndStillReleasesTheLock) {
  VRSessionController& session = controller();
  session.setGraphicsMode(VRGraphicsMode::normalHair);
  runSession(session);
  const QUuid sessionId =
      QUuid::fromString(QString::fromStdString(session.runDirectory()->filename().string()));
  fs::rename(layout.game() / "prefs.json", temp / "prefs-elsewhere.json");
  fs::create_symlink(temp / "prefs-elsewhere.json", layout.game() / "prefs.json");

  // The preferences are put back while the environment is still locked: the failure is shown then.
  std::optional<int> lockWhenShown;
  QObject scope;
  QObject::connect(&session, &VRSessionController::stateChanged, &scope, [&] {
    if (session.state().is(State::Kind::failed)) lockWhenShown = tryLock(lockFile(hair));
  });
  session.stop();
  const State failed = State::failed(QStringLiteral(
      "Kyv graphics settings could not be restored: Kyv settings could not be restored safely."));
  ASSERT_TRUE(reaches(session, failed));
  EXPECT_EQ(lockWhenShown, 1);
  EXPECT_FALSE(session.busy());
  EXPECT_EQ(usage->entries.back(), (RecordedUsage::Entry{Kind::error, sessionId, "restore_settings"}));
  EXPECT_EQ(tryLock(lockFile(hair)), 0);
}

// One session per installation, whatever its environment: a second launcher's Performance session
// beside a Normal-hair one would put the shared game preferences back under the running game.
TEST_F(NormalHairVRSessionTest, ASecondLauncherCannotPlayTheSameInstallationInAnotherMode) {
  VRSessionController& first = controller();
  first.setGraphicsMode(VRGraphicsMode::normalHair);
  runSession(first);
  VRSessionController& second = controller();
  second.setGraphicsMode(VRGraphicsMode::performance);
  const auto before = testing::treeContents(layout.root());
  second.start(false);
  ASSERT_TRUE(runUntilWithin(
      [&] { return second.state().is(State::Kind::failed) || second.state().is(State::Kind::running); }));
  EXPECT_EQ(second.state(),
            State::failed(QStringLiteral("Another launcher is using this test environment.")));
  ASSERT_TRUE(runUntilWithin([&] { return !second.busy(); }));
  EXPECT_EQ(testing::treeContents(layout.root()), before) << "the game's preferences among them";
  EXPECT_EQ(first.state(), State::running());
  EXPECT_EQ(tryLock(lockFile(hair)), 1);
  first.stop();
  ASSERT_TRUE(reaches(first, State::idle()));
  EXPECT_EQ(readFile(layout.game() / "prefs.json"), kUserPreferences);
}

TEST_F(NormalHairVRSessionTest,
       ARegularSessionPutsBackWhatAnEarlierOneLeftAndTheAppleRendererTouchesNothing) {
  // A Normal-hair session that never got its clean-up (the launcher was quit).
  writeFile(hair.root() / "prefs-before-hair.json", R"({"renderScale":1.5,"shaderLOD":"Low"})");
  writeFile(layout.game() / "prefs.json", R"({"renderScale":"1","shaderLOD":"High","volume":3})");

  // The Hair Test configuration runs on the Apple renderer itself: no preference is its business.
  VRSessionController& apple = controller(fastTiming(), hair);
  runSession(apple);
  EXPECT_EQ(readFile(layout.game() / "prefs.json"), R"({"renderScale":"1","shaderLOD":"High","volume":3})");
  apple.stop();
  ASSERT_TRUE(reaches(apple, State::idle()));
  EXPECT_TRUE(fs::exists(hair.root() / "prefs-before-hair.json"));

  VRSessionController& regular = controller();
  runSession(regular);
  EXPECT_EQ(readFile(layout.game() / "prefs.json"), kUserPreferences);
  EXPECT_FALSE(fs::exists(hair.root() / "prefs-before-hair.json"));
  regular.stop();
  ASSERT_TRUE(reaches(regular, State::idle()));
}

// Every edit of the game's preferences kept waiting by a thread of the test's own until the test
// lets go, or at the latest after a limit that only keeps a launch that waits for it on the main
// thread from hanging the test.
class PreferencesHeld {
 public:
  PreferencesHeld() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return holding_; }))
      ADD_FAILURE() << "the preferences were not held";
  }
  ~PreferencesHeld() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::thread thread_{[this] {
    const auto held = holdGamePreferences();
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [&] { return released_; });
  }};
};

// Start VR reads and rewrites the game's preferences on a worker thread: while that edit waits,
// the environment locked, the event loop turns. A stop then lets the edit finish, goes no further
// and puts the user's values back.
TEST_F(NormalHairVRSessionTest, TheEventLoopTurnsWhileThePreferencesAreEdited) {
  const fs::path preferences = layout.game() / "prefs.json";
  const fs::path backup = hair.root() / "prefs-before-hair.json";
  VRSessionController& session = controller();
  session.setGraphicsMode(VRGraphicsMode::normalHair);
  for (const bool stopDuringTheEdit : {true, false}) {
    SCOPED_TRACE(stopDuringTheEdit ? "stopped during the edit" : "left to run");
    std::optional<PreferencesHeld> held(std::in_place);
    session.start(false);
    // Looked at from the event loop, between the events it handles.
    ASSERT_TRUE(runUntilWithin([&] { return tryLock(lockFile(hair)) == 1; }));
    EXPECT_EQ(readFile(preferences), kUserPreferences);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(session.state(), State::starting());
    if (stopDuringTheEdit) session.stop();
    held.reset();
    if (!stopDuringTheEdit) {
      ASSERT_TRUE(reaches(session, State::running())) << ::testing::PrintToString(session.state());
      EXPECT_NE(readFile(preferences).find("\"shaderLOD\": \"High\""), std::string::npos);
      session.stop();
    }
    ASSERT_TRUE(reaches(session, State::idle())) << ::testing::PrintToString(session.state());
    EXPECT_EQ(readFile(preferences), kUserPreferences);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(tryLock(lockFile(hair)), 0);
    if (stopDuringTheEdit) {
      EXPECT_FALSE(session.runDirectory()) << "the stopped launch went on";
      EXPECT_FALSE(standIns.started("kyv-streamer"));
    }
  }
}

// Stop VR puts the preferences back on a worker thread too: once the children have ended, the
// clean-up waits for the file while the event loop turns and the environment stays locked.
TEST_F(NormalHairVRSessionTest, TheEventLoopTurnsWhileTheCleanUpPutsThePreferencesBack) {
  const fs::path preferences = layout.game() / "prefs.json";
  VRSessionController& session = controller();
  session.setGraphicsMode(VRGraphicsMode::normalHair);
  // The children outlive Stop VR's SIGTERM: their end is the clean-up's SIGKILL, right before it
  // looks for them and goes on to the preferences.
  for (const char* role : {"kyv-streamer", "wine"}) standIns.plan(role, ".ignore-term", "");
  runSession(session);
  std::optional<PreferencesHeld> held(std::in_place);
  session.stop();
  ASSERT_TRUE(runUntilWithin(
      [&] { return !processAlive(standIns.pid("kyv-streamer")) && !processAlive(standIns.pid("wine")); }));
  // Turns of the event loop after the children's end, longer than the clean-up's 10 ms look for
  // them: the restore that follows must not hold them up.
  int turns = 0;
  QTimer ticking;
  QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
  ticking.start(1);
  ASSERT_TRUE(runUntilWithin([&] { return turns >= 20; }));
  EXPECT_NE(readFile(preferences), kUserPreferences) << "put back while the file was held";
  EXPECT_EQ(session.state(), State::stopping());
  EXPECT_EQ(tryLock(lockFile(hair)), 1);
  held.reset();
  ASSERT_TRUE(reaches(session, State::idle())) << ::testing::PrintToString(session.state());
  EXPECT_EQ(readFile(preferences), kUserPreferences);
  EXPECT_EQ(tryLock(lockFile(hair)), 0);
}

TEST_F(VRSessionTest, RenderScaleResetKeepsTheFirstBackupAndRefusesWhileBusy) {
  VRSessionController& session = controller();
  const fs::path prefs = layout.game() / "prefs.json";
  const fs::path backup = layout.game() / "prefs.before-render-scale-reset.json";

  writeFile(prefs, R"({"renderScale":"1","volume":3})");
  ASSERT_TRUE(runTask(session.resetGameRenderScale()));
  EXPECT_FALSE(fs::exists(backup)) << "already 1: nothing written";

  const std::string first = R"({"renderScale":1.5,"volume":3})";
  writeFile(prefs, first);
  ASSERT_TRUE(runTask(session.resetGameRenderScale()));
  EXPECT_EQ(readFile(prefs), "{\n  \"renderScale\": \"1\",\n  \"volume\": 3\n}\n");
  EXPECT_EQ(readFile(backup), first);

  writeFile(prefs, R"({"renderScale":2.0,"volume":3})");
  ASSERT_TRUE(runTask(session.resetGameRenderScale()));
  EXPECT_EQ(readFile(backup), first) << "the first backup stays";

  for (const char* notAnObject : {"[1]", "\"1\""}) {
    writeFile(prefs, notAnObject);
    const auto refused = runTask(session.resetGameRenderScale());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), "Kyv preferences are not a valid JSON object.");
    EXPECT_EQ(readFile(prefs), notAnObject);
  }
  writeFile(prefs, "{\"renderScale\":");
  EXPECT_FALSE(runTask(session.resetGameRenderScale()));
  fs::remove(prefs);
  EXPECT_FALSE(runTask(session.resetGameRenderScale()));
  EXPECT_FALSE(fs::exists(prefs));

  // The file is read and rewritten on a worker: while another edit holds the preferences, the
  // event loop turns and the reset waits; it ends once that edit lets go.
  writeFile(prefs, R"({"renderScale":1.5})");
  {
    std::optional<PreferencesHeld> held(std::in_place);
    // Shared with the task's end, which may come after a failed test returned.
    auto outcome = std::make_shared<std::optional<Result<void>>>();
    (void)startTask(session.resetGameRenderScale(),
                    std::function<void(Result<void>)>([outcome](Result<void> reset) { *outcome = reset; }));
    int turns = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
    ticking.start(1);
    ASSERT_TRUE(runUntilWithin([&] { return turns >= 20; }));
    EXPECT_FALSE(outcome->has_value()) << "reset while the file was held";
    EXPECT_EQ(readFile(prefs), R"({"renderScale":1.5})");
    held.reset();
    ASSERT_TRUE(runUntilWithin([&] { return outcome->has_value(); }));
    EXPECT_TRUE(**outcome);
    EXPECT_EQ(readFile(prefs), "{\n  \"renderScale\": \"1\"\n}\n");
  }

  writeFile(prefs, R"({"renderScale":1.5})");
  session.stop();
  const auto busy = runTask(session.resetGameRenderScale());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().description(), "Stop VR before resetting the game render scale.");
  EXPECT_EQ(readFile(prefs), R"({"renderScale":1.5})");
  ASSERT_TRUE(reaches(session, State::idle()));
}

}  // namespace
}  // namespace kyv::launcher
