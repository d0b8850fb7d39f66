// The Play tab: its headline, what it shows and enables for each state of the two controllers and
// of its own values (tables over presentPlay), and the page on real controllers: the render-scale
// reset's result line once its worker ends, the Normal hair preparation on its worker thread while
// the window stays responsive, and screenshots of its states.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "app/launcher_window.hpp"
#include "app/views/content_view.hpp"
#include "app/views/setup_view.hpp"
#include "app_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::clearPreferences;
using testing::FakeSession;
using testing::FakeSetup;
using testing::RecordingWorkspace;
using testing::runTask;
using testing::runUntilWithin;
using State = VRSessionState;

BridgeSnapshot snapshot(bool connected, std::uint64_t written = 0) {
  BridgeSnapshot reading;
  reading.connected = connected;
  reading.framesWritten = written;
  reading.framesEncoded = written / 2;
  reading.framesDropped = 3;
  return reading;
}

TEST(PlayTab, HeadlineFollowsTheSession) {
  struct Case {
    State state;
    std::optional<BridgeSnapshot> snapshot;
    bool missing;
    QString headline;
  };
  const Case cases[] = {
      {State::idle(), std::nullopt, true, "Complete setup to play"},
      {State::idle(), std::nullopt, false, "Ready to play"},
      {State::starting(), std::nullopt, false, "Starting VR…"},
      {State::running(), std::nullopt, false, "Waiting for Quest 3"},
      {State::running(), snapshot(false, 40), false, "Waiting for Quest 3"},
      {State::running(), snapshot(true, 40), false, "Quest 3 connected"},
      {State::stopping(), std::nullopt, false, "Stopping VR…"},
      {State::failed("Streamer failed to start. See streamer.log."), std::nullopt, true,
       "VR needs attention"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline.toStdString());
    EXPECT_EQ(playHeadline(c.state, c.snapshot, c.missing), c.headline);
  }
}

// Which controls are enabled: Verify, pickers, Open USB setup, Prepare Normal hair, Reset, Start VR,
// Stop VR, Show logs, Update Kyv, audio toggle.
struct Enabled {
  bool verify, pickers, openUSBSetup, prepareHair, reset, start, stop, logs, update, audio;
  friend bool operator==(const Enabled&, const Enabled&) = default;
};

Enabled enabledOf(const PlayPresentation& p) {
  return {p.verify,  p.pickers, p.openUSBSetup, p.prepareHair, p.resetRenderScale,
          p.startVR, p.stopVR,  p.showLogs,     p.updateKyv,   p.audioToggle};
}

// Idle, nothing missing, Wi-Fi, both game files present: everything but Stop VR, Show logs and the
// unaccepted preparation is enabled.
PlayInputs ready() {
  PlayInputs in;
  in.prefsPresent = true;
  in.kyvExePresent = true;
  return in;
}

TEST(PlayTab, EnablingRules) {
  struct Case {
    const char* name;
    std::function<void(PlayInputs&)> change;
    Enabled expected;
  };
  const Case cases[] = {
      {"ready", [](PlayInputs&) {}, {true, true, true, false, true, true, false, false, true, true}},
      {"session busy",
       [](PlayInputs& in) { in.sessionBusy = true; },
       {false, false, false, false, false, false, true, false, false, false}},
      {"session busy, terms accepted, run directory",
       [](PlayInputs& in) {
         in.sessionBusy = true;
         in.acceptedAppleEngine = true;
         in.hasRunDirectory = true;
       },
       {false, false, false, false, false, false, true, true, false, false}},
      {"setup busy",
       [](PlayInputs& in) {
         in.setupBusy = true;
         in.acceptedAppleEngine = true;
       },
       {false, true, true, false, true, false, false, false, false, true}},
      {"hair preparing",
       [](PlayInputs& in) {
         in.hairPreparing = true;
         in.acceptedAppleEngine = true;
       },
       {false, false, false, false, false, false, false, false, false, true}},
      {"render scale resetting",
       [](PlayInputs& in) { in.renderScaleResetting = true; },
       {true, true, true, false, false, false, false, false, true, true}},
      {"terms accepted",
       [](PlayInputs& in) { in.acceptedAppleEngine = true; },
       {true, true, true, true, true, true, false, false, true, true}},
      {"something missing",
       [](PlayInputs& in) { in.missing = {"Kyv"}; },
       {true, true, true, false, true, false, false, false, true, true}},
      {"USB with an issue",
       [](PlayInputs& in) {
         in.transport = VRTransport::usb;
         in.usbSetupIssue = "Select your Quest 3 in Setup before using USB.";
       },
       {true, true, true, false, true, false, false, false, true, true}},
      {"Wi-Fi with a USB issue",
       [](PlayInputs& in) { in.usbSetupIssue = "Install Orvo."; },
       {true, true, true, false, true, true, false, false, true, true}},
      {"no prefs.json",
       [](PlayInputs& in) { in.prefsPresent = false; },
       {true, true, true, false, false, true, false, false, true, true}},
      {"no Kyv.exe",
       [](PlayInputs& in) { in.kyvExePresent = false; },
       {true, true, true, false, true, true, false, false, false, true}},
      {"ended session keeps its logs",
       [](PlayInputs& in) { in.hasRunDirectory = true; },
       {true, true, true, false, true, true, false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayInputs in = ready();
    c.change(in);
    EXPECT_EQ(enabledOf(presentPlay(in)), c.expected);
  }
}

TEST(PlayTab, ShowsWhatTheStatesCall) {
  {
    // A failure in red, the missing labels in orange.
    PlayInputs in = ready();
    in.state = State::failed("Streamer failed to start. See streamer.log.");
    in.missing = {"Wine", "Streamer"};
    const PlayPresentation p = presentPlay(in);
    EXPECT_EQ(p.failure, "Streamer failed to start. See streamer.log.");
    EXPECT_EQ(p.missingLine, "Missing components: Wine, Streamer");
    EXPECT_FALSE(presentPlay(ready()).failure);
    EXPECT_FALSE(presentPlay(ready()).missingLine);
  }
  {
    // The USB issue only with USB chosen.
    PlayInputs in = ready();
    in.usbSetupIssue = "Install Orvo.";
    EXPECT_FALSE(presentPlay(in).usbIssue);
    in.transport = VRTransport::usb;
    EXPECT_EQ(presentPlay(in).usbIssue, "Install Orvo.");
  }
  {
    // The setup message is left out only when idle with the first message.
    PlayInputs in = ready();
    EXPECT_FALSE(presentPlay(in).setupMessage);
    EXPECT_FALSE(presentPlay(in).showsSetupProgress);
    in.setupBusy = true;
    EXPECT_EQ(presentPlay(in).setupMessage, "Check your Mac to begin.");
    EXPECT_TRUE(presentPlay(in).showsSetupProgress);
    in.setupBusy = false;
    in.setupMessage = "Kyv is installed.";
    EXPECT_EQ(presentPlay(in).setupMessage, "Kyv is installed.");
  }
  {
    // Normal hair: the block with its terms while its environment is incomplete, the detail orange.
    PlayInputs in = ready();
    EXPECT_FALSE(presentPlay(in).showsHairBlock);
    EXPECT_FALSE(presentPlay(in).graphicsDetailOrange);
    EXPECT_EQ(presentPlay(in).graphicsDetail, "Best speed. Some simulated Kyv hair may be missing.");
    in.graphicsMode = VRGraphicsMode::normalHair;
    in.missing = {"Apple renderer setup"};
    in.hairMessage = "Preparing Normal hair…";
    in.hairPreparing = true;
    PlayPresentation p = presentPlay(in);
    EXPECT_TRUE(p.showsHairBlock);
    EXPECT_TRUE(p.showsHairTerms);
    EXPECT_TRUE(p.showsHairProgress);
    EXPECT_TRUE(p.graphicsDetailOrange);
    EXPECT_EQ(p.hairMessage, "Preparing Normal hair…");
    EXPECT_EQ(p.headline, "Complete setup to play");
    in.missing.clear();
    in.hairPreparing = false;
    in.hairMessage = "Normal hair is ready. Open Orvo, then Start VR.";
    p = presentPlay(in);
    EXPECT_FALSE(p.showsHairTerms);
    EXPECT_FALSE(p.showsHairProgress);
    EXPECT_EQ(p.hairMessage, "Normal hair is ready. Open Orvo, then Start VR.");
    EXPECT_EQ(p.headline, "Ready to play");
  }
  {
    // Counters from the first snapshot on, connected or not.
    PlayInputs in = ready();
    in.state = State::running();
    EXPECT_FALSE(presentPlay(in).counters);
    in.snapshot = snapshot(false, 12);
    EXPECT_EQ(presentPlay(in).counters, snapshot(false, 12));
    EXPECT_FALSE(presentPlay(in).headlineConnected);
    in.snapshot = snapshot(true, 12);
    EXPECT_TRUE(presentPlay(in).headlineConnected);
  }
}

// The window on fake models whose pages show the real controllers of an empty installation.
struct PlayWindow {
  PlayWindow(NormalHairPrepare prepare = {})
      : updates(
            "1.2.3", [](auto) {},
            ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}}),
        window(false, session, &setup, updates, workspace, nullptr, fs::path(), std::move(prepare)) {
    window.selectTab("play");
  }

  ContentView& page() const { return *window.findChild<ContentView*>(); }
  QPushButton* button(const QString& text) const {
    for (QPushButton* candidate : page().findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  bool shows(const QString& text) const {
    for (QLabel* label : page().findChildren<QLabel*>())
      if (label->isVisibleTo(&page()) && label->text() == text) return true;
    return false;
  }
  void screenshot(const char* name) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(testing::saveScreenshot(window, name));
  }

  FakeSession session;
  FakeSetup setup;
  RecordingWorkspace workspace;
  LauncherUpdateChecker updates;
  LauncherWindow window;
};

TEST(PlayTab, ResetRenderScaleShowsItsResultAndKeepsABadFile) {
  clearPreferences();
  PlayWindow w;
  QPushButton* reset = w.button("Reset Kyv render scale");
  ASSERT_TRUE(reset);
  // No game folder yet: nothing to reset, and nothing to update.
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_FALSE(w.button("Update Kyv")->isEnabled());
  EXPECT_EQ(w.page().presentation().headline, "Complete setup to play");
  w.screenshot("play-complete-setup");

  const fs::path prefs = w.session.controller().configuration().game() / "prefs.json";
  testing::writeFile(prefs, "[1, 2]");
  // The file test runs again when the window is activated (or on the next second's check).
  QApplication::setActiveWindow(&w.window);
  ASSERT_TRUE(runUntilWithin([&] { return reset->isEnabled(); }, std::chrono::seconds(5)));
  // The reset runs on a worker; until it ends, neither it nor Start VR can be clicked.
  reset->click();
  EXPECT_FALSE(reset->isEnabled());
  ASSERT_TRUE(runUntilWithin([&] { return w.shows("Kyv preferences are not a valid JSON object."); },
                             std::chrono::seconds(10)));
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_EQ(testing::readFile(prefs), "[1, 2]");

  testing::writeFile(prefs, R"({"renderScale":"1"})");
  reset->click();
  ASSERT_TRUE(
      runUntilWithin([&] { return w.shows("Kyv render scale is 100%. Start VR to check the picture."); },
                     std::chrono::seconds(10)));
}

TEST(PlayTab, NormalHairPreparationRunsOffTheMainThread) {
  clearPreferences();
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  bool failAtEnd = false;
  const NormalHairPrepare prepare = [&](const DevelopmentConfiguration& regular,
                                        const std::function<void(QString)>& progress) -> Result<void> {
    // Always the regular configuration, never the Normal hair one.
    EXPECT_FALSE(regular.appleRenderer());
    progress(QStringLiteral("Downloading the Apple renderer…"));
    std::unique_lock lock(mutex);
    // The test releases it; the limit only keeps a test that went wrong from hanging here.
    EXPECT_TRUE(released.wait_for(lock, std::chrono::seconds(120), [&] { return release; }))
        << "never released";
    release = false;
    if (failAtEnd)
      return std::unexpected(LauncherError(InstallationError::message("Not enough free space.")));
    return {};
  };
  PlayWindow w(prepare);
  w.session.controller().setGraphicsMode(VRGraphicsMode::normalHair);
  QPushButton* prepareButton = w.button("Prepare Normal hair");
  ASSERT_TRUE(prepareButton);
  EXPECT_TRUE(prepareButton->isVisibleTo(&w.page()));
  EXPECT_FALSE(prepareButton->isEnabled());
  // Without the accepted terms nothing starts.
  w.page().prepareNormalHair();
  EXPECT_FALSE(w.page().presentation().showsHairProgress);

  auto* tabs = qobject_cast<QTabWidget*>(&w.window.content());
  QWidget* setupPage = w.window.findChild<SetupView*>();
  ASSERT_TRUE(setupPage);
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail);
    failAtEnd = fail;
    for (QAbstractButton* toggle : w.page().findChildren<QAbstractButton*>())
      if (toggle->text() == "I accept the Apple renderer license for this installation")
        toggle->setChecked(true);
    ASSERT_TRUE(prepareButton->isEnabled());
    EXPECT_TRUE(setupPage->isEnabled());
    prepareButton->click();
    EXPECT_TRUE(w.page().presentation().showsHairProgress);
    EXPECT_FALSE(prepareButton->isEnabled());
    // The preparation holds the installation: nothing of the Setup tab runs meanwhile.
    EXPECT_FALSE(setupPage->isEnabled());
    // The worker blocks; the event loop goes on: the progress text arrives and the tabs switch.
    ASSERT_TRUE(runUntilWithin(
        [&] { return w.page().presentation().hairMessage == "Downloading the Apple renderer…"; },
        std::chrono::seconds(10)));
    tabs->setCurrentIndex(0);
    EXPECT_EQ(w.window.selectedTab(), "setup");
    tabs->setCurrentIndex(1);
    if (!fail) w.screenshot("play-normal-hair-preparing");
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_one();
    ASSERT_TRUE(
        runUntilWithin([&] { return !w.page().presentation().showsHairProgress; }, std::chrono::seconds(10)));
    EXPECT_EQ(w.page().presentation().hairMessage,
              fail ? "Not enough free space." : "Normal hair is ready. Open Orvo, then Start VR.");
    EXPECT_TRUE(setupPage->isEnabled());
    // The environment is still incomplete here, so the terms and the button stay for a retry.
    EXPECT_TRUE(prepareButton->isVisibleTo(&w.page()));
  }
  w.screenshot("play-normal-hair");
}

TEST(PlayTab, VerifyAndTheLaunchersOwnNormalHairPreparationStart) {
  clearPreferences();
  PlayWindow w;
  QPushButton* verify = w.button("Verify");
  ASSERT_TRUE(verify);
  ASSERT_TRUE(verify->isEnabled());
  verify->click();
  // Setup operations go through the setup link, which keeps their handles for a quit.
  ASSERT_EQ(w.setup.starts, 1);
  // It is Verify of every step but the connection, which the Play tab tests itself: on this empty
  // installation each of them fails, the last one's row keeps the details.
  runTask(std::move(w.setup.operations[0]));
  const SetupController& verified = w.setup.controller();
  EXPECT_EQ(verified.statusStep(), InstallationStep::quest);
  EXPECT_TRUE(verified.message().startsWith(QStringLiteral("Verification finished without downloading.\n")))
      << verified.message().toStdString();
  for (const InstallationStep step :
       {InstallationStep::whisky, InstallationStep::windows, InstallationStep::game, InstallationStep::quest})
    EXPECT_TRUE(verified.message().contains(QStringLiteral("\n%1: ").arg(title(step)))) << rawValue(step);
  EXPECT_FALSE(verified.message().contains(title(InstallationStep::connection)));

  // Without an injected preparation the launcher's own runs: on this empty installation it refuses
  // before creating anything.
  w.session.controller().setGraphicsMode(VRGraphicsMode::normalHair);
  for (QAbstractButton* toggle : w.page().findChildren<QAbstractButton*>())
    if (toggle->text() == "I accept the Apple renderer license for this installation")
      toggle->setChecked(true);
  QPushButton* prepareButton = w.button("Prepare Normal hair");
  ASSERT_TRUE(prepareButton && prepareButton->isEnabled());
  prepareButton->click();
  ASSERT_TRUE(
      runUntilWithin([&] { return !w.page().presentation().showsHairProgress; }, std::chrono::seconds(30)));
  EXPECT_EQ(w.page().presentation().hairMessage, "Complete the regular Kyv and Quest setup first.");
  EXPECT_FALSE(
      fs::exists(DevelopmentConfiguration::normalHair(w.session.controller().configuration()).root()));
}

TEST(PlayTab, LinksAndShowLogsGoThroughTheWorkspace) {
  clearPreferences();
  PlayWindow w;
  QPushButton* logs = w.button("Show logs");
  ASSERT_TRUE(logs);
  // No session has run since the launch.
  EXPECT_FALSE(logs->isEnabled());
  w.session.controller().setGraphicsMode(VRGraphicsMode::normalHair);
  for (QLabel* label : w.page().findChildren<QLabel*>())
    if (label->text().contains("Read the Apple renderer license")) Q_EMIT label->linkActivated("#");
  ASSERT_EQ(w.workspace.pages.size(), 1);
  EXPECT_EQ(w.workspace.pages[0].toString(), "https://renderer-release.invalid/Game-Porting-Toolkit-3.0-3/");
}

}  // namespace
}  // namespace kyv::launcher
