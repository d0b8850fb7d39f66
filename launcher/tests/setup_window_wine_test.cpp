// The Setup tab while the Windows row's Prepare runs under Debian's Wine (an Xvfb display, a copy of
// the prepared prefix): the downloads come from the HTTPS test server (the mingw build's stand-ins
// of the Libraries archive and the Microsoft installers), and the .NET installer waits for its user
// until a quit ends it with everything of its prefix.

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "loopback_support.hpp"
#include "served_pins.hpp"
#include "setup_window.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::EnvironmentVariable;
using testing::readFile;
using testing::runProgram;
using testing::runUntilWithin;
using testing::SetupWindow;
using testing::writeFile;
using Step = InstallationStep;

const fs::path kWindowsStandIns = fs::path(KYV_WINDOWS_BUILD_DIR) / "setup-stand-ins";
const fs::path kStandIns = KYV_SETUP_STAND_INS;

TEST(SetupOnWine, PrepareShowsItsRunningCommandLiveUntilAQuitEndsIt) {
  ASSERT_TRUE(fs::exists(kWindowsStandIns / "Libraries-3.1.1.tar.gz")) << "build the mingw preset first";
  ASSERT_TRUE(fs::exists(kStandIns / "Whisky-3.7.0.dmg")) << "the native build makes the stand-ins";
  testing::TempFolder work;
  system_test::VirtualDisplay display(work.path());
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  // Wine draws on the virtual display (the Windows step chooses Wine's debug channels itself, so the
  // details show Wine's messages beside the programs' output); the installer stand-in waits as one
  // waiting for its user does.
  const EnvironmentVariable screen("DISPLAY", display.name());
  const EnvironmentVariable waiting("KYV_STAND_IN_HANG", "1");
  testing::HttpsTestServer server;
  ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  testing::ServedPins pins(server);
  pins.serve(Pin::libraries, "Libraries-3.1.1.tar.gz", readFile(kWindowsStandIns / "Libraries-3.1.1.tar.gz"));
  pins.serve(Pin::dotnet40, "dotNetFx40_Full_x86_x64.exe",
             readFile(kWindowsStandIns / "dotNetFx40_Full_x86_x64.exe"));
  pins.serve(Pin::dotnet48, "ndp48-x86-x64-allos-enu.exe",
             readFile(kWindowsStandIns / "ndp48-x86-x64-allos-enu.exe"));

  // Whisky installed from its image stand-in (winetricks with it), the Windows environment a copy
  // of the prepared prefix.
  std::optional<testing::WinePrefixCopy> prefix;
  SetupWindow w([&](const fs::path& folder) {
    writeFile(folder / "Root/installation.json", R"({"schema":1,"completed":["mac","whisky"]})");
    fs::create_directories(folder / "Root/Applications");
    runProgram({"tar", "-xf", (kStandIns / "Whisky-3.7.0.dmg").string(), "-C",
                (folder / "Root/Applications").string()});
    prefix.emplace(folder / "Root/Windows");
  });
  ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
  std::vector<QString> messages;
  QObject::connect(&w.controller(), &SetupController::messageChanged,
                   [&] { messages.push_back(w.controller().message()); });

  QPushButton* prepare = w.button("Prepare");
  ASSERT_TRUE(prepare && prepare->isEnabled());
  prepare->click();
  ASSERT_TRUE(w.controller().busy());
  const QString waitingLine = "installer: waiting for the user";
  const bool reached = runUntilWithin(
      [&] {
        return w.controller().commandOutput().contains(waitingLine) && w.controller().commandElapsed() >= 2;
      },
      std::chrono::seconds(240));
  if (!reached) w.link.cancelForQuit();
  ASSERT_TRUE(reached) << w.controller().message().toStdString() << "\n"
                       << w.controller().commandOutput().toStdString();

  // The .NET step runs: its row orange, the status group under it with the seconds counting, and the
  // installer's own output in the open details.
  EXPECT_EQ(w.controller().message(),
            "Follow the Microsoft .NET installer windows. Microsoft license acceptance is your choice.");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Creating your private Windows environment…"),
            messages.end());
  const SetupPresentation& p = w.page().presentation();
  const StepRowPresentation& row = p.rows[std::size_t(Step::windows)];
  EXPECT_EQ(row.status, "In progress");
  EXPECT_EQ(row.statusTone, StepTone::orange);
  EXPECT_TRUE(row.showsStatusGroup);
  EXPECT_EQ(p.working, QString("Working · %1s on the current command").arg(w.controller().commandElapsed()));
  EXPECT_FALSE(p.showsProgressBar);
  QToolButton* details = nullptr;
  for (QToolButton* toggle : w.page().findChildren<QToolButton*>())
    if (toggle->text() == "Installation details") details = toggle;
  ASSERT_TRUE(details && details->isVisibleTo(&w.page()));
  details->setChecked(true);
  bool outputShown = false;
  for (QLabel* label : w.page().findChildren<QLabel*>())
    outputShown = outputShown || (label->isVisibleTo(&w.page()) && label->text().contains(waitingLine));
  EXPECT_TRUE(outputShown);
  w.screenshot("setup-prepare-on-wine");

  // A quit ends the command, its group and everything of its prefix; the step stays unrecorded.
  w.link.cancelForQuit();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(testing::processesOfPrefix(prefix->path()), std::vector<pid_t>{});
  EXPECT_FALSE(w.controller().completed().contains(Step::windows));
}

}  // namespace
}  // namespace kyv::launcher
