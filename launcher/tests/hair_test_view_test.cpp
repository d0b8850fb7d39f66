// The Hair Test page: what it shows and enables for the states of the preparation, the session and
// its own trust step (a table over presentHairTest), and the page on a real session controller:
// readiness refreshed when it comes on screen, not ready and ready, the address trimmed before the
// trust step, and screenshots.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/launcher_window.hpp"
#include "app/views/apple_hair_test_view.hpp"
#include "app_test_support.hpp"
#include "core/base/platform.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/renderer/hair_test_preparation.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::FakeSession;
using testing::RecordingWorkspace;
using testing::runUntilWithin;
using testing::ScriptedDialogs;

// The baseline for every case: only `verified` is set, and every other field keeps the
// `HairTestInputs` defaults. The "ready" row shows this alone gives `ready` true and Start VR
// enabled.
HairTestInputs readyInputs() {
  HairTestInputs in;
  in.verified = true;
  return in;
}

// Enabled: Prepare, Verify, Connection picker, Save Quest address, Resolution, Start VR, Stop VR,
// Show connection logs.
struct Expected {
  // The brace lists in the cases fill these fields by position, so their order must match the list
  // in the comment above.
  bool prepare, verify, picker, save, resolution, start, stop, logs;
  friend bool operator==(const Expected&, const Expected&) = default;
};
// Each row starts from `readyInputs()`, applies its change, and compares all eight enabled flags
// plus `ready`. A row can therefore expect Start VR off while `ready` stays true, as the USB row
// does.
TEST(HairTestView, EnablingAndVisibilityRules) {
  // Projects a presentation onto `Expected` in the struct's field order, so each row's eight
  // booleans line up with the right controls.
  const auto enabled = [](const HairTestPresentation& p) {
    return Expected{p.prepare,          p.verify,  p.connectionPicker, p.saveAddress,
                    p.resolutionPicker, p.startVR, p.stopVR,           p.showConnectionLogs};
  };
  struct Case {
    const char* name;
    std::function<void(HairTestInputs&)> change;
    Expected expected;
    bool ready;
  };
  const Case cases[] = {
      {"ready", [](HairTestInputs&) {}, {false, true, true, false, true, true, false, false}, true},
      {"before the first refresh",
       [](HairTestInputs& in) { in.verified = false; },
       {false, true, true, false, true, false, false, false},
       false},
      {"accepted, address of spaces",
       [](HairTestInputs& in) {
         // An address of only spaces still leaves the page ready, and both Prepare and Save are
         // enabled.
         in.accepted = true;
         in.questAddress = "  ";
       },
       {true, true, true, true, true, true, false, false},
       true},
      {"preparing",
       [](HairTestInputs& in) {
         // While preparing, Verify, Prepare, Save and Start VR are all off, but the connection and
         // resolution pickers stay usable.
         in.accepted = true;
         in.preparing = true;
         in.questAddress = "192.168.1.25";
       },
       {false, false, true, false, true, false, false, false},
       true},
      {"session busy with logs",
       [](HairTestInputs& in) {
         // A busy session leaves only Stop VR and, because a run directory exists, Show connection
         // logs.
         in.accepted = true;
         in.sessionBusy = true;
         in.hasRunDirectory = true;
         in.questAddress = "192.168.1.25";
       },
       {false, false, false, false, false, false, true, true},
       true},
      {"trust step running",
       [](HairTestInputs& in) {
         // The trust step running turns off the connection picker and Save, while Verify and the
         // resolution picker stay on.
         in.questSetupBusy = true;
         in.questAddress = "192.168.1.25";
       },
       {false, true, false, false, true, false, false, false},
       true},
      {"something missing",
       [](HairTestInputs& in) {
         // Missing parts clear `ready` and disable Start VR. The same names feed `missingLine`,
         // which is checked after the loop.
         in.missing = {"Kyv", "Streamer"};
       },
       {false, true, true, false, true, false, false, false},
       false},
      {"USB with an issue",
       [](HairTestInputs& in) {
         // A USB setup issue blocks Start VR without clearing `ready`.
         in.transport = VRTransport::usb;
         in.usbSetupIssue = "Select your Quest 3 in Setup before using USB.";
       },
       {false, true, true, false, true, false, false, false},
       true},
  };
  // Every row gets fresh inputs, so the changes of one row never leak into the next.
  // `SCOPED_TRACE` names the failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HairTestInputs in = readyInputs();
    c.change(in);
    const HairTestPresentation p = presentHairTest(in);
    EXPECT_EQ(enabled(p), c.expected);
    EXPECT_EQ(p.ready, c.ready);
  }

  // From here the same `in` is changed step by step, so later checks still carry the missing parts
  // set on the next line.
  HairTestInputs in = readyInputs();
  in.missing = {"Kyv", "Streamer"};
  // The missing names are joined with ", " and closed with a full stop.
  EXPECT_EQ(presentHairTest(in).missingLine, "Start VR is unavailable. Missing: Kyv, Streamer.");
  // The connection message shows once Save was pressed, with Wi-Fi only.
  in.questSetupMessage = "Enter the Quest's local IPv4 address, for example 192.168.1.25.";
  // The message is set but not yet marked visible, so the presentation leaves it empty.
  EXPECT_FALSE(presentHairTest(in).connectionMessage);
  in.connectionMessageVisible = true;
  EXPECT_EQ(presentHairTest(in).connectionMessage, in.questSetupMessage);
  // Switching to USB hides both the message and the Wi-Fi rows, even though the message is marked
  // visible. `usbIssue` stays empty because no `usbSetupIssue` was set on these inputs.
  in.transport = VRTransport::usb;
  EXPECT_FALSE(presentHairTest(in).connectionMessage);
  EXPECT_FALSE(presentHairTest(in).showsWiFiRows);
  EXPECT_FALSE(presentHairTest(in).usbIssue);
  // Counters without digit grouping; the line says whether the headset is there.
  in.snapshot = BridgeSnapshot{false, false, 12345, 12000, 0};
  EXPECT_EQ(presentHairTest(in).connectionLine, "Waiting for Quest 3 — no headset connection yet");
  EXPECT_EQ(presentHairTest(in).counters, "Images rendered: 12345 · Encoded: 12000");
  in.snapshot->connected = true;
  EXPECT_EQ(presentHairTest(in).connectionLine, "Quest 3 connected");
}

// The members are declared after the constructor but before `window`, so they are constructed
// first and outlive it. `window` receives references to `session`, `workspace`, `dialogs` and
// `updates`.
struct HairTestWindow {
  HairTestWindow()
      : updates(
            "1.2.3", [](auto) {},
            ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}}),
        window(true, session, nullptr, updates, workspace, &dialogs) {}

  AppleHairTestView& page() const { return *window.findChild<AppleHairTestView*>(); }
  // Finds a button by its exact visible text, takes the first match, and returns nullptr when none
  // exists. Callers dereference the result directly.
  QPushButton* button(const QString& text) const {
    for (QPushButton* candidate : page().findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  // The ASSERT inside this void helper only leaves the helper. The test that called it keeps
  // running.
  void show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void screenshot(const char* name) { EXPECT_TRUE(testing::saveScreenshot(window, name)); }

  FakeSession session;
  RecordingWorkspace workspace;
  ScriptedDialogs dialogs;
  LauncherUpdateChecker updates;
  LauncherWindow window;
};

TEST(HairTestView, ReadinessFollowsTheFilesOfTheRun) {
  // Clears saved preferences so that earlier tests cannot change what this window starts with.
  testing::clearPreferences();
  HairTestWindow w;
  // Not refreshed before it is on screen.
  EXPECT_FALSE(w.page().presentation().ready);
  // After showing, readiness has been refreshed but is still false: the run's files do not exist
  // yet, and Wine is named first among the missing parts.
  w.show();
  EXPECT_FALSE(w.page().presentation().ready);
  ASSERT_TRUE(w.page().presentation().missingLine);
  EXPECT_TRUE(
      w.page().presentation().missingLine->startsWith("Start VR is unavailable. Missing: Wine, Kyv, "));
  EXPECT_FALSE(w.button("Start VR")->isEnabled());
  w.screenshot("hair-test-not-ready");

  // Writes every file the readiness check asks for under the fake session's configuration. The two
  // executables get mode 0755 so they count as runnable.
  const DevelopmentConfiguration& run = w.session.controller().configuration();
  testing::writeFile(run.wine(), "#!/bin/sh\n");
  fs::permissions(run.wine(), fs::perms(0755));
  testing::writeFile(run.game() / "Kyv.exe", "MZ");
  testing::writeFile(run.prefix() / "system.reg", "WINE REGISTRY Version 2\n");
  testing::writeFile(run.prefix() / "drive_c/kyv_openxr.dll", "runtime");
  testing::writeFile(run.engine() / "kyv_openxr.dll", "runtime");
  // The streamer's preparation of the Wi-Fi folder leaves its session file as it is.
  testing::writeFile(run.engine() / "kyv-streamer", "#!/bin/sh\n");
  fs::permissions(run.engine() / "kyv-streamer", fs::perms(0755));
  testing::writeFile(run.engine() / platform::kEngineLibraryName, "engine");
  // An empty JSON object that the trust step later fills: the check at the end of this step finds
  // the trimmed address in it.
  testing::writeFile(run.pairing() / "session.json", "{}");
  w.button("Verify")->click();
  EXPECT_TRUE(w.page().presentation().ready) << w.page().presentation().missingLine->toStdString();
  EXPECT_TRUE(w.button("Start VR")->isEnabled());
  w.screenshot("hair-test-ready");

  // The address reaches the trust step without its surrounding blanks; the page's own controller
  // then shows the step's sentence under the row, and readiness is refreshed.
  auto* address = w.page().findChild<QLineEdit*>();
  ASSERT_TRUE(address);
  address->setText(" 10.0.0.30\n");
  w.button("Save Quest address")->click();
  // Pumps events for up to 30 seconds until the page's trust-step controller is no longer busy.
  ASSERT_TRUE(runUntilWithin([&] { return !w.page().questSetup().busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(w.page().presentation().connectionMessage,
            "This Quest address is trusted for Wi-Fi. Open Orvo in your headset, then Start VR.");
  EXPECT_NE(testing::readFile(run.pairing() / "session.json").find(R"("10.0.0.30")"), std::string::npos);
  EXPECT_EQ(address->text(), " 10.0.0.30\n");

  // A cancelled chooser leaves everything as it was.
  for (QAbstractButton* toggle : w.page().findChildren<QAbstractButton*>())
    if (toggle->text() == "I have read and accept the engine license for this evaluation")
      toggle->setChecked(true);
  // The license toggle is checked first so that Prepare is enabled. The message is remembered so
  // it can be compared after the chooser is cancelled.
  const QString before = w.page().preparation().message();
  ASSERT_TRUE(w.button("Prepare separate test copy")->isEnabled());
  w.button("Prepare separate test copy")->click();
  // Exactly one folder message was recorded by the scripted dialogs, which answered it with a
  // cancel.
  ASSERT_EQ(w.dialogs.folderMessages.size(), 1u);
  EXPECT_FALSE(w.page().preparation().preparing());
  EXPECT_EQ(w.page().preparation().message(), before);
}

}  // namespace
}  // namespace kyv::launcher
