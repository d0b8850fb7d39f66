// The application on its real VR session controller, with stand-ins of the streamer and of Wine
// (stand_in_child.cpp): Start VR from the Play tab through "Starting VR…", "Waiting for Quest 3"
// and "Quest 3 connected" with rising counters, Show logs, Stop VR back to "Ready to play" with
// nothing of the run left, and a quit during a session that stops it and ends once its clean-up
// has ended (the game's preferences put back, the locks released).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>

#include "app/launcher_app.hpp"
#include "app/launcher_window.hpp"
#include "app/session_link.hpp"
#include "app/setup_link.hpp"
#include "app/views/content_view.hpp"
#include "app_test_support.hpp"
#include "core/base/platform.hpp"
#include "session_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::BridgeHeadBytes;
using testing::processAlive;
using testing::RecordingWorkspace;
using testing::runUntilWithin;
using testing::ScriptedDialogs;
using testing::TempFolder;
using testing::tryLock;
using testing::writeFile;

const fs::path kStandIn = KYV_STAND_IN;

class SessionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clearPreferences();
    ::setenv("KYV_STAND_IN_FOLDER", (temp / "stand-ins").c_str(), 1);
    fs::create_directories(temp / "stand-ins");
    const InstallationLayout layout;  // in the test's home folder
    const DevelopmentConfiguration configuration(layout, resources());
    testing::layOutStandInInstallation(layout, configuration, kStandIn);
    writeFile(temp / "stand-ins/kyv-streamer.head", BridgeHeadBytes{}.bytes());
    writeFile(temp / "stand-ins/kyv-streamer.ready", R"({"bridgeVersion":2,"hardwareEncoder":false})");
    lock = configuration.prefix() / ".kyv-session.lock";

    LauncherParts parts;
    parts.makeSession = [](const DevelopmentConfiguration& run, std::shared_ptr<UsageRecording> usage) {
      return std::make_unique<SessionLink>(std::make_unique<VRSessionController>(run, std::move(usage)));
    };
    parts.makeSetup = [](const InstallationLayout& installation) {
      return std::make_unique<SetupLink>(std::make_unique<SetupController>(installation));
    };
    parts.fetch = [](auto) {};
    parts.services =
        ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}};
    parts.workspace = workspace;
    parts.dialogs = std::make_shared<ScriptedDialogs>();
    parts.exit = [this](int code) {
      exits.push_back(code);
      if (onExit) onExit();
    };
    app = std::make_unique<LauncherApp>(
        *BundleInfo::parse(
            "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>"),
        resources(), std::move(parts));
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->window()));
    app->window().selectTab("play");
  }

  void TearDown() override {
    if (app) runUntilWithin([&] { return !app->session().busy(); }, std::chrono::seconds(30));
    app.reset();
    for (pid_t pid : {pidOf("kyv-streamer"), pidOf("wine")})
      if (pid > 0 && processAlive(pid) && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }

  fs::path resources() const { return temp / "Resources"; }
  pid_t pidOf(const std::string& role) const {
    std::ifstream file(temp / "stand-ins" / (role + ".pid"));
    pid_t pid = 0;
    file >> pid;
    return pid;
  }
  ContentView& play() const { return *app->window().findChild<ContentView*>(); }
  QPushButton* button(const QString& text) const {
    for (QPushButton* candidate : play().findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  bool headlineReaches(const QString& headline) const {
    return runUntilWithin([&] { return play().presentation().headline == headline; },
                          std::chrono::seconds(30));
  }
  // Starts VR from the Play tab and waits until both children run.
  void startVR() {
    for (const char* file : {"kyv-streamer.pid", "wine.pid"}) fs::remove(temp / "stand-ins" / file);
    ASSERT_TRUE(button("Start VR")->isEnabled());
    button("Start VR")->click();
    EXPECT_EQ(play().presentation().headline, "Starting VR…");
    EXPECT_TRUE(button("Stop VR")->isEnabled());
    ASSERT_TRUE(headlineReaches("Waiting for Quest 3"));
    ASSERT_TRUE(runUntilWithin([&] { return pidOf("kyv-streamer") > 0 && pidOf("wine") > 0; }));
  }

  TempFolder temp;
  platform::HomeFolderOverride home{temp / "home"};
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  std::vector<int> exits;
  // What the test looks at the moment the application ends.
  std::function<void()> onExit;
  fs::path lock;
  std::unique_ptr<LauncherApp> app;
};

TEST_F(SessionWindow, StartVRShowsTheHeadsetAndStopVRLeavesNothingOfTheRun) {
  EXPECT_EQ(play().presentation().headline, "Ready to play");
  EXPECT_FALSE(button("Show logs")->isEnabled());
  testing::saveScreenshot(app->window(), "play-ready");
  startVR();
  // The Setup tab is disabled while the session is busy; Stop VR in the menu acts.
  EXPECT_TRUE(app->window().stopVRAction().isEnabled());

  // The streamer reports the headset and its counters; the page follows each reading.
  const fs::path bridge = *app->session().controller().runDirectory() / "bridge.bin";
  writeFile(bridge, BridgeHeadBytes{true, false, 120, 110}.bytes());
  ASSERT_TRUE(headlineReaches("Quest 3 connected"));
  EXPECT_EQ(play().presentation().counters->framesWritten, 120u);
  writeFile(bridge, BridgeHeadBytes{true, false, 1250, 1240}.bytes());
  ASSERT_TRUE(runUntilWithin([&] {
    const auto& counters = play().presentation().counters;
    return counters && counters->framesWritten == 1250 && counters->framesEncoded == 1240;
  }));
  // The counters stand at the bottom of the page.
  QScrollBar* scroll = play().findChild<QScrollArea*>()->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  testing::saveScreenshot(app->window(), "play-quest-connected");

  ASSERT_TRUE(button("Show logs")->isEnabled());
  button("Show logs")->click();
  ASSERT_EQ(workspace->folders.size(), 1u);
  EXPECT_EQ(workspace->folders[0], *app->session().controller().runDirectory());

  const pid_t streamer = pidOf("kyv-streamer"), game = pidOf("wine");
  button("Stop VR")->click();
  ASSERT_TRUE(headlineReaches("Ready to play"));
  ASSERT_TRUE(runUntilWithin([&] { return !app->session().busy(); }));
  EXPECT_FALSE(processAlive(streamer));
  EXPECT_FALSE(processAlive(game));
  EXPECT_EQ(tryLock(lock), 0);
  // The last run's logs stay reachable.
  EXPECT_TRUE(button("Show logs")->isEnabled());
  EXPECT_TRUE(exits.empty());
}

TEST_F(SessionWindow, AQuitDuringASessionStopsItAndEndsOnceItsCleanupHasEnded) {
  startVR();
  const pid_t streamer = pidOf("kyv-streamer"), game = pidOf("wine");
  app->window().quitAction().trigger();
  // Not at once: the session is stopped first.
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(app->session().busy());
  ASSERT_TRUE(runUntilWithin([&] { return !exits.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(exits, std::vector{0});
  // Both children ended on their SIGTERM within the grace, and the locks are free.
  EXPECT_FALSE(processAlive(streamer));
  EXPECT_FALSE(processAlive(game));
  EXPECT_EQ(tryLock(lock), 0);
}

// A quit during a Normal-hair session puts the game's preferences back before the application ends,
// although the prefix's Wine server takes its time to end: the clean-up puts them back as soon as
// the children have ended, and the quit waits for the clean-up, which has released the locks too.
TEST_F(SessionWindow, AQuitDuringANormalHairSessionPutsThePreferencesBackBeforeTheEnd) {
  const InstallationLayout layout;
  const DevelopmentConfiguration hair =
      DevelopmentConfiguration::normalHair(DevelopmentConfiguration(layout, resources()));
  testing::layOutStandInNormalHair(DevelopmentConfiguration(layout, resources()), kStandIn);
  const fs::path prefs = layout.game() / "prefs.json";
  const std::string user = "{\n  \"renderScale\": 1.5,\n  \"shaderLOD\": \"Low\"\n}\n";
  writeFile(prefs, user);
  // -k ends the prefix's programs in a second, the first time; then no server answers.
  const fs::path server = hair.wine().parent_path() / "wineserver";
  writeFile(
      server,
      "#!/bin/sh\nif [ \"$1\" = -k ]; then [ -e \"$0.gone\" ] && exit 1; : > \"$0.gone\"; sleep 1; fi\n");
  fs::permissions(server, fs::perms::owner_all);
  app->session().controller().setGraphicsMode(VRGraphicsMode::normalHair);
  startVR();
  ASSERT_NE(testing::readFile(prefs), user) << "the session's preferences are in place";

  std::optional<std::string> prefsAtExit;
  std::optional<int> lockAtExit;
  onExit = [&] {
    prefsAtExit = testing::readFile(prefs);
    lockAtExit = tryLock(hair.prefix() / ".kyv-session.lock");
  };
  app->window().quitAction().trigger();
  EXPECT_TRUE(exits.empty());
  ASSERT_TRUE(runUntilWithin([&] { return !exits.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(exits, std::vector{0});
  EXPECT_EQ(prefsAtExit, user);
  EXPECT_EQ(lockAtExit, 0);
}

TEST_F(SessionWindow, FailuresAndTheUSBIssueShowOnThePlayTab) {
  // A streamer that ends at once, never ready: the session needs attention, in red, and Start VR
  // tries anew. (One that reported ready first may end only once the session runs, however slow the
  // machine is, and that leaves the game open.)
  fs::remove(temp / "stand-ins/kyv-streamer.ready");
  writeFile(temp / "stand-ins/kyv-streamer.exit", "3");
  button("Start VR")->click();
  ASSERT_TRUE(headlineReaches("VR needs attention"));
  ASSERT_TRUE(runUntilWithin([&] { return !app->session().busy(); }));
  EXPECT_FALSE(fs::exists(temp / "stand-ins/wine.args")) << "no game started";
  EXPECT_EQ(play().presentation().failure, "Streamer failed to start. See streamer.log.");
  EXPECT_TRUE(button("Start VR")->isEnabled());
  EXPECT_TRUE(button("Show logs")->isEnabled());
  testing::saveScreenshot(app->window(), "play-vr-needs-attention");

  // USB without a saved headset: the issue with "Open USB setup", which leads to the Setup tab.
  app->session().controller().setTransport(VRTransport::usb);
  ASSERT_TRUE(play().presentation().usbIssue);
  EXPECT_FALSE(button("Start VR")->isEnabled());
  testing::saveScreenshot(app->window(), "play-usb-issue");
  button("Open USB setup")->click();
  EXPECT_EQ(app->window().selectedTab(), "setup");
  app->session().controller().setTransport(VRTransport::wifi);
  app->window().selectTab("play");
  EXPECT_FALSE(play().presentation().usbIssue);
  EXPECT_TRUE(button("Start VR")->isEnabled());
}

}  // namespace
}  // namespace kyv::launcher
