// The game step without its updater: imports of folders elsewhere, the checks of a game folder,
// staging folders left by earlier runs, and the OpenComposite build from the HTTPS test server.

#include <gtest/gtest.h>

#include "core/base/platform.hpp"
#include "core/installation/setup_controller.hpp"
#include "download_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::readFile;
using testing::runTask;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

// Tests SetupController::installGame and validateGame against a TempFolder installation whose
// Windows step is already recorded as done, with an HTTPS test server serving the OpenComposite
// build. The game files are short texts pinned through PinOverride objects, so validation accepts
// what makeGame writes, and the DownloadPolicyOverride built from testing::trustingPolicy(server)
// lets downloads reach the test server. Each installGame run goes through runTask or startTask.
// expectInstalled or expectFailed then checks the controller's message, step flags, recorded state
// and that both lock files are free again. Staging folders whose names begin with Game-staging- in
// the installation root show when a run leaves one behind or resumes one.
const std::string kKyvExe = "MZ the game";
const std::string kUnityPlayer = "MZ the engine";
const std::string kAssembly = "MZ the scripts";
const std::string kGamePlugin = "MZ the game's OpenVR plugin";
const std::string kOpenComposite = "MZ the OpenComposite build";
const QString kInstalled = QStringLiteral(
    "Kyv is installed. Only the most recent game backup is kept; older backups are removed after a "
    "successful update.");
const QString kOutside = QStringLiteral("Choose a game outside the launcher's installation folder.");
const QString kLinked = QStringLiteral(
    "This game contains linked files. Import a self-contained copy so updates cannot change files outside "
    "it.");

// Lays out the files validateGame checks, holding the pinned texts below, plus the game's own
// OpenVR plugin and a scene file.
void makeGame(const fs::path& folder) {
  writeFile(folder / "Kyv.exe", kKyvExe);
  writeFile(folder / "UnityPlayer.dll", kUnityPlayer);
  writeFile(folder / "Kyv_Data/Managed/Assembly-CSharp.dll", kAssembly);
  writeFile(folder / "Kyv_Data/Plugins/openvr_api.dll", kGamePlugin);
  writeFile(folder / "Kyv_Data/scenes/level1", "a scene");
}

// Only direct children of root are listed, and a missing root yields an empty list because the
// error is kept in ec.
std::vector<std::string> stagingFolders(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Game-staging-")) names.push_back(name);
  }
  return names;
}

class GameSetup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ready()); }

  // An installation whose Windows environment is prepared, at `root`.
  std::unique_ptr<SetupController> preparedInstallation(const fs::path& root) {
    const InstallationLayout layout(root);
    // The state already records mac, whisky and windows as completed, and the prefix gets a wine
    // program that exits 0 and a system.reg, so the controller treats the Windows environment as
    // prepared; RefusalsThatBeginNoStep shows that no game step starts without them.
    writeFile(layout.state(), R"({"schema":1,"completed":["mac","whisky","windows"]})");
    writeFile(layout.wine(), "#!/bin/sh\nexit 0\n");
    fs::permissions(layout.wine(), fs::perms(0755));
    writeFile(layout.prefix() / "system.reg", "");
    return std::make_unique<SetupController>(layout);
  }
  // importing is the folder to copy the game from, and update is passed unchanged to installGame.
  void install(SetupController& setup, std::optional<fs::path> importing, bool update = false) {
    runTask(setup.installGame(temp / "Resources", std::move(importing), update));
  }
  void expectInstalled(SetupController& setup, const std::string& content = kKyvExe) {
    const InstallationLayout& layout = setup.layout();
    EXPECT_EQ(setup.message(), kInstalled);
    EXPECT_TRUE(setup.completed().contains(InstallationStep::game));
    EXPECT_FALSE(setup.busy());
    EXPECT_FALSE(setup.activeStep());
    EXPECT_EQ(setup.statusStep(), InstallationStep::game);
    EXPECT_EQ(readFile(layout.game() / "Kyv.exe"), content);
    // The game's openvr_api.dll is replaced by the served OpenComposite build, and the original is
    // kept beside it as openvr_api.vendor.dll.
    EXPECT_EQ(readFile(layout.game() / "Kyv_Data/Plugins/openvr_api.dll"), kOpenComposite);
    EXPECT_EQ(readFile(layout.game() / "Kyv_Data/Plugins/openvr_api.vendor.dll"), kGamePlugin);
    // The state keeps its earlier steps and gains game at the end.
    EXPECT_EQ(readFile(layout.state()), R"({"schema":1,"completed":["mac","whisky","windows","game"]})");
    // flock -n exiting 0 shows that neither setup.lock nor the session lock in the prefix is still
    // held once the step has ended.
    EXPECT_EQ(testing::runProgram({"flock", "-n", (layout.root() / "setup.lock").string(), "true"}), 0);
    EXPECT_EQ(testing::runProgram({"flock", "-n", (layout.prefix() / ".kyv-session.lock").string(), "true"}),
              0);
  }
  void expectFailed(SetupController& setup, const QString& sentence) {
    EXPECT_EQ(setup.message(), sentence);
    EXPECT_FALSE(setup.busy());
    EXPECT_FALSE(setup.activeStep());
    EXPECT_EQ(setup.statusStep(), InstallationStep::game);
    EXPECT_FALSE(setup.completed().contains(InstallationStep::game));
    // The failure sentence is also stored in the controller's record.
    EXPECT_EQ(setup.record().failure, sentence);
  }

  HttpsTestServer server;
  // This member is declared after server and members are initialized in declaration order, so the
  // policy is built from a server that already exists.
  DownloadPolicyOverride trust{testing::trustingPolicy(server)};
  TempFolder temp;
  // The three game files are pinned to makeGame's texts, and the OpenComposite build is both
  // pinned and served under /OpenComposite/openvr_api.dll.
  std::unique_ptr<PinOverride> pins[4] = {
      testing::pinContent(Pin::kyvExe, kKyvExe), testing::pinContent(Pin::unityPlayer, kUnityPlayer),
      testing::pinContent(Pin::assemblyCSharp, kAssembly),
      testing::servePinned(server, Pin::openComposite, "OpenComposite/openvr_api.dll", kOpenComposite)};
};

TEST_F(GameSetup, ImportSourcesOutsideTheInstallationOnly) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& base)> source;  // a game is made where it leads
    std::optional<QString> error;
  };
  // Each case builds its installation at base/Root in a folder of its own under temp. A source
  // equal to, inside or containing Root is refused. Root2 shows that whole path components are
  // compared, and a source that is itself a link is followed and accepted.
  const std::vector<Case> cases = {
      {"the root itself", [](const fs::path& base) { return base / "Root"; }, kOutside},
      {"inside the root", [](const fs::path& base) { return base / "Root/Imports/Game"; }, kOutside},
      {"containing the root", [](const fs::path& base) { return base; }, kOutside},
      {"a sibling with a longer name", [](const fs::path& base) { return base / "Root2"; }, std::nullopt},
      {"a link to a game",
       [](const fs::path& base) {
         fs::create_directories(base / "Elsewhere");
         fs::create_directory_symlink(base / "Elsewhere", base / "GameLink");
         return base / "GameLink";
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path base = temp / c.name;
    auto setup = preparedInstallation(base / "Root");
    const fs::path source = c.source(base);
    makeGame(source);
    // The game's own files (a source containing the installation holds its files too).
    auto game = [&] { return std::pair(readFile(source / "Kyv.exe"), treeContents(source / "Kyv_Data")); };
    const auto before = game();
    install(*setup, source);
    if (c.error) {
      expectFailed(*setup, *c.error);
      // A refused import creates neither the game folder nor a staging folder.
      EXPECT_FALSE(fs::exists(setup->layout().game())) << c.name;
      EXPECT_TRUE(stagingFolders(setup->layout().root()).empty()) << c.name;
    } else {
      expectInstalled(*setup);
      EXPECT_TRUE(stagingFolders(setup->layout().root()).empty()) << c.name;
    }
    // No case may alter the source, not even an accepted one, because the game is only copied out
    // of it.
    EXPECT_EQ(game(), before) << c.name << ": the source was changed";
  }
}

TEST_F(GameSetup, OneLinkAnywhereRefusesTheGame) {
  auto setup = preparedInstallation(temp / "Root");
  makeGame(temp / "Import");
  // A single link deep in Kyv_Data is enough for kLinked, whatever it points to, and no staging
  // folder is left behind.
  fs::create_symlink("/etc/passwd", temp / "Import/Kyv_Data/scenes/linked");
  install(*setup, temp / "Import");
  expectFailed(*setup, kLinked);
  EXPECT_TRUE(stagingFolders(setup->layout().root()).empty());

  // An installed game with a link is refused by an update too, before anything is copied.
  makeGame(setup->layout().game());
  // A relative link whose target stays inside the game still counts as a link.
  fs::create_symlink("../Kyv.exe", setup->layout().game() / "Kyv_Data/link");
  install(*setup, std::nullopt, true);
  expectFailed(*setup, kLinked);
  EXPECT_TRUE(stagingFolders(setup->layout().root()).empty());
}

TEST_F(GameSetup, FailingCloneCopyFallsBackToAPlainCopy) {
  auto setup = preparedInstallation(temp / "Root");
  makeGame(temp / "Import");
  // A clone that leaves a partial copy behind and fails.
  const fs::path failingCp = writeFile(temp / "failing-cp",
                                       "#!/bin/sh\nfor last; do :; done\nmkdir -p \"$last\"\n"
                                       "echo partial > \"$last/partial\"\nexit 1\n");
  fs::permissions(failingCp, fs::perms(0755));
  // The override keeps the script in place of the Cp tool for this test.
  platform::ToolOverride cp(platform::Tool::Cp, failingCp);
  install(*setup, temp / "Import");
  expectInstalled(*setup);
  // The plain copy starts from a clean destination: the partial file left by the failed clone does
  // not reach the installed game.
  EXPECT_FALSE(fs::exists(setup->layout().game() / "partial"));
  EXPECT_EQ(readFile(setup->layout().game() / "Kyv_Data/scenes/level1"), "a scene");
}

TEST_F(GameSetup, VendorPluginIsKeptOnce) {
  auto setup = preparedInstallation(temp / "Root");
  makeGame(temp / "Import");
  // The import already carries an OpenComposite build as openvr_api.dll and the real plugin as
  // openvr_api.vendor.dll. expectInstalled requires vendor.dll to still hold the game's plugin, so
  // the earlier build is not kept as a second vendor copy.
  writeFile(temp / "Import/Kyv_Data/Plugins/openvr_api.dll", "MZ an earlier OpenComposite");
  writeFile(temp / "Import/Kyv_Data/Plugins/openvr_api.vendor.dll", kGamePlugin);
  install(*setup, temp / "Import");
  expectInstalled(*setup);
}

TEST_F(GameSetup, RefusalsThatBeginNoStep) {
  // The Windows environment not prepared: neither an import nor a fresh install starts.
  const InstallationLayout layout(temp / "Root");
  SetupController unprepared(layout);
  makeGame(temp / "Import");
  // An import and a fresh install are each refused with the same sentence, with no status step and
  // no root folder created.
  for (const auto& importing : {std::optional<fs::path>(temp / "Import"), std::optional<fs::path>()}) {
    install(unprepared, importing);
    EXPECT_EQ(unprepared.message(), QStringLiteral("Prepare the Windows environment before updating Kyv."));
    EXPECT_FALSE(unprepared.statusStep());
    EXPECT_FALSE(fs::exists(layout.root()));
  }

  // A running step: a second call changes nothing.
  auto setup = preparedInstallation(temp / "Prepared/Root");
  bool firstDone = false;
  // startTask starts the first install and calls the lambda when it ends; busy is already true
  // straight afterwards.
  auto first =
      startTask(setup->installGame(temp / "Resources", temp / "Import", false), [&] { firstDone = true; });
  ASSERT_TRUE(setup->busy());
  const QString message = setup->message();
  bool secondDone = false;
  // A second installGame while the controller is busy completes at once and leaves the message as
  // it was, as the two checks below show.
  startTask(setup->installGame(temp / "Resources", std::nullopt, true), [&] { secondDone = true; });
  EXPECT_TRUE(secondDone) << "returns at once";
  EXPECT_EQ(setup->message(), message);
  // runUntilWithin waits for the first task, which then finishes as a normal import.
  ASSERT_TRUE(testing::runUntilWithin([&] { return firstDone; }));
  expectInstalled(*setup);

  // Installed, and not an update.
  install(*setup, temp / "Import");
  EXPECT_EQ(setup->message(),
            QStringLiteral("A game is already installed. Use Update Kyv to preserve it safely."));
  EXPECT_EQ(readFile(setup->layout().game() / "Kyv_Data/Plugins/openvr_api.dll"), kOpenComposite);
}

TEST_F(GameSetup, FailedRunLeavesItsStagingForTheNextFreshInstall) {
  auto setup = preparedInstallation(temp / "Root");
  makeGame(temp / "Import");
  // A 404 for the OpenComposite build makes the run fail after the game was staged, leaving
  // exactly one staging folder.
  server.setRules(R"({"/OpenComposite/openvr_api.dll":{"status":404}})");
  install(*setup, temp / "Import");
  expectFailed(*setup, QStringLiteral("The download server returned an invalid response."));
  const auto left = stagingFolders(setup->layout().root());
  ASSERT_EQ(left.size(), 1u);

  server.setRules("{}");
  std::vector<QString> messages;
  // Every message the controller shows is collected, so the resume sentence can be found among the
  // intermediate ones.
  QObject::connect(setup.get(), &SetupController::messageChanged,
                   [&] { messages.push_back(setup->message()); });
  const auto requestsBefore = server.requests().size();
  // A fresh install without an import resumes the staged game instead of running the updater.
  install(*setup, std::nullopt);
  expectInstalled(*setup);
  EXPECT_NE(
      std::find(messages.begin(), messages.end(),
                QStringLiteral("Complete Kyv files found from the previous updater run. Resuming VR setup "
                               "without downloading the game again\u2026")),
      messages.end());
  // Only the OpenComposite build was asked for: no updater.
  const auto requests = server.requests();
  // Comparing with the count before this run shows a single new request, and it is for the
  // OpenComposite build.
  ASSERT_EQ(requests.size(), requestsBefore + 1);
  EXPECT_EQ(requests.back().path, "/OpenComposite/openvr_api.dll");
}

TEST_F(GameSetup, StagingFoldersWorthResuming) {
  auto setup = preparedInstallation(temp / "Root");
  const fs::path root = setup->layout().root();
  // Only names with the long suffix are candidates. Game-staging-1 is complete and, never
  // backdated, newer than all of them, yet it is expected to be ignored, as is the copy under Sub.
  const std::string older = "Game-staging-00000000-0000-4000-8000-000000000001";
  const std::string newer = "Game-staging-00000000-0000-4000-8000-000000000002";
  const std::string incomplete = "Game-staging-00000000-0000-4000-8000-000000000003";
  const std::string linked = "Game-staging-00000000-0000-4000-8000-000000000004";
  const std::string withLink = "Game-staging-00000000-0000-4000-8000-000000000005";
  makeGame(root / older);
  makeGame(root / newer);
  makeGame(root / "Game-staging-1");
  makeGame(root / "Sub" / newer);
  // incomplete holds only Kyv.exe.
  writeFile(root / incomplete / "Kyv.exe", kKyvExe);
  makeGame(temp / "ElsewhereGame");
  // linked is a link to a complete game elsewhere and gets the newest time, yet it must not be
  // chosen.
  fs::create_directory_symlink(temp / "ElsewhereGame", root / linked);
  makeGame(root / withLink);
  // withLink is complete and, created just now, newer than older and newer, yet it is refused
  // because it holds a link.
  fs::create_symlink("Kyv.exe", root / withLink / "Game.exe");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(root / older, now - std::chrono::hours(2));
  fs::last_write_time(root / newer, now - std::chrono::hours(1));
  fs::last_write_time(root / linked, now);
  // Of the acceptable folders, the one with the latest write time wins: newer, at one hour ago,
  // over older, at two.
  EXPECT_EQ(setup->recoverableGameStaging(), root / newer);

  fs::remove_all(root / newer);
  // With newer gone, older is next.
  EXPECT_EQ(setup->recoverableGameStaging(), root / older);

  // An import never resumes one.
  makeGame(temp / "Import");
  install(*setup, temp / "Import");
  expectInstalled(*setup);
  // The import neither resumes nor removes the remaining staging folder.
  EXPECT_TRUE(fs::exists(root / older));
}

TEST(GameFolder, ChecksInOrder) {
  TempFolder temp;
  const std::unique_ptr<PinOverride> pinned[] = {testing::pinContent(Pin::kyvExe, kKyvExe),
                                                 testing::pinContent(Pin::unityPlayer, kUnityPlayer),
                                                 testing::pinContent(Pin::assemblyCSharp, kAssembly)};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::optional<QString> error;  // none: accepted
  };
  // Each case changes one thing in a complete game. The hidden link leaves every file valid, so it
  // shows that links are caught even in a dot-named entry. MZ the gamE has the same 11 bytes as MZ
  // the game, so the size check passes and the content check fails. MZ is shorter than its pin and
  // fails on size, and a folder where the scripts file goes is also reported as a size failure.
  const std::vector<Case> cases = {
      {"complete", [](const fs::path&) {}, std::nullopt},
      {"a hidden link", [](const fs::path& g) { fs::create_symlink("x", g / ".hidden"); }, kLinked},
      {"a changed game", [](const fs::path& g) { writeFile(g / "Kyv.exe", "MZ the gamE"); },
       QStringLiteral("Download verification failed: Kyv.exe. Nothing was installed.")},
      {"a shorter engine", [](const fs::path& g) { writeFile(g / "UnityPlayer.dll", "MZ"); },
       QStringLiteral("Invalid download size: UnityPlayer.dll. Nothing was installed.")},
      {"scripts as a folder",
       [](const fs::path& g) {
         fs::remove(g / "Kyv_Data/Managed/Assembly-CSharp.dll");
         fs::create_directories(g / "Kyv_Data/Managed/Assembly-CSharp.dll");
       },
       QStringLiteral("Invalid download size: Kyv_Data/Managed/Assembly-CSharp.dll. Nothing was installed.")},
      {"no plugins", [](const fs::path& g) { fs::remove_all(g / "Kyv_Data/Plugins"); },
       QStringLiteral("The Kyv plugins folder is missing.")},
  };
  for (const auto& c : cases) {
    const fs::path game = temp / c.name;
    makeGame(game);
    c.change(game);
    const auto checked = SetupController::validateGame(game);
    if (!c.error) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().description().toStdString();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().description(), *c.error) << c.name;
    }
  }
  // A folder that cannot be read gets a sentence of its own.
  const auto missing = SetupController::validateGame(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), QStringLiteral("Cannot inspect the game folder."));
  fs::remove(temp / "complete/Kyv.exe");
  const auto noGame = SetupController::validateGame(temp / "complete");
  ASSERT_FALSE(noGame);
  // A game folder without Kyv.exe fails with the underlying no_such_file_or_directory code.
  EXPECT_EQ(noGame.error().code(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(GameFolder, UnpinnedReleaseAcceptsNoGame) {
  TempFolder temp;
  makeGame(temp / "Game");
  // No PinOverride is made in this test, and the refusal lists all three unpinned game files in
  // order.
  const auto checked = SetupController::validateGame(temp / "Game");
  ASSERT_FALSE(checked);
  // Named as the game files they are, not as a download.
  EXPECT_EQ(checked.error().description(),
            QStringLiteral("This build cannot verify the game files: it has no pinned size and digest for "
                           "Kyv.exe, UnityPlayer.dll, Kyv_Data/Managed/Assembly-CSharp.dll."));
}

}  // namespace
}  // namespace kyv::launcher
