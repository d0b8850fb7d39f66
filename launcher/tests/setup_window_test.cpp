// The Setup tab on a real setup controller in the states that need more than the page itself: the
// uninstall alert as Qt shows it, the Rosetta block after the x86-64 check failed, the Quest 3 group
// against orvo/adb's stand-in adb, and a slow download from the HTTPS test server while the window
// keeps handling events. Each state is saved as a screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>

#include <fstream>
#include <map>

#include "core/base/platform.hpp"
#include "core/installation/game_fonts.hpp"
#include "fake_adb.hpp"
#include "pin_support.hpp"
#include "served_pins.hpp"
#include "setup_window.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::executable;
using testing::runUntilWithin;
using testing::SetupWindow;
using testing::writeFile;
using Step = InstallationStep;

// An installation with only the setup record written.
SetupWindow::Preparation recordOnly(const char* record) {
  return [record](const fs::path& folder) { writeFile(folder / "Root/installation.json", record); };
}

// Answers the next modal dialog once it is open: saves a picture of it, notes it and clicks the
// button with the given text.
class ModalAnswer {
 public:
  ModalAnswer(QString button, QString screenshot)
      : button_(std::move(button)), screenshot_(std::move(screenshot)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      poll_.stop();
      text = box->text();
      informativeText = box->informativeText();
      icon = box->icon();
      for (QAbstractButton* candidate : box->buttons()) buttons.push_back(candidate->text());
      if (box->defaultButton()) defaultButton = box->defaultButton()->text();
      if (!screenshot_.isEmpty()) saved = testing::saveScreenshot(*box, screenshot_);
      for (QAbstractButton* candidate : box->buttons())
        if (candidate->text() == button_) candidate->click();
    });
    poll_.start(0);
  }

  QString text;
  QString informativeText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
  bool saved = false;

 private:
  QString button_;
  QString screenshot_;
  QTimer poll_;
};

TEST(SetupAlerts, UninstallAlertIsAskedBeforeAnythingIsRemoved) {
  SetupWindow w(
      [](const fs::path& folder) {
        writeFile(folder / "Root/installation.json", R"({"schema":1,"completed":["mac"]})");
        writeFile(folder / "Root/Game/Kyv.exe", "MZ");
      },
      true);
  w.screenshot("setup-before-uninstall", w.group("Uninstall"));
  QPushButton* uninstall = w.button("Uninstall Kyv && components");
  ASSERT_TRUE(uninstall);
  const QString root = QString::fromStdString((w.temp / "Root").string());

  {
    ModalAnswer cancel("Cancel", "setup-uninstall-alert");
    uninstall->click();
    EXPECT_TRUE(cancel.saved);
    EXPECT_EQ(cancel.text, "Permanently remove Kyv and its components?");
    EXPECT_EQ(cancel.icon, QMessageBox::Warning);
    // The path stands on a line of its own, between two empty lines.
    EXPECT_TRUE(cancel.informativeText.contains("from:<br><br>" + root.toHtmlEscaped() + "<br><br>"))
        << cancel.informativeText.toStdString();
    EXPECT_EQ(cancel.defaultButton, "Cancel");
    EXPECT_TRUE(cancel.buttons.contains("Cancel") && cancel.buttons.contains("Uninstall"));
  }
  EXPECT_FALSE(w.controller().busy());
  EXPECT_TRUE(fs::exists(w.temp / "Root/Game/Kyv.exe"));

  {
    ModalAnswer accept("Uninstall", "");
    uninstall->click();
    EXPECT_EQ(accept.text, "Permanently remove Kyv and its components?");
  }
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(w.temp / "Root/Game"));
  w.screenshot("setup-after-uninstall");
}

TEST(SetupRosetta, FailedX86CheckShowsTheRosettaBlockUnderTheWindowsRow) {
  SetupWindow w(R"({"schema":1,"completed":["mac","whisky"]})");
  // An arch that cannot run x86-64 programs, as on Apple Silicon without Rosetta.
  const fs::path arch = executable(w.temp / "arch", "echo 'arch: Bad CPU type in executable' >&2\nexit 1\n");
  std::optional<platform::ToolOverride> noRosetta(std::in_place, platform::Tool::Arch, arch);

  QPushButton* prepare = w.button("Prepare");
  QPushButton* install = w.button("Install Rosetta 2");
  auto* toggle = [&]() -> QCheckBox* {
    for (QCheckBox* box : w.page().findChildren<QCheckBox*>())
      if (box->text() == "I accept Apple's Rosetta 2 software license") return box;
    return nullptr;
  }();
  ASSERT_TRUE(prepare && install && toggle);
  EXPECT_FALSE(install->isVisibleTo(&w.page()));
  prepare->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(w.controller().rosettaRequired());
  EXPECT_TRUE(w.controller().message().startsWith(
      "Rosetta 2 is required for Wine on this Mac. Use Install Rosetta 2 below, then click Prepare again."))
      << w.controller().message().toStdString();
  EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::windows)].showsStatusGroup);
  EXPECT_TRUE(install->isVisibleTo(&w.page()));
  EXPECT_FALSE(install->isEnabled());

  toggle->click();
  EXPECT_TRUE(install->isEnabled());
  w.screenshot("setup-rosetta-required");

  // With x86-64 programs running again, the installation is verified and the block goes.
  noRosetta.reset();
  install->click();
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(w.controller().message(),
            "Rosetta 2 is installed and verified. Click Prepare to continue Windows setup.");
  EXPECT_FALSE(install->isVisibleTo(&w.page()));
  EXPECT_TRUE(prepare->isEnabled());
}

TEST(SetupHeadsets, AScanSelectsTheOnlyHeadsetFoundAndOtherwiseKeepsTheChoice) {
  orvo_adb::testing::FakeAdb adb;
  adb.version("Android Debug Bridge version 1.0.41\nVersion 36.0.2-12147458\n");
  adb.model("1WMHH12345", "Quest 3\n");
  adb.model("2G0YC1ZF8B0789", "Quest 3\n");
  // The platform tools already installed, and their verified archive at hand.
  std::optional<testing::FilePin> archive;
  SetupWindow w([&](const fs::path& folder) {
    writeFile(folder / "Root/installation.json", R"({"schema":1,"completed":["mac"]})");
    executable(folder / "Root/Android/platform-tools/adb", "exec '" + adb.path().string() + "' \"$@\"\n");
    archive.emplace(Pin::adb,
                    writeFile(folder / "Root/Downloads/platform-tools_r36.0.2-darwin.zip", "the tools"));
  });
  QPushButton* find = w.button("Find USB headsets");
  QPushButton* installOrvo = w.button("Install Orvo");
  auto* headsets = w.page().findChild<QComboBox*>();
  ASSERT_TRUE(find && installOrvo && headsets);
  EXPECT_FALSE(find->isEnabled());
  for (QCheckBox* box : w.page().findChildren<QCheckBox*>())
    if (box->text() == "I accept the Android SDK license for Google's tools") box->click();
  ASSERT_TRUE(find->isEnabled());

  const QString choose = "Choose Quest 3";
  const QString connect =
      "Connect Quest 3 by USB, enable Developer Mode and accept USB debugging inside the headset, then scan "
      "again.";
  const QString chooseFirst = "Choose your Quest 3 before installing Orvo.";
  const char* both = "1WMHH12345             device usb:1-5\n2G0YC1ZF8B0789         device usb:1-6\n";
  struct Case {
    const char* devices;
    QStringList entries;
    QString current;
    bool installOrvo;
    QString message;
    const char* screenshot;
  };
  const Case cases[] = {
      {both,
       {choose, "Quest 3 · 1WMHH12345", "Quest 3 · 2G0YC1ZF8B0789"},
       choose,
       false,
       chooseFirst,
       "setup-quest-two-found"},
      {"2G0YC1ZF8B0789         device usb:1-6\n",
       {choose, "Quest 3 · 2G0YC1ZF8B0789"},
       "Quest 3 · 2G0YC1ZF8B0789",
       true,
       chooseFirst,
       "setup-quest-one-found"},
      // None found: the list empties and the earlier choice is kept.
      {"", {choose}, choose, true, connect, "setup-quest-none-found"},
      // Found again among several: the kept choice is shown.
      {both,
       {choose, "Quest 3 · 1WMHH12345", "Quest 3 · 2G0YC1ZF8B0789"},
       "Quest 3 · 2G0YC1ZF8B0789",
       true,
       chooseFirst,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current.toStdString() + " of " + std::to_string(c.entries.size() - 1));
    adb.devices(c.devices);
    adb.clear_calls();
    find->click();
    // The scan has ended once its last adb call was made and the picker was filled again.
    ASSERT_TRUE(runUntilWithin(
        [&] {
          return !w.controller().busy() && adb.calls().size() >= 2 && headsets->count() == c.entries.size();
        },
        std::chrono::seconds(60)));
    QStringList entries;
    for (int i = 0; i < headsets->count(); ++i) entries << headsets->itemText(i);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(headsets->currentText(), c.current);
    EXPECT_EQ(installOrvo->isEnabled(), c.installOrvo);
    EXPECT_EQ(w.controller().message(), c.message);
    EXPECT_TRUE(w.page().presentation().rows[std::size_t(Step::quest)].showsStatusGroup);
    if (c.screenshot) w.screenshot(c.screenshot, w.group("Quest 3"));
    if (c.devices[0] == '\0') {
      // With the chosen headset gone, "Install Orvo" finds no headset to install on and does nothing.
      adb.clear_calls();
      installOrvo->click();
      EXPECT_FALSE(w.controller().busy());
      EXPECT_TRUE(adb.calls().empty());
      EXPECT_EQ(w.controller().message(), connect);
    }
  }
}

TEST(SetupDownload, WindowKeepsHandlingEventsWhileASlowDownloadFillsTheBar) {
  testing::HttpsTestServer server;
  ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  testing::ServedPins pins(server);
  // 256 KiB in pieces of 8 KiB, one every 80 ms: about 2.6 s of download.
  std::string image(256 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i * 2654435761u) >> 13);
  pins.serve(Pin::whisky, "Whisky-3.7.0.dmg", image);
  server.setRules(R"({"/Whisky-3.7.0.dmg": {"trickle": [8192, 0.08]}})");

  SetupWindow w(recordOnly(R"({"schema":1,"completed":["mac"]})"));
  auto* tabs = qobject_cast<QTabWidget*>(&w.window.content());
  QProgressBar* bar = nullptr;
  for (QProgressBar* candidate : w.page().findChildren<QProgressBar*>())
    if (candidate->maximum() > 0) bar = candidate;  // not the spinner beside "Working"
  QPushButton* install = w.button("Install");
  ASSERT_TRUE(tabs && bar && install);
  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));

  // A zero timer fires on every pass of the event loop; each reading of the bar notes how many
  // passes came before it.
  int passes = 0;
  QTimer zero;
  QObject::connect(&zero, &QTimer::timeout, [&] { ++passes; });
  zero.start(0);
  struct Reading {
    int value;
    int passes;
  };
  std::vector<Reading> readings;
  QObject::connect(&w.controller(), &SetupController::progressChanged, [&] {
    if (w.controller().busy() && w.controller().message().startsWith("Downloading") && bar->isVisible())
      readings.push_back({bar->value(), passes});
  });

  install->click();
  ASSERT_TRUE(w.controller().busy());
  bool shot = false;
  bool switched = false;
  ASSERT_TRUE(runUntilWithin(
      [&] {
        const bool downloading = w.controller().message().startsWith("Downloading");
        if (downloading && !shot && bar->value() >= 300 && bar->value() <= 800) {
          // A click on the Play tab switches it, and one on Setup brings the page back.
          QTabBar* bar = tabs->tabBar();
          QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
          switched = tabs->currentIndex() == 1;
          QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
          w.screenshot("setup-slow-download");
          shot = true;
        }
        return !downloading;
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(shot) << "no reading of the bar between 30 and 80 %";
  EXPECT_TRUE(switched);
  EXPECT_EQ(tabs->currentIndex(), 0);
  ASSERT_GE(readings.size(), 5u);
  for (std::size_t i = 1; i < readings.size(); ++i) EXPECT_GE(readings[i].value, readings[i - 1].value) << i;
  // The loop kept going round while the bytes came: nothing blocked it until the body was complete.
  EXPECT_GT(readings.back().passes - readings.front().passes, int(readings.size()));
  EXPECT_LT(readings.front().value, 300);
  EXPECT_EQ(readings.back().value, 1000);
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(60)));
}

// Whether this process has `file` open for reading at this moment: a worker thread reading it.
bool readingNow(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone) != file || gone) continue;
    const std::string info = testing::readFile("/proc/self/fdinfo/" + entry.path().filename().string());
    const auto flags = info.find("flags:");
    if (flags == std::string::npos) continue;
    if ((std::stoul(info.substr(flags + 6), nullptr, 8) & O_ACCMODE) == O_RDONLY) return true;
  }
  return false;
}

// An installation ready for the Windows step, with stand-ins: Whisky's winetricks, a Wine whose
// registry queries report .NET 4.8 and Visual C++, the graphics libraries, the four Arial files
// and Wine's Tahoma; `installers` decides the pinned installers in "Downloads".
struct WindowsReady {
  using Installers =
      std::function<void(const fs::path& root, std::vector<std::unique_ptr<testing::FilePin>>&)>;
  explicit WindowsReady(const Installers& installers)
      : window([&](const fs::path& folder) {
          const fs::path root = folder / "Root";
          writeFile(root / "installation.json", R"({"schema":1,"completed":["mac","whisky"]})");
          executable(root / "Applications/Whisky.app/Contents/MacOS/Whisky", "");
          executable(root / "Applications/Whisky.app/Contents/Resources/winetricks", "exit 0\n");
          executable(root / "Libraries/Wine/bin/wine",
                     "case \"$1\" in\n"
                     "  --version) echo wine-8.0 ;;\n"
                     "  wineboot) mkdir -p \"$WINEPREFIX/drive_c/windows/system32\" && touch "
                     "\"$WINEPREFIX/system.reg\" ;;\n"
                     "  reg) if [ \"$2\" = query ]; then\n"
                     "         case \"$*\" in\n"
                     "           *Release*) printf '\\n    Release    REG_DWORD    0x80ea8\\n' ;;\n"
                     "           *Installed*) printf '\\n    Installed    REG_DWORD    0x1\\n' ;;\n"
                     "         esac\n"
                     "       fi ;;\n"
                     "esac\n");
          // The stand-in Wine starts no server: "-k" finds none.
          executable(root / "Libraries/Wine/bin/wineserver", "exit 1\n");
          writeFile(root / "Libraries/Wine/share/wine/fonts/tahoma.ttf",
                    std::string("\x00\x01\x00\x00tahoma", 10));
          for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
            writeFile(root / "Libraries/DXMT/x64" / dll, dll);
          for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
            writeFile(folder / "Resources/Engine" / file, file);
          const fs::path fonts = GameFonts::fontsFolder(root / "Windows");
          const std::map<std::string, Pin> fontPins = {{"arial.ttf", Pin::arialRegular},
                                                       {"arialbd.ttf", Pin::arialBold},
                                                       {"arialbi.ttf", Pin::arialBoldItalic},
                                                       {"ariali.ttf", Pin::arialItalic}};
          for (const PinnedFont& font : arialFonts())
            pins.push_back(std::make_unique<testing::FilePin>(
                fontPins.at(font.artifact.name),
                writeFile(fonts / font.artifact.name, "font " + font.artifact.name)));
          installers(root, pins);
        }) {}

  std::vector<std::unique_ptr<testing::FilePin>> pins;
  SetupWindow window;
};

// The small pinned installers in "Downloads".
void pinInstaller(const fs::path& root, std::vector<std::unique_ptr<testing::FilePin>>& pins, Pin pin,
                  const std::string& name) {
  pins.push_back(std::make_unique<testing::FilePin>(pin, writeFile(root / "Downloads" / name, "MZ " + name)));
}

TEST(SetupWindowsStep, TheWindowKeepsTurningWhileACommandWritesAndAnInstallerIsHashed) {
  fs::path cached;
  WindowsReady ready([&](const fs::path& root, std::vector<std::unique_ptr<testing::FilePin>>& pins) {
    // 200 MiB of installer, downloaded and already in winetricks' cache from an earlier Prepare.
    const fs::path downloaded = root / "Downloads/dotNetFx40_Full_x86_x64.exe";
    fs::create_directories(downloaded.parent_path());
    {
      std::ofstream out(downloaded, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int n = 0; n < 200; ++n) {
        for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = char(n + i / 4096);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    cached = root / "Downloads/winetricks/dotnet40/dotNetFx40_Full_x86_x64.exe";
    fs::create_directories(cached.parent_path());
    fs::copy_file(downloaded, cached);
    pins.push_back(std::make_unique<testing::FilePin>(Pin::dotnet40, downloaded));
    pinInstaller(root, pins, Pin::dotnet48, "ndp48-x86-x64-allos-enu.exe");
    pinInstaller(root, pins, Pin::vcRuntime, "vc_redist.x64.exe");
  });
  SetupWindow& w = ready.window;
  // The step's first command writes 200 MiB.
  const platform::ToolOverride arch(platform::Tool::Arch,
                                    executable(w.temp / "bin/arch", "yes kyv | head -c 209715200\nexit 0\n"));
  QPushButton* prepare = w.button("Prepare");
  ASSERT_TRUE(prepare);
  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));

  // A zero timer fires on every pass of the event loop: each pass looks whether a worker is reading
  // the command's log back or hashing the cached installer at that moment.
  const fs::path root = w.controller().layout().root();
  bool logReadBack = false;
  bool hashing = false;
  int passes = 0;
  QTimer zero;
  QObject::connect(&zero, &QTimer::timeout, [&] {
    ++passes;
    if (const auto& log = w.controller().latestCommandLog(); log && !logReadBack)
      logReadBack = readingNow(*log);
    if (!hashing) hashing = readingNow(cached);
  });
  zero.start(0);
  prepare->click();
  ASSERT_TRUE(w.controller().busy());
  ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(300)));
  EXPECT_TRUE(w.controller().completed().contains(Step::windows)) << w.controller().message().toStdString();
  EXPECT_TRUE(logReadBack) << "the event loop turned while the 200 MiB command's log was read back";
  EXPECT_TRUE(hashing) << "the event loop turned while the cached installer was hashed";
  EXPECT_GT(passes, 0);
  w.screenshot("setup-windows-after-large-output", w.statusGroup());
}

// The sentences of a download this build has no pin for and of a command ended by a signal, as the
// Windows row shows them.
TEST(SetupWindowsStep, UnpinnedDownloadsAndSignalledCommandsSayWhat) {
  struct Case {
    const char* screenshot;
    std::string arch;
    bool pinned;
    QString message;
  };
  const Case cases[] = {
      {"setup-windows-unpinned-download", "exit 0\n", false,
       "Invalid download manifest. This build has no pinned size and digest for "
       "dotNetFx40_Full_x86_x64.exe."},
      {"setup-windows-command-ended-by-signal", "echo 'arch: stopped'\nkill -KILL $$\n", true,
       "Rosetta 2 is required for Wine on this Mac. Use Install Rosetta 2 below, then click Prepare again. "
       "Details: Setup command failed: arch -x86_64 (ended by SIGKILL, signal 9).\narch: stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    WindowsReady ready([&](const fs::path& root, std::vector<std::unique_ptr<testing::FilePin>>& pins) {
      if (c.pinned) pinInstaller(root, pins, Pin::dotnet40, "dotNetFx40_Full_x86_x64.exe");
    });
    SetupWindow& w = ready.window;
    const platform::ToolOverride arch(platform::Tool::Arch, executable(w.temp / "bin/arch", c.arch));
    w.button("Prepare")->click();
    ASSERT_TRUE(runUntilWithin([&] { return !w.controller().busy(); }, std::chrono::seconds(120)));
    EXPECT_EQ(w.controller().message(), c.message);
    w.screenshot(c.screenshot, w.statusGroup());
  }
}

}  // namespace
}  // namespace kyv::launcher
