// The launcher's window on the real programs, clicked as a user clicks it: the application with its
// real session and setup controllers, kyv-streamer and the engine library of the assembled Engine
// folder, the test game as "Kyv.exe" under Debian's Wine (on an Xvfb display) and the headset
// simulator as the trusted headset. Each test runs in a network namespace of its own (root), so the
// engine's, the simulator's and the download server's ports meet nothing else of this machine.
//
// - A prepared installation: Start VR on the Play tab through "Starting VR…", "Waiting for Quest 3"
//   and "Quest 3 connected" with rising counters, Show logs, Stop VR back to "Ready to play" with no
//   process of the run left.
// - A new user: from an empty home folder, every Setup step clicked through on the stand-ins of the
//   pinned downloads (served on loopback) and of the macOS programs, then a session started and
//   stopped. Each step leaves a screenshot.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/launcher_app.hpp"
#include "app/launcher_window.hpp"
#include "app/session_link.hpp"
#include "app/setup_link.hpp"
#include "app/views/content_view.hpp"
#include "app/views/setup_view.hpp"
#include "app_test_support.hpp"
#include "core/base/platform.hpp"
#include "download_support.hpp"
#include "fake_adb.hpp"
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
using testing::processesOfPrefix;
using testing::readFile;
using testing::RecordingWorkspace;
using testing::runProgram;
using testing::runUntilWithin;
using testing::ScriptedDialogs;
using testing::TempFolder;
using testing::tryLock;
using testing::writeFile;
using Step = InstallationStep;

const fs::path kWindowsBuild = KYV_WINDOWS_BUILD_DIR;
const fs::path kResources = KYV_LAUNCHER_RESOURCES;
const fs::path kSetupStandIns = KYV_SETUP_STAND_INS;
// A session's start includes Wine's first start in the prefix, and preparing Windows makes a prefix
// and runs four installers under Wine: generous on a loaded 2-core machine.
constexpr auto kLaunchLimit = 300s;
constexpr auto kStepLimit = 900s;
// The headset's address on the namespace's loopback, as the user types it.
constexpr char kQuestAddress[] = "192.168.1.25";

class WindowOnRealPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    ASSERT_TRUE(fs::exists(kWindowsBuild / "kyv_test_game.exe")) << "build the mingw preset first";
    ASSERT_TRUE(fs::exists(kResources / "Engine/kyv_openxr.dll")) << "the Engine folder lacks the runtime";
    // A namespace for each test (taken by this, the main thread, whose children inherit it), so that
    // no port of the test before is still taken.
    ASSERT_TRUE(testing::takeOwnLoopback()) << std::strerror(errno);
    // The headset's local address, reached through the loopback like the simulator's 127.0.0.1.
    ASSERT_EQ(runProgram({"ip", "address", "add", std::string(kQuestAddress) + "/32", "dev", "lo"}), 0);
    // No mDNS browsing through a daemon of this machine (the system bus is a file, seen from here).
    set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kyv-launcher-window-bus");

    display = std::make_unique<VirtualDisplay>(temp.path());
    ASSERT_FALSE(display->name().empty());
    set("DISPLAY", display->name());
    // Wine keeps its own files under the user's home folder too.
    fs::create_directories(home());
    set("HOME", home().string());
    set("KYV_TEST_GAME_OPTIONS", "--frames 0");
    testing::clearPreferences();
  }

  void TearDown() override {
    if (app) runUntilWithin([&] { return !app->session().busy() && !app->setup().busy(); }, 60s);
    app.reset();
    simulator.reset();
    server.reset();
    // Whatever a failed test left running.
    for (const auto& [pid, process] : testing::descendantProcesses()) {
      if (process.program.filename() != "Xvfb") ::kill(pid, SIGKILL);
    }
    for (const auto& [pid, program] : testing::childProcesses()) {
      if (program.filename() == "Xvfb") continue;
      ::waitpid(pid, nullptr, 0);
    }
    if (fs::exists(layout.prefix())) testing::endEverythingOfPrefix(layout.prefix());
    prefix.reset();
  }

  void set(const char* name, const std::string& value) {
    variables.push_back(std::make_unique<testing::EnvironmentVariable>(name, value));
  }

  fs::path home() const { return temp / "home"; }

  // The application as the program builds it, with the desktop and the questions recorded.
  void startLauncher() {
    LauncherParts parts;
    parts.makeSession = [](const DevelopmentConfiguration& run, std::shared_ptr<UsageRecording> usage) {
      return std::make_unique<SessionLink>(std::make_unique<VRSessionController>(run, std::move(usage)));
    };
    parts.makeSetup = [](const InstallationLayout& installation) {
      return std::make_unique<SetupLink>(std::make_unique<SetupController>(installation));
    };
    parts.workspace = workspace;
    parts.dialogs = dialogs;
    parts.exit = [this](int code) { exits.push_back(code); };
    app = std::make_unique<LauncherApp>(BundleInfo::read(kResources / "Info.plist"), kResources,
                                        std::move(parts));
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    ASSERT_EQ(session().configuration().prefix(), layout.prefix()) << "not the home folder's installation";
  }

  ContentView& play() const { return *app->window().findChild<ContentView*>(); }
  SetupView& setupPage() const { return *app->window().findChild<SetupView*>(); }
  SetupController& setup() const { return app->setup().controller(); }
  VRSessionController& session() const { return app->session().controller(); }

  template <class Button = QPushButton>
  static Button* buttonIn(const QWidget& page, const QString& text) {
    for (Button* candidate : page.findChildren<Button*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  // The button of a step's row: the one beside the row's title (the game row's import is the other).
  QPushButton* rowButton(Step step) const {
    for (QLabel* label : setupPage().findChildren<QLabel*>()) {
      if (label->text() != title(step)) continue;
      for (QPushButton* candidate : label->parentWidget()->findChildren<QPushButton*>())
        if (candidate->text() != QStringLiteral("Import copy…")) return candidate;
    }
    return nullptr;
  }
  // Clicks as the user does: the page scrolled to the control, the mouse pressed on it.
  void click(QWidget* control, QPoint at = {}) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled()) << control->metaObject()->className();
    if (QScrollArea* scroll = scrollOf(*control)) scroll->ensureWidgetVisible(control);
    QTest::mouseClick(control, Qt::LeftButton, {}, at.isNull() ? control->rect().center() : at);
  }
  static QScrollArea* scrollOf(const QWidget& control) {
    for (QWidget* parent = control.parentWidget(); parent; parent = parent->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(parent)) return scroll;
    return nullptr;
  }
  void screenshot(const QString& name) {
    EXPECT_TRUE(testing::saveScreenshot(app->window(), name)) << name.toStdString();
  }

  // Waits for the headline, or for a failure that ends the wait early (its sentence is in the
  // failure's message).
  ::testing::AssertionResult headlineReaches(const QString& headline,
                                             std::chrono::seconds limit = kLaunchLimit) const {
    const QString failed = QStringLiteral("VR needs attention");
    runUntilWithin(
        [&] {
          return play().presentation().headline == headline || play().presentation().headline == failed;
        },
        limit);
    const PlayPresentation& shown = play().presentation();
    if (shown.headline == headline) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page shows \"" << shown.headline.toStdString() << "\" "
                                         << shown.failure.value_or(QString()).toStdString();
  }

  // The session's logs, for a failure's message.
  std::string logs() const {
    if (!app || !session().runDirectory()) return "no run directory";
    const fs::path run = *session().runDirectory();
    return "streamer.log:\n" + readFile(run / "streamer.log") + "\ngame.log:\n" + readFile(run / "game.log");
  }

  void startSimulator(const std::string& address) {
    simulator = std::make_unique<ChildProcess>(
        std::vector<std::string>{KYV_HEADSET_SIMULATOR, "--listen", address, "--wait", "300", "--video-file",
                                 (temp / "received.h264").string()},
        std::vector<std::string>{}, temp / "simulator");
  }

  // Start VR clicked on the Play tab with the headset answering once the page waits for it; the
  // counters rise with each reading; Show logs hands over the run directory; Stop VR leaves nothing
  // of the run. `address`: where the headset listens.
  void playASession(const std::string& address, const QString& screenshots) {
    app->window().selectTab(QStringLiteral("play"));
    ASSERT_EQ(play().presentation().headline, QStringLiteral("Ready to play"));
    // The lightest picture, as a user with a slow Mac would choose it.
    auto* resolution = play().findChild<QComboBox*>();
    ASSERT_NE(resolution, nullptr);
    QTest::keyClick(resolution, Qt::Key_Home);
    ASSERT_EQ(session().resolution(), VRResolution::performance);

    // Every headline the page shows, in order.
    std::vector<QString> headlines{play().presentation().headline};
    const auto follow = [&] {
      if (headlines.back() != play().presentation().headline)
        headlines.push_back(play().presentation().headline);
    };
    const auto stateWatch = QObject::connect(&session(), &VRSessionController::stateChanged, follow);
    const auto snapshotWatch = QObject::connect(&session(), &VRSessionController::snapshotChanged, follow);

    // The game then finds the prefix's desktop up; the session's end ends the holder with the rest.
    desktop = testing::desktopHeldByTestGame(layout.prefix(), display->name(), temp / "desktop");
    ASSERT_TRUE(desktop->hold()) << desktop->log();
    click(buttonIn(play(), QStringLiteral("Start VR")));
    EXPECT_EQ(play().presentation().headline, QStringLiteral("Starting VR…"));
    EXPECT_TRUE(buttonIn(play(), QStringLiteral("Stop VR"))->isEnabled());
    screenshot(screenshots + "-starting");
    // No headset yet: the game runs and the page waits for it.
    ASSERT_TRUE(headlineReaches(QStringLiteral("Waiting for Quest 3"))) << logs();
    screenshot(screenshots + "-waiting");

    startSimulator(address);
    ASSERT_TRUE(headlineReaches(QStringLiteral("Quest 3 connected"))) << logs() << simulator->err();
    // Once the game renders, each second's reading shows more images written and encoded: three
    // readings in a row that rise (the headset may connect before the game's first image).
    std::vector<BridgeSnapshot> readings;
    const auto rising = [&] {
      if (readings.size() < 3) return false;
      for (std::size_t i = readings.size() - 2; i < readings.size(); ++i) {
        if (!readings[i].connected || readings[i].framesWritten <= readings[i - 1].framesWritten ||
            readings[i].framesEncoded <= readings[i - 1].framesEncoded)
          return false;
      }
      return true;
    };
    const auto readingWatch = QObject::connect(&session(), &VRSessionController::snapshotChanged, [&] {
      if (const auto& counters = play().presentation().counters) readings.push_back(*counters);
    });
    const bool rose = runUntilWithin(rising, kLaunchLimit);
    QObject::disconnect(readingWatch);
    ASSERT_TRUE(rose) << readings.size() << " readings, the last written "
                      << (readings.empty() ? 0 : readings.back().framesWritten) << "\n"
                      << logs();
    QScrollBar* scroll = play().findChild<QScrollArea*>()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    screenshot(screenshots + "-quest-connected");
    scroll->setValue(0);
    screenshot(screenshots + "-quest-connected-top");

    click(buttonIn(play(), QStringLiteral("Show logs")));
    ASSERT_EQ(workspace->folders.size(), 1u);
    EXPECT_EQ(workspace->folders[0], *session().runDirectory());

    const fs::path streamerProgram = fs::canonical(kResources / "Engine/kyv-streamer");
    const auto streamers = [&] {
      std::vector<pid_t> found;
      for (const auto& [pid, process] : testing::descendantProcesses())
        if (process.program == streamerProgram) found.push_back(pid);
      return found;
    };
    EXPECT_EQ(streamers().size(), 1u);
    const fs::path prefixFolder = session().configuration().prefix();
    EXPECT_FALSE(processesOfPrefix(prefixFolder).empty());
    click(buttonIn(play(), QStringLiteral("Stop VR")));
    ASSERT_TRUE(headlineReaches(QStringLiteral("Ready to play"), 60s)) << logs();
    ASSERT_TRUE(runUntilWithin([&] { return !app->session().busy(); }, 120s));
    QObject::disconnect(stateWatch);
    QObject::disconnect(snapshotWatch);
    EXPECT_EQ(headlines, (std::vector<QString>{"Ready to play", "Starting VR…", "Waiting for Quest 3",
                                               "Quest 3 connected", "Stopping VR…", "Ready to play"}));
    EXPECT_TRUE(streamers().empty());
    EXPECT_EQ(tryLock(prefixFolder / ".kyv-session.lock"), 0);
    // Once Wine's server has gone, nothing of the prefix is left.
    EXPECT_TRUE(runUntilWithin([&] { return processesOfPrefix(prefixFolder).empty(); }, 120s))
        << testing::commandLinesOf(processesOfPrefix(prefixFolder));
    EXPECT_TRUE(buttonIn(play(), QStringLiteral("Show logs"))->isEnabled());
    screenshot(screenshots + "-stopped");
    // The headset decoded what the session streamed.
    EXPECT_EQ(simulator->wait(60s), 0) << simulator->err();
    EXPECT_NE(simulator->out().find("frames decoded: "), std::string::npos) << simulator->out();
    EXPECT_EQ(simulator->out().find("frames decoded: 0\n"), std::string::npos) << simulator->out();
    EXPECT_TRUE(exits.empty());
  }

  TempFolder temp;
  std::vector<std::unique_ptr<testing::EnvironmentVariable>> variables;
  platform::HomeFolderOverride homeOverride{temp / "home"};
  // The launcher's default installation, in the home folder.
  InstallationLayout layout;
  std::unique_ptr<VirtualDisplay> display;
  std::unique_ptr<testing::WinePrefixCopy> prefix;
  std::unique_ptr<kyv::test::WineDesktop> desktop;
  std::unique_ptr<testing::HttpsTestServer> server;
  std::unique_ptr<ChildProcess> simulator;
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::vector<int> exits;
  std::unique_ptr<LauncherApp> app;
};

TEST_F(WindowOnRealPrograms, StartVROnThePlayTabStreamsAndStopVRLeavesNothingOfTheRun) {
  // An installation as setup leaves it here: a copy of the prepared prefix with the runtime
  // registered, Debian's Wine, Wine's own Direct3D DLLs, the test game as Kyv.exe.
  prefix = std::make_unique<testing::WinePrefixCopy>(layout.prefix());
  ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
  const std::string installed = testing::installForSession(layout, kWindowsBuild, kResources, temp.path());
  ASSERT_TRUE(installed.empty()) << installed;
  const std::string trusted = testing::trustHeadsetSimulator(layout, kResources, temp.path(), {});
  ASSERT_TRUE(trusted.empty()) << trusted;

  startLauncher();
  playASession("127.0.0.1", QStringLiteral("window-session"));
}

TEST_F(WindowOnRealPrograms, ANewUserClicksThroughSetupToReadyToPlayAndPlays) {
  ASSERT_TRUE(fs::exists(kSetupStandIns / "Whisky-3.7.0.dmg")) << "the native build makes the stand-ins";
  ASSERT_TRUE(fs::exists(kWindowsBuild / "setup-stand-ins/Libraries-3.1.1.tar.gz"))
      << "build the mingw preset";
  // The machine's disk may hold less than the 30 GB the Mac check asks for; this test is about the
  // clicks, not the disk.
  const platform::VolumeSpaceOverride space(
      {[](const fs::path&) {
         return Result<platform::VolumeCapacity>(platform::VolumeCapacity{std::nullopt, 500'000'000'000});
       },
       [](const fs::path&) { return std::optional<std::int64_t>(500'000'000'000); }});

  // The pinned downloads, served on loopback by their stand-ins.
  server = std::make_unique<testing::HttpsTestServer>();
  ASSERT_TRUE(server->ready());
  const DownloadPolicyOverride trust(testing::trustingPolicy(*server));
  std::vector<std::unique_ptr<PinOverride>> pins;
  const auto serve = [&](Pin pin, const std::string& name, const std::string& content) {
    pins.push_back(testing::servePinned(*server, pin, name, content));
  };
  serve(Pin::whisky, "Whisky-3.7.0.dmg", readFile(kSetupStandIns / "Whisky-3.7.0.dmg"));
  for (const auto& [pin, name] :
       std::vector<std::pair<Pin, std::string>>{{Pin::libraries, "Libraries-3.1.1.tar.gz"},
                                                {Pin::dotnet40, "dotNetFx40_Full_x86_x64.exe"},
                                                {Pin::dotnet48, "ndp48-x86-x64-allos-enu.exe"},
                                                {Pin::vcRuntime, "vc_redist.x64.exe"}})
    serve(pin, name, readFile(kWindowsBuild / "setup-stand-ins" / name));
  // The Arial installer: the font installer stand-in with a cabinet of four small fonts.
  struct Font {
    const char* stored;
    Pin pin;
  };
  std::string cabinetNames;
  for (const Font& font : {Font{"arial.ttf", Pin::arialRegular}, Font{"arialbd.ttf", Pin::arialBold},
                           Font{"arialbi.ttf", Pin::arialBoldItalic}, Font{"ariali.ttf", Pin::arialItalic}}) {
    const std::string content = std::string("\x00\x01\x00\x00", 4) + "font " + font.stored;
    writeFile(temp / "cabinet" / font.stored, content);
    pins.push_back(testing::pinContent(font.pin, content));
    cabinetNames += std::string(" ") + font.stored;
  }
  ASSERT_EQ(runProgram(
                {"sh", "-c", "cd '" + (temp / "cabinet").string() + "' && gcab -c fonts.cab" + cabinetNames}),
            0);
  serve(Pin::arial, "arial32.exe",
        readFile(kWindowsBuild / "font_installer_stub.exe") + readFile(temp / "cabinet/fonts.cab"));
  // The game's updater, writing the test game as Kyv.exe, and the game files it writes.
  const auto updater = testing::serveGameUpdater(*server, kWindowsBuild, temp.path());
  // Google's platform tools, whose adb is the stand-in, with one Quest 3 on USB; the headset app.
  orvo_adb::testing::FakeAdb adb;
  testing::executable(temp / "platform-tools-zip/platform-tools/adb",
                      "exec '" + adb.path().string() + "' \"$@\"\n");
  ASSERT_EQ(runProgram({"sh", "-c",
                        "cd '" + (temp / "platform-tools-zip").string() +
                            "' && zip -q -r tools.zip platform-tools"}),
            0);
  serve(Pin::adb, "platform-tools_r36.0.2-darwin.zip", readFile(temp / "platform-tools-zip/tools.zip"));
  serve(Pin::quest, "orvo-client-20.14.0.apk", "an Android package");
  adb.version("Android Debug Bridge version 1.0.41\nVersion 36.0.2-12147458\nInstalled as adb\n");
  adb.devices("2G0YC1ZF8B0789\tdevice usb:1-6 product:eureka model:Quest_3 transport_id:8\n");
  adb.model("2G0YC1ZF8B0789", "Quest 3\n");
  adb.install("Performing Streamed Install\nSuccess\n");
  adb.package("Packages:\n  Package [orvo.client.stable] (1a2b3c):\n    versionName=20.14.0\n");

  ASSERT_TRUE(fs::is_empty(home()));
  startLauncher();
  // The first start: the Setup tab, every step open, only the Mac check offered.
  ASSERT_EQ(app->window().selectedTab(), QStringLiteral("setup"));
  EXPECT_TRUE(setup().completed().empty());
  EXPECT_TRUE(rowButton(Step::mac)->isEnabled());
  EXPECT_FALSE(rowButton(Step::whisky)->isEnabled());
  screenshot(QStringLiteral("new-user-01-first-start"));

  // Runs a step from its row's button to its end.
  const auto runStep = [&](Step step, const QString& button, const QString& name) {
    QPushButton* control = rowButton(step);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->text(), button);
    click(control);
    ASSERT_TRUE(runUntilWithin([&] { return !setup().busy(); }, kStepLimit))
        << setup().message().toStdString();
    ASSERT_TRUE(setup().completed().contains(step))
        << rawValue(step) << ": " << setup().message().toStdString() << "\n"
        << (setup().latestCommandLog() ? readFile(*setup().latestCommandLog()) : "");
    screenshot(name);
  };
  runStep(Step::mac, QStringLiteral("Check"), QStringLiteral("new-user-02-mac-checked"));
  EXPECT_EQ(setup().message(),
            QStringLiteral("Apple Silicon and macOS are supported. You can continue setup."));
  runStep(Step::whisky, QStringLiteral("Install"), QStringLiteral("new-user-03-whisky-installed"));
  EXPECT_EQ(setup().message(),
            QStringLiteral("Whisky 3.7.0 is installed in your launcher's private folder."));

  // Preparing Windows: the live output opened once a command runs, a picture while Wine makes the
  // prefix.
  click(rowButton(Step::windows));
  ASSERT_TRUE(runUntilWithin([&] { return !setup().busy() || setupPage().presentation().showsCommandOutput; },
                             kStepLimit));
  ASSERT_TRUE(setup().busy()) << setup().message().toStdString();
  click(buttonIn<QToolButton>(setupPage(), QStringLiteral("Installation details")));
  const QString creating = QStringLiteral("Creating your private Windows environment…");
  ASSERT_TRUE(runUntilWithin(
      [&] { return !setup().busy() || (setup().message() == creating && setup().commandElapsed() >= 2); },
      kStepLimit));
  EXPECT_TRUE(setup().busy()) << "the prefix was made in less than 2 s: " << setup().message().toStdString();
  if (setup().busy()) screenshot(QStringLiteral("new-user-04-windows-preparing"));
  ASSERT_TRUE(runUntilWithin([&] { return !setup().busy(); }, kStepLimit));
  ASSERT_TRUE(setup().completed().contains(Step::windows))
      << setup().message().toStdString() << "\n"
      << (setup().latestCommandLog() ? readFile(*setup().latestCommandLog()) : "");
  EXPECT_EQ(setup().message(),
            QStringLiteral("Private Windows environment prepared. You can install or import Kyv."));
  screenshot(QStringLiteral("new-user-05-windows-prepared"));

  runStep(Step::game, QStringLiteral("Install"), QStringLiteral("new-user-06-game-installed"));
  EXPECT_EQ(readFile(layout.game() / "Kyv.exe"), readFile(updater.payload / "Kyv.exe"));

  // The headset: the Android licence accepted, the one Quest 3 found and chosen, Orvo installed.
  auto* sdk =
      buttonIn<QCheckBox>(setupPage(), QStringLiteral("I accept the Android SDK license for Google's tools"));
  ASSERT_NE(sdk, nullptr);
  click(sdk, QPoint(8, sdk->height() / 2));
  ASSERT_TRUE(sdk->isChecked());
  click(buttonIn(setupPage(), QStringLiteral("Find USB headsets")));
  ASSERT_TRUE(runUntilWithin([&] { return !setup().busy() && setupPage().presentation().installOrvo; }, 120s))
      << setup().message().toStdString();
  EXPECT_EQ(setupPage().findChild<QComboBox*>()->currentText(), QStringLiteral("Quest 3 · 2G0YC1ZF8B0789"));
  screenshot(QStringLiteral("new-user-07-headset-found"));
  click(buttonIn(setupPage(), QStringLiteral("Install Orvo")));
  ASSERT_TRUE(runUntilWithin([&] { return !setup().busy(); }, kStepLimit));
  ASSERT_TRUE(setup().completed().contains(Step::quest)) << setup().message().toStdString();
  screenshot(QStringLiteral("new-user-08-orvo-installed"));

  // Wi-Fi: the headset's address typed and trusted.
  auto* address = setupPage().findChild<QLineEdit*>();
  ASSERT_NE(address, nullptr);
  click(address);
  QTest::keyClicks(address, QString::fromLatin1(kQuestAddress));
  click(buttonIn(setupPage(), QStringLiteral("Trust this Quest")));
  ASSERT_TRUE(runUntilWithin([&] { return !setup().busy(); }, kStepLimit));
  ASSERT_EQ(
      setup().message(),
      QStringLiteral("This Quest address is trusted for Wi-Fi. Open Orvo in your headset, then Start VR."));
  // The connection itself is tested on the Play tab.
  for (Step step : {Step::mac, Step::whisky, Step::windows, Step::game, Step::quest})
    EXPECT_TRUE(setup().ready(step)) << rawValue(step);
  screenshot(QStringLiteral("new-user-09-quest-trusted"));

  app->window().selectTab(QStringLiteral("play"));
  EXPECT_EQ(play().presentation().headline, QStringLiteral("Ready to play"));
  EXPECT_FALSE(play().presentation().missingLine) << play().presentation().missingLine->toStdString();
  screenshot(QStringLiteral("new-user-10-ready-to-play"));
  playASession(kQuestAddress, QStringLiteral("new-user-11-session"));
}

}  // namespace
}  // namespace kyv::launcher
