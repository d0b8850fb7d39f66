// The Setup tab: the step rows' buttons and enabling, where the status group stands and what its
// details box shows (tables over presentSetup), and the page on a real setup controller: a command
// that prints a line a second while the window stays responsive, the import of a folder inside the
// installation, the uninstall alert, and screenshots of its states.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/views/setup_view.hpp"
#include "app_test_support.hpp"
#include "setup_window.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::runUntilWithin;
using testing::SetupWindow;
using testing::TempFolder;
using Step = InstallationStep;

SetupInputs inputsWith(std::set<Step> completed, bool busy = false) {
  SetupInputs in;
  in.completed = std::move(completed);
  in.busy = busy;
  in.message = "Check your Mac to begin.";
  return in;
}

TEST(SetupTab, StepRowsOpenOneAfterAnother) {
  // Each row: its button title and whether it is enabled; the game row's import button.
  struct Row {
    std::optional<QString> button;
    bool enabled;
  };
  struct Case {
    std::set<Step> completed;
    bool busy;
    Row mac, whisky, windows, game;
    bool import;
  };
  const Case cases[] = {
      {{}, false, {"Check", true}, {"Install", false}, {"Prepare", false}, {"Install", false}, true},
      {{Step::mac}, false, {"Check", true}, {"Install", true}, {"Prepare", false}, {"Install", false}, true},
      {{Step::mac, Step::whisky},
       false,
       {"Check", true},
       {"Verify", true},
       {"Prepare", true},
       {"Install", false},
       true},
      {{Step::mac, Step::whisky, Step::windows},
       false,
       {"Check", true},
       {"Verify", true},
       {"Verify", true},
       {"Install", true},
       true},
      {{Step::mac, Step::whisky, Step::windows, Step::game},
       false,
       {"Check", true},
       {"Verify", true},
       {"Verify", true},
       {"Update Kyv", true},
       false},
      // A later step done without the earlier ones keeps its own title, not its enabling.
      {{Step::game},
       false,
       {"Check", true},
       {"Install", false},
       {"Prepare", false},
       {"Update Kyv", false},
       false},
      {{Step::mac, Step::whisky, Step::windows},
       true,
       {"Check", false},
       {"Verify", false},
       {"Verify", false},
       {"Install", false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "completed " << c.completed.size() << ", busy " << c.busy);
    const SetupPresentation p = presentSetup(inputsWith(c.completed, c.busy));
    const Row expected[] = {c.mac, c.whisky, c.windows, c.game};
    for (Step step : {Step::mac, Step::whisky, Step::windows, Step::game}) {
      const StepRowPresentation& row = p.rows[std::size_t(step)];
      EXPECT_EQ(row.button, expected[std::size_t(step)].button) << rawValue(step);
      EXPECT_EQ(row.buttonEnabled, expected[std::size_t(step)].enabled) << rawValue(step);
    }
    EXPECT_EQ(p.rows[std::size_t(Step::game)].showsImport, c.import);
    EXPECT_FALSE(p.rows[std::size_t(Step::quest)].button);
    EXPECT_FALSE(p.rows[std::size_t(Step::connection)].button);
    EXPECT_EQ(p.verify, !c.busy);
    EXPECT_EQ(p.uninstall, !c.busy);
  }
}

TEST(SetupTab, StatusGroupStandsOnceWhereTheStatusStepIs) {
  SetupInputs in = inputsWith({});
  SetupPresentation p = presentSetup(in);
  EXPECT_TRUE(p.statusGroupOnTop);
  for (const StepRowPresentation& row : p.rows) EXPECT_FALSE(row.showsStatusGroup);

  in.statusStep = Step::game;
  in.activeStep = Step::game;
  in.ready[std::size_t(Step::mac)] = true;
  p = presentSetup(in);
  EXPECT_FALSE(p.statusGroupOnTop);
  for (Step step : kAllInstallationSteps)
    EXPECT_EQ(p.rows[std::size_t(step)].showsStatusGroup, step == Step::game);
  // The running step's status orange, a ready one green, the rest secondary.
  EXPECT_EQ(p.rows[std::size_t(Step::game)].statusTone, StepTone::orange);
  EXPECT_EQ(p.rows[std::size_t(Step::mac)].statusTone, StepTone::green);
  EXPECT_EQ(p.rows[std::size_t(Step::whisky)].statusTone, StepTone::secondary);
}

TEST(SetupTab, DetailsBoxFollowsTheRunningCommand) {
  struct Case {
    bool busy;
    QString message;
    int elapsed;
    std::optional<QString> working;
    bool progressBar;
  };
  const Case cases[] = {
      {false, "Downloading and verifying Whisky-3.7.0.dmg…", 0, std::nullopt, false},
      {true, "Downloading and verifying Whisky-3.7.0.dmg…", 4, "Working · 4s on the current command", true},
      {true, "Removing Game (1/5)…", 0, "Working · 0s on the current command", true},
      {true, "removing in lower case", 12, "Working · 12s on the current command", false},
      {true, "Installing .NET Framework 4.8…", 61, "Working · 61s on the current command", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    SetupInputs in = inputsWith({}, c.busy);
    in.message = c.message;
    in.commandElapsed = c.elapsed;
    const SetupPresentation p = presentSetup(in);
    EXPECT_EQ(p.message, c.message);
    EXPECT_EQ(p.working, c.working);
    EXPECT_EQ(p.showsProgressBar, c.progressBar);
  }

  SetupInputs in = inputsWith({});
  EXPECT_FALSE(presentSetup(in).showsCommandOutput);
  EXPECT_FALSE(presentSetup(in).showsSetupLog);
  EXPECT_FALSE(presentSetup(in).showsRosetta);
  in.commandOutput = "line 1\n";
  in.hasLatestCommandLog = true;
  in.rosettaRequired = true;
  EXPECT_TRUE(presentSetup(in).showsCommandOutput);
  EXPECT_TRUE(presentSetup(in).showsSetupLog);
  EXPECT_TRUE(presentSetup(in).showsRosetta);
  EXPECT_FALSE(presentSetup(in).installRosetta);
  in.rosettaLicenseAccepted = true;
  EXPECT_TRUE(presentSetup(in).installRosetta);
  in.busy = true;
  EXPECT_FALSE(presentSetup(in).installRosetta);
}

TEST(SetupTab, FontsAndHeadsetControlsNeedTheirOwnConditions) {
  struct Case {
    const char* name;
    std::function<void(SetupInputs&)> change;
    bool repairFonts, findHeadsets, installOrvo, trust;
  };
  const Case cases[] = {
      {"nothing", [](SetupInputs&) {}, false, false, false, false},
      {"system.reg", [](SetupInputs& in) { in.systemRegPresent = true; }, true, false, false, false},
      {"SDK accepted", [](SetupInputs& in) { in.sdkAccepted = true; }, false, true, false, false},
      {"headset selected", [](SetupInputs& in) { in.headsetSelected = true; }, false, false, true, false},
      // Any text enables the trust button, spaces included: the step itself judges the address.
      {"spaces typed", [](SetupInputs& in) { in.headsetIP = " "; }, false, false, false, true},
      {"address typed", [](SetupInputs& in) { in.headsetIP = "192.168.1.25"; }, false, false, false, true},
      {"all, but busy",
       [](SetupInputs& in) {
         in.systemRegPresent = in.sdkAccepted = in.headsetSelected = true;
         in.headsetIP = "192.168.1.25";
         in.busy = true;
       },
       false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupInputs in = inputsWith({});
    c.change(in);
    const SetupPresentation p = presentSetup(in);
    EXPECT_EQ(p.repairFonts, c.repairFonts);
    EXPECT_EQ(p.findHeadsets, c.findHeadsets);
    EXPECT_EQ(p.installOrvo, c.installOrvo);
    EXPECT_EQ(p.trustQuest, c.trust);
  }
  EXPECT_EQ(headsetEntry(QuestDevice{"2G0YC5ZF9F00QZ", "Quest 3"}), "Quest 3 · 2G0YC5ZF9F00QZ");
}

// A setup step that runs one command (and, unlike a real step, stays busy after it).
Task<void> commandStep(SetupController* setup, std::vector<std::string> arguments, bool* ended) {
  setup->beginStep(Step::windows);
  auto command = setup->command("/bin/sh", std::move(arguments), {}, std::chrono::minutes(5));
  (void)co_await std::move(command);
  *ended = true;
}

TEST(SetupTab, ACommandPrintingEverySecondKeepsTheWindowResponsive) {
  SetupWindow w(R"({"schema":1,"completed":["mac","whisky"]})");
  w.screenshot("setup-first-start");
  QGroupBox* status = w.statusGroup();
  ASSERT_TRUE(status);
  EXPECT_TRUE(w.page().presentation().statusGroupOnTop);

  bool ended = false;
  w.link.start(
      commandStep(&w.controller(), {"-c", "for i in 1 2 3 4; do echo line $i; sleep 1; done"}, &ended));
  EXPECT_EQ(w.controller().status(Step::windows), "In progress");
  EXPECT_FALSE(w.page().presentation().statusGroupOnTop);
  auto* tabs = qobject_cast<QTabWidget*>(&w.window.content());
  // The tail and the seconds follow while the tabs switch.
  int switches = 0;
  ASSERT_TRUE(runUntilWithin(
      [&] {
        tabs->setCurrentIndex(++switches % 2);
        return w.controller().commandElapsed() >= 2 && w.controller().commandOutput().contains("line 2");
      },
      std::chrono::seconds(30)));
  tabs->setCurrentIndex(0);
  EXPECT_GT(switches, 10);
  const SetupPresentation& p = w.page().presentation();
  EXPECT_TRUE(p.rows[std::size_t(Step::windows)].showsStatusGroup);
  EXPECT_EQ(p.rows[std::size_t(Step::windows)].statusTone, StepTone::orange);
  EXPECT_TRUE(p.working->startsWith("Working · "));
  EXPECT_TRUE(p.showsCommandOutput);
  // The group stands in the windows row only.
  EXPECT_TRUE(status->isVisibleTo(&w.page()));
  EXPECT_EQ(w.page().findChildren<QGroupBox*>().count(status), 1);
  for (QToolButton* toggle : w.page().findChildren<QToolButton*>())
    if (toggle->text() == "Installation details") toggle->setChecked(true);
  w.screenshot("setup-command-running");
  ASSERT_TRUE(runUntilWithin([&] { return ended; }, std::chrono::seconds(30)));
}

TEST(SetupTab, VerifyAndPrepareStartTheControllersOperations) {
  SetupWindow w(R"({"schema":1,"completed":["mac","whisky"]})");
  // A Wine that notes its calls, names its version and fails everything else.
  const fs::path calls = w.temp / "wine.calls";
  const fs::path wine = w.temp / "Root/Libraries/Wine/bin/wine";
  testing::writeFile(wine, "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                               "'\n[ \"$1\" = --version ] && echo wine-8.0 && exit 0\nexit 1\n");
  fs::permissions(wine, fs::perms(0755));
  QPushButton* verifyAll = nullptr;
  QPushButton* verifyWhisky = nullptr;
  for (QPushButton* candidate : w.page().findChildren<QPushButton*>()) {
    // The whole-installation Verify carries an icon; the Whisky row's does not.
    if (candidate->text() == "Verify") (candidate->icon().isNull() ? verifyWhisky : verifyAll) = candidate;
  }
  QPushButton* prepare = w.button("Prepare");
  ASSERT_TRUE(verifyAll && verifyWhisky && prepare);
  EXPECT_TRUE(verifyAll->isEnabled());
  EXPECT_TRUE(verifyWhisky->isEnabled());
  EXPECT_TRUE(prepare->isEnabled());
  w.screenshot("setup-verify-enabled");

  // Prepare runs the Windows step through the link: after the Wine check, the prefix is initialised,
  // and that command's failure leaves the step unrecorded, reported under its row.
  prepare->click();
  EXPECT_TRUE(w.controller().busy());
  EXPECT_FALSE(verifyAll->isEnabled());
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(testing::readFile(calls), "--version\nwineboot --init\n");
  EXPECT_FALSE(w.controller().completed().contains(Step::windows));
  EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::windows)].showsStatusGroup);

  // The Whisky row's Verify checks that step alone: the stand-in program is no signed Whisky.
  verifyWhisky->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(
      w.controller().message().startsWith("Verification finished without downloading.\nInstall Whisky: "))
      << w.controller().message().toStdString();
  EXPECT_EQ(w.controller().completed(), std::set<Step>{Step::mac});
  EXPECT_FALSE(prepare->isEnabled());
  EXPECT_EQ(verifyWhisky->text(), "Install");

  // Verify checks every step, downloading nothing. Its checks may all end before the click returns,
  // so what shows that it ran is its closing message.
  verifyAll->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(w.controller().message().startsWith("Verification finished without downloading.\n"));
}

TEST(SetupTab, ImportRefusesAFolderInsideTheInstallationAndCancelsChangeNothing) {
  SetupWindow w(R"({"schema":1,"completed":["mac","whisky","windows"]})");
  QPushButton* import = w.button("Import copy…");
  ASSERT_TRUE(import);
  ASSERT_TRUE(import->isEnabled());

  // A cancelled chooser starts nothing.
  const QString before = w.controller().message();
  import->click();
  ASSERT_EQ(w.dialogs.folderMessages.size(), 1u);
  EXPECT_EQ(w.dialogs.folderMessages[0],
            "Choose your existing Kyv folder. The launcher creates a separate copy.");
  EXPECT_FALSE(w.controller().busy());
  EXPECT_EQ(w.controller().message(), before);

  const fs::path inside = w.temp / "Root/Downloads/Kyv";
  testing::writeFile(inside / "Kyv.exe", "MZ");
  w.dialogs.folder = inside;
  import->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(w.controller().message(), "Choose a game outside the launcher's installation folder.");
  EXPECT_FALSE(fs::exists(w.controller().layout().game()));
  // The failure stands under the game row.
  EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::game)].showsStatusGroup);
  w.screenshot("setup-failure-under-its-row");
}

// A failure saved by an earlier run stands under its step's row at the next start, and names its
// step: "The operation was cancelled." alone would not say which operation.
TEST(SetupTab, ASavedFailureStandsNamedUnderItsRowAtStart) {
  SetupWindow w(
      R"({"schema":1,"completed":["mac","whisky","windows"],"failure":"The operation was cancelled.",)"
      R"("failureStep":"game"})");
  EXPECT_EQ(w.controller().message(), "Install Kyv: The operation was cancelled.");
  EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::game)].showsStatusGroup);
  EXPECT_FALSE(w.page().presentation().statusGroupOnTop);
  EXPECT_EQ(w.page().presentation().message, "Install Kyv: The operation was cancelled.");
  w.screenshot("setup-saved-failure-named");
}

TEST(SetupTab, UninstallAsksFirstAndOnlyUninstallRemoves) {
  SetupWindow w(R"({"schema":1,"completed":["mac"]})");
  testing::writeFile(w.temp / "Root/Game/Kyv.exe", "MZ");
  // Shown as "Uninstall Kyv & components" (a lone "&" would mark a shortcut and disappear).
  QPushButton* uninstall = w.button("Uninstall Kyv && components");
  ASSERT_TRUE(uninstall);
  uninstall->click();
  ASSERT_EQ(w.dialogs.alerts.size(), 1u);
  const Alert& alert = w.dialogs.alerts[0];
  EXPECT_EQ(alert.message, "Permanently remove Kyv and its components?");
  EXPECT_TRUE(
      alert.informativeText.contains(QString::fromStdString(":\n\n" + (w.temp / "Root").string() + "\n\n")));
  EXPECT_EQ(alert.cancelButton, "Cancel");
  EXPECT_EQ(alert.acceptButton, "Uninstall");
  EXPECT_TRUE(fs::exists(w.temp / "Root/Game/Kyv.exe"));
  EXPECT_FALSE(w.controller().busy());

  w.dialogs.accept = true;
  uninstall->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(w.temp / "Root/Game"));
}

TEST(SetupTab, TrustThisQuestHandsOverTheAddressAsTyped) {
  SetupWindow w(R"({"schema":1,"completed":["mac"]})");
  const fs::path session = w.controller().layout().pairing() / "session.json";
  testing::writeFile(session, R"({"kept":true})");
  QPushButton* trust = w.button("Trust this Quest");
  ASSERT_TRUE(trust);
  EXPECT_FALSE(trust->isEnabled());
  auto* address = w.page().findChild<QLineEdit*>();
  ASSERT_TRUE(address);
  EXPECT_EQ(address->placeholderText(), "Quest IP for Wi-Fi (shown in Orvo)");
  address->setText(" 192.168.1.25");
  ASSERT_TRUE(trust->isEnabled());
  trust->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(w.controller().message(), "Enter the Quest's local IPv4 address, for example 192.168.1.25.");
  EXPECT_EQ(testing::readFile(session), R"({"kept":true})");
  // The field keeps what was typed.
  EXPECT_EQ(address->text(), " 192.168.1.25");
  EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::quest)].showsStatusGroup);
  w.screenshot("setup-trust-refused");
}

}  // namespace
}  // namespace kyv::launcher
