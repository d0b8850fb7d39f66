// Setup steps under Debian's Wine in a copy of the prepared prefix on a private X display: the
// game's updater (a mingw stand-in in a test archive) run in its staging folder, the game's fonts
// from a stand-in installer with a cabinet for cabextract and their registry values, and the runner
// ending a Wine program with everything of its prefix. Downloads come from the HTTPS test server.

#include <gtest/gtest.h>

#include <QByteArray>

#include "core/environment/development_configuration.hpp"
#include "core/installation/game_fonts.hpp"
#include "core/installation/setup_controller.hpp"
#include "download_support.hpp"
#include "loopback_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvironmentVariable;
using testing::HttpsTestServer;
using testing::readFile;
using testing::runProgram;
using testing::runTask;
using testing::TempFolder;
using testing::writeFile;

const fs::path kWindowsBuild = KYV_WINDOWS_BUILD_DIR;
// A setup operation under Wine on a loaded machine takes its time; one still running after this hung.
constexpr auto kOperationLimit = 300s;

// An installation as the earlier steps leave it here: Debian's wine (and its server) at the
// layout's wine, Wine's Tahoma in the Wine tree, Debian's cabextract in the Whisky bundle, the
// Windows environment a copy of the prepared prefix.
class WineSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(fs::exists(kWindowsBuild / "Kyv_Updater.exe")) << "build the mingw preset first";
    // The Wine programs get a display: a Wine program that wants the desktop without one starts a
    // desktop process that cannot open it.
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    screen.emplace("DISPLAY", display.name());
    fs::create_directories(layout.wine().parent_path());
    fs::create_symlink("/usr/bin/wine", layout.wine());
    fs::create_symlink("/usr/bin/wineserver", layout.wine().parent_path() / "wineserver");
    const fs::path fonts = layout.libraries() / "Wine/share/wine/fonts";
    fs::create_directories(fonts);
    fs::create_symlink("/usr/share/wine/fonts/tahoma.ttf", fonts / "tahoma.ttf");
    const fs::path whisky = layout.whisky() / "Contents";
    fs::create_directories(whisky / "Resources");
    fs::copy_file("/usr/bin/cabextract", whisky / "Resources/cabextract");
    writeFile(whisky / "MacOS/Whisky", "#!/bin/sh\n");
    fs::permissions(whisky / "MacOS/Whisky", fs::perms(0755));
    writeFile(layout.state(), R"({"schema":1,"completed":["mac","whisky","windows"]})");
    prefix = std::make_unique<testing::WinePrefixCopy>(layout.prefix());
    ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
    setup = std::make_unique<SetupController>(layout);
    ASSERT_TRUE(setup->completed().contains(InstallationStep::windows));
  }

  // Registry values under the fonts key, as `wine reg query` lists them.
  std::string fontValues() {
    if (!prefix->holdDesktop(display.name())) return "no desktop:\n" + prefix->desktopLog();
    const fs::path output = temp / "query.txt";
    const std::string query = "WINEPREFIX='" + layout.prefix().string() +
                              "' WINEDEBUG=-all wine reg query "
                              "'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts' > '" +
                              output.string() + "' 2>/dev/null";
    if (runProgram({"sh", "-c", query}) != 0) return "query failed";
    return readFile(output);
  }

  TempFolder temp;
  HttpsTestServer server;
  DownloadPolicyOverride trust{testing::trustingPolicy(server)};
  system_test::VirtualDisplay display{temp.path()};
  std::optional<EnvironmentVariable> screen;
  InstallationLayout layout{temp / "Root"};
  std::unique_ptr<testing::WinePrefixCopy> prefix;
  std::unique_ptr<SetupController> setup;
};

TEST_F(WineSetup, UpdaterRunsInItsStagingFolderAndAFailedRunIsResumed) {
  // The game the stand-in updater writes: the test game as Kyv.exe.
  const auto updater = testing::serveGameUpdater(server, kWindowsBuild, temp.path());
  const fs::path& payload = updater.payload;
  const fs::path resources = temp / "Resources";

  {
    // The updater writes the game, then fails.
    const EnvironmentVariable exit("KYV_TEST_UPDATER_EXIT", "3");
    runTask(setup->installGame(resources, std::nullopt, false), kOperationLimit);
  }
  EXPECT_TRUE(setup->message().startsWith(
      QStringLiteral("Setup command failed: wine Kyv_Updater.exe (exit code 3).\n")))
      << setup->message().toStdString();
  EXPECT_FALSE(fs::exists(layout.game()));
  std::vector<fs::path> staging;
  for (const auto& entry : fs::directory_iterator(layout.root()))
    if (entry.path().filename().string().starts_with("Game-staging-")) staging.push_back(entry.path());
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(readFile(staging[0] / "Kyv.exe"), readFile(payload / "Kyv.exe"));
  EXPECT_TRUE(fs::exists(staging[0] / "Kyv_Updater.exe")) << "unpacked by the ditto stand-in";
  ASSERT_TRUE(setup->latestCommandLog());
  EXPECT_NE(readFile(*setup->latestCommandLog()).find("Kyv Updater: installation complete"),
            std::string::npos);

  {
    // The next run finds the complete files: the updater would fail now, and does not run.
    const EnvironmentVariable exit("KYV_TEST_UPDATER_EXIT", "5");
    const auto requests = server.requests().size();
    runTask(setup->installGame(resources, std::nullopt, false), kOperationLimit);
    ASSERT_EQ(setup->message(),
              QStringLiteral("Kyv is installed. Only the most recent game backup is kept; older "
                             "backups are removed after a successful update."));
    EXPECT_EQ(server.requests().size(), requests + 1) << "only the OpenComposite build";
  }
  EXPECT_EQ(readFile(layout.game() / "Kyv_Data/Plugins/openvr_api.dll"), "MZ OpenComposite");
  EXPECT_EQ(readFile(layout.game() / "Kyv_Data/Plugins/openvr_api.vendor.dll"), "MZ the game's plugin");

  // An update copies the installed game (the player's files with it), runs the updater over the copy
  // in the performance environment, and keeps the previous game as the one backup.
  writeFile(layout.game() / "Kyv_Data/saves/slot1", "the player's save");
  const auto requests = server.requests().size();
  runTask(setup->installGame(resources, std::nullopt, true), kOperationLimit);
  ASSERT_TRUE(setup->message().startsWith(QStringLiteral("Kyv is installed.")))
      << setup->message().toStdString();
  EXPECT_EQ(readFile(layout.game() / "Kyv_Data/saves/slot1"), "the player's save");
  EXPECT_EQ(readFile(layout.game() / "Kyv_Data/Plugins/openvr_api.vendor.dll"), "MZ the game's plugin");
  EXPECT_EQ(server.requests().size(), requests) << "the updater archive and the build were verified in place";
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(layout.root())) {
    if (entry.path().filename().string().starts_with("Game-backup-")) {
      ++backups;
      EXPECT_EQ(readFile(entry.path() / "Kyv_Data/saves/slot1"), "the player's save");
    }
  }
  EXPECT_EQ(backups, 1);
}

TEST_F(WineSetup, RunnerEndsAWineProgramWithEverythingOfItsPrefix) {
  const EnvironmentVariable wait("KYV_TEST_UPDATER_EXIT", "wait");
  const EnvironmentVariable source("KYV_TEST_UPDATER_SOURCE", testing::windowsPath(temp / "Nothing"));
  fs::create_directories(temp / "Nothing");
  // A Wine server of the prefix already running from before (in a group of its own) serves the
  // command's programs too; ending the command's group alone would leave it.
  ASSERT_EQ(runProgram({"wineserver", "-p"}, {"WINEPREFIX=" + layout.prefix().string()}), 0);
  ASSERT_GT(testing::processesOfPrefix(layout.prefix()).size(), 0u);
  auto environment =
      DevelopmentConfiguration(layout, temp / "Resources").wineEnvironment(VRGraphicsMode::performance);
  const auto result = runTask(setup->command(layout.wine(), {(kWindowsBuild / "Kyv_Updater.exe").string()},
                                             environment, 5s, temp / "Nothing", {0}),
                              kOperationLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(),
            QStringLiteral("Setup took too long. Check the setup log and retry."));
  EXPECT_EQ(testing::processesOfPrefix(layout.prefix()).size(), 0u);
}

// Four small font files, the first under an upper-case name, in a cabinet appended to the installer
// stand-in (exit code 194), served and pinned as the Arial installer.
class Fonts : public WineSetup {
 protected:
  struct Font {
    const char* stored;  // the name in the cabinet
    const char* file;
    Pin pin;
  };
  static constexpr Font kFonts[] = {{"ARIAL.TTF", "arial.ttf", Pin::arialRegular},
                                    {"arialbd.ttf", "arialbd.ttf", Pin::arialBold},
                                    {"arialbi.ttf", "arialbi.ttf", Pin::arialBoldItalic},
                                    {"ariali.ttf", "ariali.ttf", Pin::arialItalic}};

  static std::string content(const char* file) { return std::string("\x00\x01\x00\x00", 4) + "font " + file; }

  // The installer with a cabinet of the fonts whose stored names are given.
  std::string installer(const std::vector<std::string>& stored) {
    const fs::path folder = temp / "cabinet";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string names;
    for (const Font& font : kFonts) {
      if (std::find(stored.begin(), stored.end(), font.stored) == stored.end()) continue;
      writeFile(folder / font.stored, content(font.file));
      names += std::string(" ") + font.stored;
    }
    runProgram({"sh", "-c", "cd '" + folder.string() + "' && gcab -c fonts.cab" + names});
    return readFile(kWindowsBuild / "font_installer_stub.exe") + readFile(folder / "fonts.cab");
  }

  void repair() { runTask(setup->repairGameFonts(temp / "Resources"), kOperationLimit); }
  fs::path fonts() const { return GameFonts::fontsFolder(layout.prefix()); }
  std::vector<std::string> fontStaging() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(layout.root()))
      if (entry.path().filename().string().starts_with("Font-staging-"))
        names.push_back(entry.path().string());
    return names;
  }

  std::vector<std::unique_ptr<PinOverride>> pins = [] {
    std::vector<std::unique_ptr<PinOverride>> p;
    for (const Font& font : kFonts) p.push_back(testing::pinContent(font.pin, content(font.file)));
    return p;
  }();
};

TEST_F(Fonts, RepairInstallsRegistersAndThenOnlyRegisters) {
  const QString installed = QStringLiteral("Game menu fonts are installed. Restart Kyv to use them.");
  {
    // An installer whose cabinet lacks one font: the run fails and leaves no extraction folder.
    auto incomplete = testing::servePinned(server, Pin::arial, "arial32.exe",
                                           installer({"ARIAL.TTF", "arialbd.ttf", "ariali.ttf"}));
    repair();
    EXPECT_EQ(setup->message(),
              QStringLiteral("The verified font installer did not contain arialbi.ttf. Retry Prepare."));
    EXPECT_EQ(setup->record().failure, setup->message());
    EXPECT_TRUE(fontStaging().empty());
    fs::remove(layout.downloads() / "arial32.exe");
  }

  auto complete = testing::servePinned(server, Pin::arial, "arial32.exe",
                                       installer({"ARIAL.TTF", "arialbd.ttf", "arialbi.ttf", "ariali.ttf"}));
  const auto before = server.requests().size();
  repair();
  ASSERT_EQ(setup->message(), installed) << setup->message().toStdString();
  EXPECT_EQ(setup->progress(), 1.0);
  EXPECT_FALSE(setup->busy());
  EXPECT_EQ(setup->statusStep(), InstallationStep::windows);
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_TRUE(fontStaging().empty());
  for (const Font& font : kFonts) EXPECT_EQ(readFile(fonts() / font.file), content(font.file)) << font.file;
  EXPECT_EQ(readFile(fonts() / "Tahoma.ttf"), readFile("/usr/share/wine/fonts/tahoma.ttf"));
  EXPECT_TRUE(GameFonts::verify(layout.prefix()));
  const std::string values = fontValues();
  for (const char* value :
       {"Arial (TrueType)    REG_SZ    arial.ttf", "Arial Bold (TrueType)    REG_SZ    arialbd.ttf",
        "Arial Bold Italic (TrueType)    REG_SZ    arialbi.ttf",
        "Arial Italic (TrueType)    REG_SZ    ariali.ttf", "Tahoma (TrueType)    REG_SZ    Tahoma.ttf"})
    EXPECT_NE(values.find(value), std::string::npos) << value << " in\n" << values;

  // Valid fonts: nothing is downloaded, the installer does not run, the values are written again.
  ASSERT_TRUE(prefix->holdDesktop(display.name())) << prefix->desktopLog();
  ASSERT_EQ(runProgram({"sh", "-c",
                        "WINEPREFIX='" + layout.prefix().string() +
                            "' WINEDEBUG=-all wine reg delete 'HKLM\\Software\\Microsoft\\Windows "
                            "NT\\CurrentVersion\\Fonts' /v 'Tahoma (TrueType)' /f >/dev/null 2>&1"}),
            0);
  repair();
  EXPECT_EQ(setup->message(), installed);
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_NE(fontValues().find("Tahoma (TrueType)    REG_SZ    Tahoma.ttf"), std::string::npos);

  // A Tahoma that is a link, or too short, is replaced; the link's target is left alone.
  writeFile(temp / "outside.ttf", "not a font");
  for (const std::function<void(const fs::path&)>& damage : std::vector<std::function<void(const fs::path&)>>{
           [&](const fs::path& tahoma) { fs::create_symlink(temp / "outside.ttf", tahoma); },
           [&](const fs::path& tahoma) { writeFile(tahoma, std::string("\x00\x01", 2)); }}) {
    fs::remove(fonts() / "Tahoma.ttf");
    damage(fonts() / "Tahoma.ttf");
    EXPECT_EQ(GameFonts::verify(layout.prefix()).error().description(),
              QStringLiteral("Invalid Tahoma font."));
    repair();
    EXPECT_EQ(setup->message(), installed);
    EXPECT_TRUE(testing::modeOf(fonts() / "Tahoma.ttf") == "644");
    EXPECT_EQ(readFile(fonts() / "Tahoma.ttf"), readFile("/usr/share/wine/fonts/tahoma.ttf"));
  }
  EXPECT_EQ(readFile(temp / "outside.ttf"), "not a font");
}

TEST_F(Fonts, LinkedFontsFolderIsRefusedBeforeAnythingIsWritten) {
  fs::remove_all(fonts());
  fs::create_directories(temp / "Elsewhere");
  writeFile(temp / "Elsewhere/arial.ttf", "someone else's file");
  fs::create_directory_symlink(temp / "Elsewhere", fonts());
  auto served = testing::servePinned(server, Pin::arial, "arial32.exe", installer({"ARIAL.TTF"}));
  repair();
  EXPECT_EQ(setup->message(), QStringLiteral("Font files must stay inside the private Windows environment."));
  EXPECT_EQ(testing::treeContents(temp / "Elsewhere"),
            (std::map<std::string, std::string>{{"arial.ttf", "someone else's file"}}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fonts, RepairNeedsAPreparedEnvironment) {
  fs::remove(layout.prefix() / "system.reg");
  repair();
  EXPECT_EQ(setup->message(), QStringLiteral("Prepare the Windows environment first."));
  EXPECT_EQ(setup->record().failure, QStringLiteral("Prepare the Windows environment first."));
  // Saved as a failure of the Windows step, whose row Repair fonts belongs to.
  EXPECT_EQ(
      readFile(layout.state()),
      R"({"schema":1,"completed":["mac","whisky","windows"],"failure":"Prepare the Windows environment )"
      R"(first.","failureStep":"windows"})");
}

}  // namespace
}  // namespace kyv::launcher
