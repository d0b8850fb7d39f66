// The Hair Test preparation over a small regular installation whose Windows environment is already
// marked for the renderer (the initialisation under real Wine is the system test's), the renderer
// archive coming from the local HTTPS server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "core/base/lock_file.hpp"
#include "core/base/platform.hpp"
#include "core/renderer/hair_test_preparation.hpp"
#include "core/renderer/renderer_environment.hpp"
#include "orvo/json/parse.hpp"
#include "served_pins.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::FlockHolder;
using testing::HttpsTestServer;
using testing::inodeOf;
using testing::readFile;
using testing::runTask;
using testing::ServedPins;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

// Tests the preparation that builds a separate Hair Test copy of a regular installation. The
// preparation downloads and verifies the renderer archive from the local HTTPS server and extracts
// it. It then copies Game, Windows, Quest and Android into .runtime/probe, where they appear as
// game, prefix, orvo and Android, and configures runtime files, renderer DLLs and preferences. The
// fixture builds the source tree and the engine folder inside one temporary folder, and prepare()
// records every progress text of a run. The tests compare exact progress sequences, server
// requests, inodes and tree snapshots to show what each run did or left alone, including refusals,
// held locks, failed copies and the window's model, which runs the same work as a task.
const QString kSelect = QStringLiteral(
    "Select the regular installation folder containing a completed Game, Windows and Quest setup.");
// Progress texts are compared exactly with what prepare() records or the model publishes, so a
// wording change in the preparation must be repeated here.
const QString kDownloading = QStringLiteral("Downloading the separate Apple engine (240 MB)\u2026");
const QString kExtracting = QStringLiteral("Extracting the verified engine\u2026");
const QString kConfiguring =
    QStringLiteral("Configuring the test renderer and private Windows environment\u2026");
// Expected only when the copied Windows folder lacks its marker file, as in the unmarked-copy
// test.
const QString kInitializing = QStringLiteral(
    "Initializing the copied Windows environment (up to 25 seconds). If a Windows installer asks to restart, "
    "choose No.");
// The name is the source folder's name (Game, Windows, Quest, Android), not the name the copy gets
// under the probe folder.
QString copying(const char* name) {
  return QStringLiteral("Copying %1 into the separate test folder\u2026").arg(QString::fromUtf8(name));
}
// Content of the source's marker file; the unmarked-copy test expects the same content written
// into the copied prefix.
constexpr char kMarker[] = "Game-Porting-Toolkit-3.0-3";

// Mode 0755 lets the script run in place of cp, tar or wine64.
void makeExecutable(const fs::path& file, const std::string& script) {
  writeFile(file, script);
  fs::permissions(file, fs::perms(0755));
}

// Errors go into ec instead of throwing, so a missing folder yields an empty list; used to prove
// no staging folders remain.
std::vector<std::string> entriesStartingWith(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path().string());
  return found;
}

class HairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test depends on the local HTTPS server, so a server that failed to start stops the
    // test here rather than failing later at the download.
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
    // Serves the real renderer archive under its pin; the digest-mismatch test re-pins it with a
    // changed copy.
    pins.serve(Pin::appleRenderer, "gptk.tar.xz", readFile(KYV_RENDERER_ARCHIVE));
    // The regular installation.
    writeFile(source / "Game/Kyv.exe", "game");
    // Values the preparation rewrites in the copy: the number 0.8 becomes the string "1" and Low
    // becomes High, while volume is kept.
    writeFile(source / "Game/prefs.json", R"({"renderScale":0.8,"shaderLOD":"Low","volume":7})");
    writeFile(source / "Windows/system.reg", "registry");
    // An empty system32 gives the renderer DLLs a place in the copied prefix.
    fs::create_directories(source / "Windows/drive_c/windows/system32");
    // With the marker present, the copy counts as already initialised and no run shows
    // kInitializing.
    writeFile(source / "Windows/.apple-engine-3-initialized", kMarker);
    writeFile(source / "Quest/session.json", "{}");
    writeFile(source / "Android/platform-tools/adb", "adb");
    // The application's engine folder.
    for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json", "kyv-streamer", "libkyv_mac_orvo.so"})
      writeFile(resources / "Engine" / name, name);
  }

  Result<void> prepare() {
    // Cleared on each call, so each run's sequence is compared on its own.
    progress.clear();
    return HairTestPreparation::prepareFiles(source, configuration,
                                             [this](const QString& text) { progress.push_back(text); });
  }
  fs::path probe() const { return root / ".runtime/probe"; }

  // Declared first because members initialise in order; the paths below derive from temp.
  TempFolder temp;
  fs::path source = temp / "Regular";
  fs::path resources = temp / "Resources";
  fs::path root = temp / "Hair Test";
  // The wine path lies inside the test root, so a first run has to download and extract the
  // renderer there.
  DevelopmentConfiguration configuration{root, resources, root / "AppleEngine" / kRendererWine64, true};
  HttpsTestServer server;
  // Must follow server, which it is built from.
  ServedPins pins{server};
  std::vector<QString> progress;
};

TEST_F(HairTest, FirstRunBuildsTheCopyAndASecondOnlyRefreshesIt) {
  // Snapshot to prove after both runs that the source tree stays byte for byte the same.
  const auto sourceBefore = treeContents(source);
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error().description().toStdString();
  EXPECT_EQ(progress, (std::vector<QString>{kDownloading, kExtracting, copying("Game"), copying("Windows"),
                                            copying("Quest"), copying("Android"), kConfiguring}));
  EXPECT_EQ(treeContents(source), sourceBefore) << "the regular installation is never changed";

  EXPECT_TRUE(fs::exists(configuration.wine()));
  // The archive is removed after a successful install, unlike after a digest mismatch.
  EXPECT_FALSE(fs::exists(root / "engine-3.0-3.tar.xz"));
  EXPECT_EQ(readFile(probe() / "game/Kyv.exe"), "game");
  EXPECT_EQ(readFile(probe() / "prefix/system.reg"), "registry");
  EXPECT_EQ(readFile(probe() / "orvo/session.json"), "{}");
  EXPECT_EQ(readFile(probe() / "Android/platform-tools/adb"), "adb");
  // The engine's OpenXR files are placed in the copied prefix's drive_c.
  EXPECT_EQ(readFile(probe() / "prefix/drive_c/kyv_openxr.dll"), "kyv_openxr.dll");
  EXPECT_EQ(readFile(probe() / "prefix/drive_c/kyv_openxr.json"), "kyv_openxr.json");
  const fs::path rendererDlls =
      root / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/lib/wine/x86_64-windows";
  // Each renderer DLL in the copy's system32 must equal the renderer's own file.
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    EXPECT_EQ(readFile(probe() / "prefix/drive_c/windows/system32" / dll), readFile(rendererDlls / dll))
        << dll;
  // prefs.json rewritten: renderScale 0.8 becomes "1" and shaderLOD Low becomes High, while volume
  // 7 is untouched.
  EXPECT_EQ(*orvo::json::parse(readFile(probe() / "game/prefs.json")),
            (orvo::json::Value{{"renderScale", "1"}, {"shaderLOD", "High"}, {"volume", 7}}));
  EXPECT_TRUE(configuration.missing().isEmpty()) << configuration.missing().join(", ").toStdString();
  // No staging folder of a copy or an unpack is left in the test root.
  EXPECT_TRUE(entriesStartingWith(root, ".copy-").empty());
  EXPECT_TRUE(entriesStartingWith(root, ".engine-unpack-").empty());
  // The test lock was taken and given back.
  EXPECT_TRUE(fs::exists(probe() / "prefix/.kyv-session.lock"));
  EXPECT_TRUE(LockFile::acquire(probe() / "prefix/.kyv-session.lock"));

  // Second run: nothing downloaded or copied; the runtime files, DLLs and preferences again.
  const auto requests = server.requests().size();
  // Unchanged inodes show the second run neither recopied nor replaced these files or the
  // renderer.
  const std::map<std::string, std::uint64_t> inodes = {
      {"game", inodeOf(probe() / "game/Kyv.exe")},
      {"prefix", inodeOf(probe() / "prefix/system.reg")},
      {"pairing", inodeOf(probe() / "orvo/session.json")},
      {"android", inodeOf(probe() / "Android/platform-tools/adb")},
      {"renderer", inodeOf(configuration.wine())},
  };
  // Damaged runtime files and preferences, which the second run must restore.
  writeFile(probe() / "prefix/drive_c/kyv_openxr.dll", "changed");
  writeFile(probe() / "prefix/drive_c/windows/system32/dxgi.dll", "changed");
  // Here renderScale "2" goes back to "1" and Low to High; volume, absent now, stays absent.
  writeFile(probe() / "game/prefs.json", R"({"renderScale":"2","shaderLOD":"Low"})");
  ASSERT_TRUE(prepare());
  // Only the configure step runs: no download, extraction or copy.
  EXPECT_EQ(progress, std::vector<QString>{kConfiguring});
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(inodes, (std::map<std::string, std::uint64_t>{
                        {"game", inodeOf(probe() / "game/Kyv.exe")},
                        {"prefix", inodeOf(probe() / "prefix/system.reg")},
                        {"pairing", inodeOf(probe() / "orvo/session.json")},
                        {"android", inodeOf(probe() / "Android/platform-tools/adb")},
                        {"renderer", inodeOf(configuration.wine())},
                    }));
  EXPECT_EQ(readFile(probe() / "prefix/drive_c/kyv_openxr.dll"), "kyv_openxr.dll");
  EXPECT_EQ(readFile(probe() / "prefix/drive_c/windows/system32/dxgi.dll"),
            readFile(rendererDlls / "dxgi.dll"));
  EXPECT_EQ(*orvo::json::parse(readFile(probe() / "game/prefs.json")),
            (orvo::json::Value{{"renderScale", "1"}, {"shaderLOD", "High"}}));
  EXPECT_EQ(treeContents(source), sourceBefore);
}

TEST_F(HairTest, SourcesThatAreNotACompletedRegularInstallation) {
  // Each case names a file to delete, or is empty for choosing the test root itself.
  const struct {
    const char* name;
    fs::path remove;  // relative to the source; empty: the source is the test root
  } cases[] = {
      {"test root itself", {}},
      {"no Kyv.exe", "Game/Kyv.exe"},
      {"no system.reg", "Windows/system.reg"},
      {"no session.json", "Quest/session.json"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // Each case works on its own copy, so the fixture's source stays complete.
    fs::copy(source, folder / "Regular", fs::copy_options::recursive);
    fs::path chosen = folder / "Regular";
    DevelopmentConfiguration other = configuration;
    // The other configuration's root is this copy, and it is chosen through a symlink, so the
    // refusal shows the link is resolved before comparing.
    if (c.remove.empty()) {
      // The test root chosen through a link to it.
      fs::create_symlink(folder / "Regular", folder / "link");
      other = DevelopmentConfiguration(folder / "Regular", resources, std::nullopt, true);
      chosen = folder / "link";
    } else {
      fs::remove(chosen / c.remove);
    }
    const auto before = treeContents(folder.path());
    const auto prepared = HairTestPreparation::prepareFiles(chosen, other, [](const QString&) {});
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().description(), kSelect) << c.name;
    // A refused source is left exactly as it was.
    EXPECT_EQ(treeContents(folder.path()), before) << c.name;
  }
  // No case created the test root or reached the server.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HairTest, TestFoldersLeadingOutsideTheTestRoot) {
  TempFolder elsewhere;
  fs::create_directories(root / ".runtime");
  // The probe folder is a link leading outside the root; the run must refuse before writing there
  // or downloading.
  fs::create_symlink(elsewhere.path(), root / ".runtime/probe");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral("Test folders must stay inside the separate Hair Test installation."));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HairTest, ARegularSessionHoldingTheSourceLockStopsTheRunBeforeAnything) {
  // A regular session holding the source's Windows lock stops the run before any download or probe
  // folder.
  FlockHolder session(source / "Windows/.kyv-session.lock");
  ASSERT_TRUE(session.held());
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral("Stop VR in the regular launcher before preparing its separate test copy."));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(probe()));
}

// Two Hair Test windows preparing at once: while the first is in the middle of its first copy, the
// second is refused for the test installation's lock and removes nothing of the first's work.
TEST_F(HairTest, ASecondPreparationWhileOneRunsIsRefusedAndLeavesItsWork) {
  // Its program replaces cp, and the test waits for started() and lets the copy go on with
  // release().
  testing::HeldCopy copy(temp / "held");
  const platform::ToolOverride cp(platform::Tool::Cp, copy.program());
  // Empty until the thread has stored a result, so the later check shows the preparation returned.
  std::optional<Result<void>> first;
  std::thread running(
      [&] { first = HairTestPreparation::prepareFiles(source, configuration, [](const QString&) {}); });
  // On every way out the first copy goes on and its preparation is waited for.
  const std::shared_ptr<void> joined(nullptr, [&](void*) {
    copy.release();
    // The body may already have joined the thread, so join only if it is still joinable.
    if (running.joinable()) running.join();
  });
  ASSERT_TRUE(copy.started());
  // Snapshot taken mid-copy; the refused second run must leave it identical.
  const auto during = treeContents(root);
  const auto second = prepare();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description(),
            QStringLiteral("Stop VR or wait for the other setup window before changing this installation."));
  EXPECT_EQ(treeContents(root), during);

  copy.release();
  running.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first) << first->error().description().toStdString();
  EXPECT_TRUE(configuration.missing().isEmpty());
  // The first run gave back the test installation's setup lock.
  EXPECT_TRUE(LockFile::acquire(root / "setup.lock"));
}

TEST_F(HairTest, AFailedWindowsCopyLeavesNoPartOfItAndTheNextRunCopiesIt) {
  // A clone copy that breaks off inside "Windows".
  makeExecutable(
      temp / "cp",
      "#!/bin/sh\ncase \"$3\" in */Windows) mkdir -p \"$4\"; echo half > \"$4/half\"; exit 1;; esac\n"
      "exec /bin/cp \"$@\"\n");
  {
    // Scoped so the next run uses the real cp again.
    platform::ToolOverride cp(platform::Tool::Cp, temp / "cp");
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(),
              QStringLiteral("Preparation failed (code 1). See preparation.log in the test folder."));
  }
  // Game copied before the failure stays, while the half-done Windows copy never becomes prefix.
  EXPECT_TRUE(fs::exists(probe() / "game/Kyv.exe"));
  EXPECT_FALSE(fs::exists(probe() / "prefix"));
  EXPECT_TRUE(entriesStartingWith(root, ".copy-").empty());

  ASSERT_TRUE(prepare());
  // The next run starts at Windows: no download and no second copy of Game.
  EXPECT_EQ(progress,
            (std::vector<QString>{copying("Windows"), copying("Quest"), copying("Android"), kConfiguring}));
  EXPECT_EQ(readFile(probe() / "prefix/system.reg"), "registry");
}

TEST_F(HairTest, ADigestMismatchKeepsTheArchiveAndInstallsNothing) {
  // The pinned archive differs from the one served in one byte.
  std::string pinned = readFile(KYV_RENDERER_ARCHIVE);
  // XOR with 0x55 changes the middle byte, so the pinned digest no longer matches the served
  // archive.
  pinned[pinned.size() / 2] ^= 0x55;
  pins.pin(Pin::appleRenderer, pinned, "gptk.tar.xz");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral("Engine checksum did not match. The download was not installed."));
  // The downloaded archive is kept as served, while nothing is extracted.
  EXPECT_EQ(testing::sha256Hex(readFile(root / "engine-3.0-3.tar.xz")),
            testing::sha256Hex(readFile(KYV_RENDERER_ARCHIVE)));
  EXPECT_FALSE(fs::exists(root / "AppleEngine"));
  EXPECT_FALSE(fs::exists(probe()));
  // The run ends right after the download message.
  EXPECT_EQ(progress, std::vector<QString>{kDownloading});
}

TEST_F(HairTest, ARendererFolderWithWineIsNotDownloadedAgain) {
  // Only the presence of wine64 decides: a renderer that lost other files stays.
  makeExecutable(configuration.wine(), "#!/bin/sh\n");
  writeFile(
      root / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/lib/wine/x86_64-windows/d3d11.dll",
      "d3d11");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);  // its dxgi and d3d10core are gone
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral(
                "The graphics compatibility files are incomplete. Open Setup and prepare Windows again."));
  EXPECT_TRUE(server.requests().empty());
  // The first message is a copy, so no download or extraction was started.
  EXPECT_EQ(progress.front(), copying("Game"));
}

TEST_F(HairTest, StopsForTheTestLockTheDriveAndTheCopiedPreferences) {
  ASSERT_TRUE(prepare());
  {
    // A session holding the copy's own lock refuses the run.
    FlockHolder hairSession(probe() / "prefix/.kyv-session.lock");
    ASSERT_TRUE(hairSession.held());
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(),
              QStringLiteral("Stop VR in all Hair Test windows before preparing the test environment."));
  }
  // The cases run in order and depend on each other: the second moves drive_c back in, and the
  // third replaces the link that the second made.
  const fs::path prefs = probe() / "game/prefs.json";
  const struct {
    const char* name;
    std::function<void()> arrange;
    QString error;
  } cases[] = {
      {"drive_c leads outside",
       [&] {
         // drive_c moved outside and replaced by a link to it.
         fs::rename(probe() / "prefix/drive_c", temp / "outside");
         fs::create_symlink(temp / "outside", probe() / "prefix/drive_c");
       },
       QStringLiteral("The copied Windows drive points outside the test environment. Preparation stopped.")},
      {"prefs.json a link",
       [&] {
         // fs::remove deletes the link itself, so the outside folder can be moved back.
         fs::remove(probe() / "prefix/drive_c");
         fs::rename(temp / "outside", probe() / "prefix/drive_c");
         writeFile(temp / "regular-prefs.json", "{}");
         fs::remove(prefs);
         fs::create_symlink(temp / "regular-prefs.json", prefs);
       },
       QStringLiteral("Copied Kyv settings must not link to another installation.")},
      {"prefs.json not an object",
       [&] {
         fs::remove(prefs);
         writeFile(prefs, "[1]");
       },
       QStringLiteral("The copied Kyv settings could not be read.")},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto prepared = prepare();
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().description(), c.error) << c.name;
  }
  // The linked file and the non-object file were both left unwritten.
  EXPECT_EQ(readFile(temp / "regular-prefs.json"), "{}");
  EXPECT_EQ(readFile(prefs), "[1]");

  // Not JSON at all: the reader's text, the file as it was.
  writeFile(prefs, "{\"shaderLOD\":");
  const auto unreadable = prepare();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), LauncherError::Kind::Content);
  EXPECT_EQ(readFile(prefs), "{\"shaderLOD\":");
}

TEST_F(HairTest, WhatTheSessionStillLacksIsNamed) {
  // A missing streamer is named as "Streamer" in the error.
  fs::remove(resources / "Engine/kyv-streamer");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(), QStringLiteral("Test setup is incomplete: Streamer"));
}

TEST_F(HairTest, AnUnmarkedCopyIsInitialisedByTheRenderersWineAndMarked) {
  // A renderer whose Wine stands in: the update writes Wine's stamp.
  const fs::path bin = configuration.wine().parent_path();
  makeExecutable(configuration.wine(), "#!/bin/sh\ndate +%s > \"$WINEPREFIX/.update-timestamp\"\n");
  makeExecutable(bin / "wineserver", "#!/bin/sh\n");
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    writeFile(bin.parent_path() / "lib/wine/x86_64-windows" / dll, dll);
  fs::remove(source / "Windows/.apple-engine-3-initialized");
  ASSERT_TRUE(prepare());
  EXPECT_EQ(progress, (std::vector<QString>{copying("Game"), copying("Windows"), copying("Quest"),
                                            copying("Android"), kConfiguring, kInitializing}));
  EXPECT_EQ(readFile(probe() / "prefix/.apple-engine-3-initialized"), kMarker);
  EXPECT_TRUE(fs::exists(probe() / "prefix/.update-timestamp"));
  EXPECT_FALSE(fs::exists(source / "Windows/.update-timestamp"));
}

// The window's model: the folder chooser, the published state, the work off the main thread.
class FixedChooser final : public FolderChooser {
 public:
  explicit FixedChooser(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  // Records each request and returns the same answer; an empty answer acts as a cancelled chooser.
  std::optional<fs::path> chooseFolder(const QString& message, const fs::path& startFolder) override {
    asked.emplace_back(message, startFolder);
    return answer_;
  }
  std::vector<std::pair<QString, fs::path>> asked;

 private:
  std::optional<fs::path> answer_;
};

TEST_F(HairTest, TheWindowsModelPublishesProgressAndOutcome) {
  platform::HomeFolderOverride home(temp / "Home");
  FixedChooser cancelled(std::nullopt);
  // With the chooser cancelled, no signal fires, nothing is verified and the chooser is asked
  // exactly once.
  HairTestPreparation untouched([&] { return configuration; }, cancelled);
  int changes = 0;
  QObject::connect(&untouched, &HairTestPreparation::preparingChanged, [&] { ++changes; });
  QObject::connect(&untouched, &HairTestPreparation::messageChanged, [&] { ++changes; });
  runTask(untouched.prepare());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(untouched.verified());
  ASSERT_EQ(cancelled.asked.size(), 1u);
  EXPECT_EQ(cancelled.asked[0].first, QStringLiteral("Select your regular KYV for Mac Launcher installation "
                                                     "folder (containing Game, Windows and Quest)."));
  // The chooser starts in the regular launcher's folder under the overridden home.
  EXPECT_EQ(cancelled.asked[0].second, temp / "Home/Library/Application Support/KYV for Mac Launcher");

  FixedChooser chosen(source);
  HairTestPreparation model([&] { return configuration; }, chosen);
  std::vector<QString> shown;
  std::vector<bool> preparing;
  QObject::connect(&model, &HairTestPreparation::messageChanged, [&] { shown.push_back(model.message()); });
  QObject::connect(&model, &HairTestPreparation::preparingChanged,
                   [&] { preparing.push_back(model.preparing()); });
  runTask(model.prepare());
  // The model publishes each progress text, then a closing success message.
  EXPECT_EQ(shown, (std::vector<QString>{kDownloading, kExtracting, copying("Game"), copying("Windows"),
                                         copying("Quest"), copying("Android"), kConfiguring,
                                         QStringLiteral("Test copy prepared. Open Orvo, then Start VR.")}));
  // preparing turns true once and false once per run.
  EXPECT_EQ(preparing, (std::vector<bool>{true, false}));
  EXPECT_TRUE(model.verified());
  EXPECT_TRUE(model.missing().isEmpty());

  // A failure shows its sentence and what is missing then.
  fs::remove(probe() / "prefix/drive_c/kyv_openxr.dll");
  // With both the copied and the bundled file gone, the run fails and missing names both.
  fs::remove(resources / "Engine/kyv_openxr.dll");
  runTask(model.prepare());
  // Only the first 13 characters are compared; the rest of the message is not checked.
  EXPECT_EQ(model.message().left(13), QStringLiteral("Could not rea")) << model.message().toStdString();
  EXPECT_EQ(model.missing(),
            (QStringList{QStringLiteral("OpenXR runtime"), QStringLiteral("Bundled OpenXR runtime")}));
  EXPECT_FALSE(model.preparing());
}

// Cancelling the window's preparation during an extraction that hangs ends tar with what it
// started; the next run removes what a cut-short run left in the test root.
TEST_F(HairTest, CancellingEndsTheExtractionAndTheNextRunTidiesUp) {
  platform::HomeFolderOverride home(temp / "Home");
  // The process id makes the sleep command line unique, so the later check only finds this test's
  // processes.
  const std::string marker = "297." + std::to_string(::getpid());
  const fs::path started = temp / "tar-started";
  // The fake tar marks its start, then waits on two sleeps; the one started with setsid leaves the
  // shell's session, and the later check shows cancelling ended it too.
  makeExecutable(temp / "tar", "#!/bin/sh\ntouch '" + started.string() + "'\nsleep " + marker +
                                   " &\nsetsid sleep " + marker + " &\nwait\n");
  FixedChooser chosen(source);
  HairTestPreparation model([&] { return configuration; }, chosen);
  {
    const platform::ToolOverride tar(platform::Tool::Tar, temp / "tar");
    auto handle = startTask(model.prepare());
    // Cancel only once tar is running, so cancellation hits the extraction.
    ASSERT_TRUE(testing::runUntilWithin([&] { return fs::exists(started); }));
    handle.cancel();
    // Up to 60 seconds for the model to finish after cancelling.
    ASSERT_TRUE(testing::runUntilWithin([&] { return !model.preparing(); }, std::chrono::seconds(60)));
  }
  EXPECT_EQ(model.message(), LauncherError::cancelled().description());
  EXPECT_TRUE(testing::runUntilWithin([&] { return testing::processesRunning("sleep " + marker).empty(); }));
  EXPECT_TRUE(entriesStartingWith(root, ".engine-unpack-").empty());

  // Staging folders left by a cut-short run, with arbitrary names after the prefix; the next
  // successful run removes both kinds.
  fs::create_directories(root / ".engine-unpack-0F0E0D0C-0B0A-4908-8706-050403020100/partial");
  fs::create_directories(root / ".copy-00112233-4455-4677-8899-AABBCCDDEEFF/Windows");
  ASSERT_TRUE(prepare());
  EXPECT_TRUE(entriesStartingWith(root, ".engine-unpack-").empty());
  EXPECT_TRUE(entriesStartingWith(root, ".copy-").empty());
}

TEST(HairTestConfiguration, TestRootAndRendererInTheUsersHome) {
  TempFolder home;
  platform::HomeFolderOverride override(home.path());
  // Only the resources path is given; everything else derives from the overridden home.
  const auto configuration = HairTestPreparation::configuration("/Applications/Kyv.app/Contents/Resources");
  const fs::path root = home / "Library/Application Support/KYV for Mac Launcher Hair Test";
  EXPECT_EQ(configuration.root(), root);
  EXPECT_EQ(configuration.engine(), "/Applications/Kyv.app/Contents/Resources/Engine");
  EXPECT_EQ(configuration.wine(),
            root / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64");
  // Prefix, game and pairing all lie under .runtime/probe, where the fixture's probe() points.
  EXPECT_EQ(configuration.prefix(), root / ".runtime/probe/prefix");
  EXPECT_EQ(configuration.game(), root / ".runtime/probe/game");
  EXPECT_EQ(configuration.pairing(), root / ".runtime/probe/orvo");
  EXPECT_TRUE(configuration.appleRenderer());
}

}  // namespace
}  // namespace kyv::launcher
