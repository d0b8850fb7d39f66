// The Normal hair environment's preparation over a regular installation fixture: a stand-in
// renderer whose wine64 stamps the prefix on "wineboot -u", or the stand-in archive served by the
// local HTTPS server; the texts, the stages skipped on a second run, the locks and the links.

#include <gtest/gtest.h>

#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/base/lock_file.hpp"
#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/renderer/normal_hair_preparation.hpp"
#include "core/renderer/renderer_environment.hpp"
#include "served_pins.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::readFile;
using testing::ServedPins;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

void makeExecutable(const fs::path& file, const std::string& script) {
  writeFile(file, script);
  fs::permissions(file, fs::perms(0755));
}

const QString kCopying = QStringLiteral("Copying the Windows environment for Normal hair\u2026");
const QString kFinishing = QStringLiteral("Finishing the separate Windows environment\u2026");

// A regular installation after setup, with the application's engine folder.
class NormalHair : public ::testing::Test {
 public:
  void SetUp() override {
    writeFile(layout.game() / "Kyv.exe", "game");
    writeFile(layout.prefix() / "system.reg", "registry");
    writeFile(layout.prefix() / "drive_c/windows/system32/kernel32.dll", "kernel");
    writeFile(layout.pairing() / "session.json", "{}");
    for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json", "kyv-streamer", "libkyv_mac_orvo.so"})
      writeFile(resources / "Engine" / name, std::string("engine's ") + name);
  }

  // The renderer in place: its wine64 notes each call and stamps the prefix it updates, its
  // Direct3D DLLs beside it.
  void placeRenderer() {
    const fs::path wine = hair.wine();
    makeExecutable(wine, "#!/bin/sh\necho \"$*\" >> '" + calls().string() +
                             "'\n"
                             "[ \"$1\" = wineboot ] && date > \"$WINEPREFIX/.update-timestamp\"\n"
                             "exit 0\n");
    makeExecutable(wine.parent_path() / "wineserver", "#!/bin/sh\nexit 0\n");
    for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
      writeFile(wine.parent_path().parent_path() / "lib/wine/x86_64-windows" / dll,
                std::string("renderer's ") + dll);
    writeFile(wine.parent_path().parent_path() / "lib/external/D3DMetal.framework/Versions/A/D3DMetal",
              "metal");
  }

  Result<void> prepare(const DevelopmentConfiguration& configuration) {
    progress.clear();
    return NormalHairPreparation::prepareFiles(configuration,
                                               [this](const QString& text) { progress.push_back(text); });
  }
  Result<void> prepare() { return prepare(performance); }

  fs::path calls() const { return temp / "wine.calls"; }
  fs::path hairRoot() const { return layout.root() / "NormalHair"; }
  // Both session locks are free again.
  bool locksFree() const {
    return LockFile::acquire(layout.prefix() / ".kyv-session.lock") &&
           LockFile::acquire(hair.prefix() / ".kyv-session.lock");
  }

  TempFolder temp;
  InstallationLayout layout{temp / "Root"};
  fs::path resources = temp / "Resources";
  DevelopmentConfiguration performance{layout, resources};
  DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(performance);
  std::vector<QString> progress;
};

TEST_F(NormalHair, CopiesAndFinishesOnceThenOnlyFinishes) {
  placeRenderer();
  const auto regular = treeContents(layout.prefix());
  const auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error().description().toStdString();
  EXPECT_EQ(progress, (std::vector<QString>{kCopying, kFinishing}));
  EXPECT_EQ(readFile(hair.prefix() / ".apple-engine-3-initialized"), "Game-Porting-Toolkit-3.0-3");
  EXPECT_EQ(readFile(hair.prefix() / "drive_c/windows/system32/kernel32.dll"), "kernel")
      << "a copy of the regular";
  EXPECT_EQ(readFile(hair.prefix() / "drive_c/kyv_openxr.json"), "engine's kyv_openxr.json");
  EXPECT_EQ(readFile(hair.prefix() / "drive_c/windows/system32/dxgi.dll"), "renderer's dxgi.dll");
  EXPECT_EQ(readFile(calls()), "wineboot -u\n");
  EXPECT_TRUE(hair.missing().isEmpty()) << hair.missing().join(", ").toStdString();
  EXPECT_TRUE(locksFree());
  auto after = treeContents(layout.prefix());
  after.erase(".kyv-session.lock");
  EXPECT_EQ(after, regular) << "the regular environment is only read";
  for (const auto& entry : fs::directory_iterator(hairRoot()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".windows-")) << entry.path();

  // A second run: no copy, no update; the runtime files and DLLs are written again.
  writeFile(hair.prefix() / "drive_c/kyv_openxr.dll", "an older runtime");
  fs::remove(hair.prefix() / "drive_c/windows/system32/d3d11.dll");
  ASSERT_TRUE(prepare());
  EXPECT_EQ(progress, std::vector<QString>{kFinishing});
  EXPECT_EQ(readFile(calls()), "wineboot -u\n");
  EXPECT_EQ(readFile(hair.prefix() / "drive_c/kyv_openxr.dll"), "engine's kyv_openxr.dll");
  EXPECT_EQ(readFile(hair.prefix() / "drive_c/windows/system32/d3d11.dll"), "renderer's d3d11.dll");

  // A copy that was never converted (no marker) is converted without being copied again.
  fs::remove(hair.prefix() / ".apple-engine-3-initialized");
  ASSERT_TRUE(prepare());
  EXPECT_EQ(progress, std::vector<QString>{kFinishing});
  EXPECT_EQ(readFile(calls()), "wineboot -u\nwineboot -u\n");
}

// The task form: the work off the main thread, each text handed to the main thread in order.
TEST_F(NormalHair, TaskReportsEachStageOnTheMainThread) {
  placeRenderer();
  std::vector<bool> onMainThread;
  const auto prepared =
      testing::runTask(NormalHairPreparation::prepare(performance, [&](const QString& text) {
        progress.push_back(text);
        onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
      }));
  ASSERT_TRUE(prepared) << prepared.error().description().toStdString();
  EXPECT_EQ(progress, (std::vector<QString>{kCopying, kFinishing}));
  EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));
  EXPECT_TRUE(fs::exists(hair.prefix() / ".apple-engine-3-initialized"));
}

// Cancelling the preparation during a copy that hangs: the copy and what it started end while the
// regular environment's lock is still held; the next run removes what the cut-short run left.
TEST_F(NormalHair, CancellingEndsTheCopyBeforeTheLocksGoAndTheNextRunTidiesUp) {
  placeRenderer();
  const std::string marker = "298." + std::to_string(::getpid());
  const fs::path lockSeen = temp / "lock-at-term";
  const fs::path started = temp / "copy-started";
  const fs::path lock = layout.prefix() / ".kyv-session.lock";
  // On SIGTERM the stand-in notes whether the lock is still held, then ends.
  makeExecutable(temp / "cp", "#!/bin/sh\ntrap 'if flock -n \"" + lock.string() +
                                  "\" true; then echo free; else echo held; fi > \"" + lockSeen.string() +
                                  "\"; exit 1' TERM\nmkdir -p \"$4\"\ntouch '" + started.string() +
                                  "'\nsetsid sleep " + marker + " &\nsleep " + marker + " &\nwait\n");
  std::optional<Result<void>> result;
  {
    const platform::ToolOverride cp(platform::Tool::Cp, temp / "cp");
    auto handle =
        startTask(NormalHairPreparation::prepare(performance, [](const QString&) {}),
                  std::function<void(Result<void>)>([&](Result<void> r) { result = std::move(r); }));
    ASSERT_TRUE(testing::runUntilWithin([&] { return fs::exists(started); }));
    handle.cancel();
    ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }, std::chrono::seconds(60)));
  }
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().isCancellation()) << result->error().description().toStdString();
  EXPECT_EQ(readFile(lockSeen), "held\n");
  EXPECT_TRUE(LockFile::acquire(lock)) << "released once the copy had ended";
  EXPECT_TRUE(testing::runUntilWithin([&] { return testing::processesRunning("sleep " + marker).empty(); }));

  // A quit could have cut the extraction and the copy short at any point.
  fs::create_directories(hairRoot() / ".engine-0F0E0D0C-0B0A-4908-8706-050403020100/partial");
  fs::create_directories(hairRoot() / ".windows-00112233-4455-4677-8899-AABBCCDDEEFF/drive_c");
  writeFile(hairRoot() / ".windows-notes", "not ours");
  ASSERT_TRUE(prepare());
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(hairRoot()))
    if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().filename());
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, std::vector<std::string>{".windows-notes"});
}

TEST_F(NormalHair, IncompleteRegularSetupCreatesNothing) {
  const QString incomplete = QStringLiteral("Complete the regular Kyv and Quest setup first.");
  struct Case {
    const char* name;
    std::function<DevelopmentConfiguration(NormalHair&)> arrange;
  };
  const std::vector<Case> cases = {
      {"an Apple renderer configuration",
       [](NormalHair& t) { return DevelopmentConfiguration::normalHair(t.performance); }},
      {"no Kyv.exe",
       [](NormalHair& t) {
         fs::remove(t.layout.game() / "Kyv.exe");
         return t.performance;
       }},
      {"no system.reg",
       [](NormalHair& t) {
         fs::remove(t.layout.prefix() / "system.reg");
         return t.performance;
       }},
      {"no session.json",
       [](NormalHair& t) {
         fs::remove(t.layout.pairing() / "session.json");
         return t.performance;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto prepared = prepare(c.arrange(*this));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(), incomplete);
    EXPECT_FALSE(fs::exists(hairRoot()));
    EXPECT_TRUE(progress.empty());
  }
}

TEST_F(NormalHair, LinksLeadingOutsideAreRefused) {
  placeRenderer();
  fs::create_directories(temp / "Elsewhere/drive_c");
  fs::create_directory_symlink(temp / "Elsewhere", hair.prefix());
  auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral("The normal-hair Windows folder must stay inside the launcher installation."));
  EXPECT_EQ(treeContents(temp / "Elsewhere"), (std::map<std::string, std::string>{{"drive_c/", ""}}));

  // The copy's drive C linked elsewhere: refused under both locks, which are then released.
  fs::remove(hair.prefix());
  fs::create_directories(hair.prefix());
  fs::create_directory_symlink(temp / "Elsewhere/drive_c", hair.prefix() / "drive_c");
  prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral("The copied Windows drive points outside Normal hair."));
  EXPECT_FALSE(fs::exists(calls()));
  EXPECT_TRUE(locksFree());
}

// A linked regular environment is judged before the preparation locks or copies it: no lock file
// is made where it leads, and no copy of the link becomes the Normal hair environment.
TEST_F(NormalHair, ALinkedRegularWindowsFolderIsRefusedBeforeItIsLockedOrCopied) {
  placeRenderer();
  fs::rename(layout.prefix(), temp / "Elsewhere");
  fs::create_directory_symlink(temp / "Elsewhere", layout.prefix());
  const auto before = treeContents(temp / "Elsewhere");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(),
            QStringLiteral(
                "A managed folder points outside this installation. Nothing was changed there: Windows"));
  EXPECT_EQ(treeContents(temp / "Elsewhere"), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(hair.prefix())));
}

// Two launchers preparing at once: while the first is in the middle of its copy, the second is
// refused for the installation's lock and removes nothing of the first's work, which then ends.
TEST_F(NormalHair, ASecondPreparationWhileOneRunsIsRefusedAndLeavesItsWork) {
  placeRenderer();
  testing::HeldCopy copy(temp / "held");
  const platform::ToolOverride cp(platform::Tool::Cp, copy.program());
  std::optional<Result<void>> first;
  std::thread running(
      [&] { first = NormalHairPreparation::prepareFiles(performance, [](const QString&) {}); });
  // On every way out the first copy goes on and its preparation is waited for.
  const std::shared_ptr<void> joined(nullptr, [&](void*) {
    copy.release();
    if (running.joinable()) running.join();
  });
  ASSERT_TRUE(copy.started());
  const auto during = treeContents(hairRoot());
  const auto second = prepare();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description(),
            QStringLiteral("Stop VR or wait for the other setup window before changing this installation."));
  EXPECT_EQ(treeContents(hairRoot()), during);

  copy.release();
  running.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first) << first->error().description().toStdString();
  EXPECT_EQ(readFile(hair.prefix() / ".apple-engine-3-initialized"), "Game-Porting-Toolkit-3.0-3");
  EXPECT_TRUE(locksFree());
  EXPECT_TRUE(LockFile::acquire(layout.root() / "setup.lock"));
}

TEST_F(NormalHair, SessionsHoldingAnEnvironmentStopIt) {
  placeRenderer();
  {
    auto session = LockFile::acquire(layout.prefix() / ".kyv-session.lock");
    ASSERT_TRUE(session);
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(),
              QStringLiteral("Stop VR in the regular launcher before preparing Normal hair."));
    EXPECT_FALSE(fs::exists(hair.prefix())) << "nothing is copied";
  }
  fs::create_directories(hair.prefix());
  auto hairSession = LockFile::acquire(hair.prefix() / ".kyv-session.lock");
  ASSERT_TRUE(hairSession);
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().description(), QStringLiteral("Stop Normal hair VR before preparing it again."));
  EXPECT_TRUE(LockFile::acquire(layout.prefix() / ".kyv-session.lock")) << "the regular lock is released";
}

TEST_F(NormalHair, MissingRuntimeFileReleasesBothLocks) {
  placeRenderer();
  fs::remove(resources / "Engine/kyv_openxr.json");
  const auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().description().contains(QStringLiteral("kyv_openxr.json")))
      << prepared.error().description().toStdString();
  EXPECT_TRUE(fs::exists(hair.prefix() / ".apple-engine-3-initialized")) << "the marker stays";
  EXPECT_TRUE(locksFree());
}

// The renderer from the pinned archive: answers that are not the file, and a file that is not the
// pinned one, stop before any environment's lock is taken and leave nothing unpacked.
TEST_F(NormalHair, RendererDownloadsThatFailLockNoEnvironment) {
  HttpsTestServer server;
  ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  ServedPins pins{server};
  const std::string archive = readFile(KYV_RENDERER_ARCHIVE);
  server.setRules(R"({"/missing.tar.xz": {"status": 404}})");
  const struct {
    const char* name;
    std::function<void()> serve;
    QString text;
  } cases[] = {
      {"404", [&] { pins.pin(Pin::appleRenderer, archive, "missing.tar.xz"); },
       QStringLiteral("Apple renderer download failed. Retry Normal hair setup.")},
      {"wrong digest",
       [&] {
         std::string damaged = archive;
         damaged[damaged.size() / 2] ^= 0x5A;
         writeFile(server.files() / "damaged.tar.xz", damaged);
         pins.pin(Pin::appleRenderer, archive, "damaged.tar.xz");
       },
       QStringLiteral("Apple renderer checksum did not match. No files were installed.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().description(), c.text);
    EXPECT_EQ(progress,
              std::vector<QString>{QStringLiteral("Downloading verified Apple renderer (240 MB)\u2026")});
    EXPECT_FALSE(fs::exists(layout.prefix() / ".kyv-session.lock")) << "no environment's lock was taken";
    EXPECT_TRUE(LockFile::acquire(layout.root() / "setup.lock")) << "the installation's is given back";
    EXPECT_FALSE(fs::exists(hairRoot() / "AppleEngine"));
    EXPECT_EQ(testing::modeOf(hairRoot()), "700");
    for (const auto& entry : fs::directory_iterator(hairRoot()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".engine-")) << entry.path();
  }
}

}  // namespace
}  // namespace kyv::launcher
