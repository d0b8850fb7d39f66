// The managed uninstall over one installation fixture: what goes, what stays, and the cases that
// remove nothing at all.

#include <gtest/gtest.h>

#include "core/base/lock_file.hpp"
#include "core/base/platform.hpp"
#include "core/installation/managed_uninstaller.hpp"
#include "core/installation/setup_controller.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runTask;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

// Two leftover suffixes, one upper-case and one lower-case: both kinds of name count as a UUID,
// since the "-backup-" and "-staging-" folders made with them are removed.
constexpr char kUuid[] = "0A1B2C3D-0000-4000-8000-000000000001";
constexpr char kLowerUuid[] = "0a1b2c3d-0000-4000-8000-000000000002";
// The message a complete uninstall ends with. It is also the message when the root holds nothing
// to remove, and when every item of the layout lies outside the root.
const QString kRemoved = QStringLiteral(
    "Kyv and launcher-managed Mac components were removed. Other Kyv and Whisky installations, Rosetta 2 "
    "and the Orvo app on your Quest 3 were kept.");

// An installation with every managed item, leftovers of interrupted operations, and what is not
// the launcher's to remove.
void makeInstallation(const fs::path& root) {
  // Each file's content is its own relative path, so a file that stays can be traced to where it
  // was made (the override test reads "Game/Kyv.exe" back).
  for (const char* file :
       {"Game/Kyv.exe", "Windows/system.reg", "Libraries/Wine/bin/wine",
        "Applications/Whisky.app/Contents/Info.plist", "Downloads/Whisky-3.7.0.dmg", "Quest/session.json",
        "Android/platform-tools/adb", "NormalHair/Windows/system.reg", ".runtime/runs/run-1/game.log"}) {
    writeFile(root / file, file);
  }
  // The record lists four steps, but the controller counts only those complete on disk (two, as
  // the first test asserts).
  writeFile(root / "installation.json", R"({"schema":1,"completed":["mac","whisky","windows","game"]})");
  // Leftovers of interrupted operations, named with a UUID suffix: all three are removed.
  writeFile(root / (std::string("Game-backup-") + kUuid) / "Kyv.exe", "old");
  writeFile(root / (std::string("Libraries-staging-") + kLowerUuid) / "x", "x");
  writeFile(root / (std::string("setup-command-") + kUuid + ".log"), "log");
  // Kept: not a UUID, the mount points, the usage queue, the rest of .runtime, anything else.
  writeFile(root / "setup-command-old.log", "kept");
  writeFile(root / "Game-backup-latest/Kyv.exe", "kept");
  writeFile(root / (std::string("Mount-") + kUuid) / ".keep", "kept");
  writeFile(root / "UsageQueue/event.json", "kept");
  writeFile(root / ".runtime/settings", "kept");
  writeFile(root / "notes.txt", "kept");
}

// The fixture's entries that stay after a complete uninstall, with the fresh record.
std::map<std::string, std::string> remainder() {
  // Folders appear with a trailing "/" and empty content. Applications/ and .runtime/ stay as
  // parents of removed entries. The uninstall itself makes setup.lock and rewrites the record with
  // an empty "completed" list.
  return {
      {"Applications/", ""},
      {"Game-backup-latest/", ""},
      {"Game-backup-latest/Kyv.exe", "kept"},
      {std::string("Mount-") + kUuid + "/", ""},
      {std::string("Mount-") + kUuid + "/.keep", "kept"},
      {".runtime/", ""},
      {".runtime/settings", "kept"},
      {"UsageQueue/", ""},
      {"UsageQueue/event.json", "kept"},
      {"installation.json", R"({"schema":1,"completed":[]})"},
      {"notes.txt", "kept"},
      {"setup-command-old.log", "kept"},
      {"setup.lock", ""},
  };
}

// Every test's root lies at Home/Library/Root in its own temporary folder, with the home folder
// overridden to that folder's Home. The override is declared after the folder, so it is built once
// the folder exists and goes before it.
class Uninstall : public ::testing::Test {
 protected:
  fs::path root() const { return temp / "Home/Library/Root"; }
  TempFolder temp;
  platform::HomeFolderOverride home{temp / "Home"};
};

TEST_F(Uninstall, RemovesWhatTheLauncherManagesAndKeepsTheRest) {
  makeInstallation(root());
  SetupController setup{InstallationLayout(root())};
  ASSERT_EQ(setup.completed().size(), 2u);  // mac and game: the rest is not complete on disk
  // The journal of an interrupted switch (written now: the start-up would recover it).
  writeFile(root() / "game-switch.json", "{}");
  // Each progressChanged records the progress and message as they stand at that moment, so the
  // order and count of steps can be checked.
  std::vector<std::pair<double, QString>> steps;
  QObject::connect(&setup, &SetupController::progressChanged,
                   [&] { steps.emplace_back(setup.progress(), setup.message()); });
  runTask(setup.uninstallManagedInstallation());

  // Comparing the whole tree proves both that every managed item and leftover went and that
  // nothing else was touched.
  EXPECT_EQ(treeContents(root()), remainder());
  EXPECT_EQ(setup.message(), kRemoved);
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_TRUE(setup.recordValid());
  EXPECT_FALSE(setup.busy());
  EXPECT_FALSE(setup.activeStep());
  EXPECT_EQ(setup.statusStep(), InstallationStep::game);
  // Eleven fixed items (ten present) and three leftovers, one at a time in the table's order.
  ASSERT_EQ(steps.size(), 14u);
  // Progress is the step's number over the total: the first step is 1/14. steps[8] is the ninth
  // step, 9/14 ≈ 0.643, and the last step reaches exactly 1.0.
  EXPECT_EQ(steps.front(), std::make_pair(1.0 / 14, QStringLiteral("Removing Game (1/14)\u2026")));
  EXPECT_EQ(steps[8], std::make_pair(9.0 / 14, QStringLiteral("Removing runs (9/14)\u2026")));
  EXPECT_EQ(steps[10], std::make_pair(11.0 / 14, QStringLiteral("Removing game-switch.json (11/14)\u2026")));
  EXPECT_EQ(steps.back().first, 1.0);
}

// Every case must be refused by ManagedUninstaller::targets with its own message, and the
// uninstall must then end with that same message. Nothing may change anywhere in the case's
// folder, including the "precious" file outside the root.
TEST_F(Uninstall, AnythingThatCouldLeadOutsideRemovesNothing) {
  struct Case {
    const char* name;
    // Changes the installation made by makeInstallation; returns the layout to uninstall.
    std::function<InstallationLayout(const fs::path& root, const fs::path& outside)> arrange;
    QString refusal;
  };
  const std::vector<Case> cases = {
      {"linked root",
       [](const fs::path& root, const fs::path&) {
         // The root itself becomes a link to its real folder.
         fs::rename(root, root.parent_path() / "Real");
         fs::create_symlink(root.parent_path() / "Real", root);
         return InstallationLayout(root);
       },
       QStringLiteral("The installation folder is linked. Uninstall was stopped to protect other files.")},
      {"root at home",
       [](const fs::path&, const fs::path&) { return InstallationLayout(platform::homeFolder()); },
       QStringLiteral("Invalid installation folder. Nothing was removed.")},
      {"root at home through a dot-dot",
       [](const fs::path& root, const fs::path&) { return InstallationLayout(root / "../.."); },
       QStringLiteral("Invalid installation folder. Nothing was removed.")},
      {"linked Game inside the root",
       [](const fs::path& root, const fs::path&) {
         // A link whose target is still inside the root is refused too: the managed folder itself
         // must not be a link.
         fs::rename(root / "Game", root / "RealGame");
         fs::create_symlink(root / "RealGame", root / "Game");
         return InstallationLayout(root);
       },
       QStringLiteral("A managed folder points outside this installation. Nothing was removed: Game")},
      {"linked leftover",
       [](const fs::path& root, const fs::path& outside) {
         // A name that matches the leftover rule but is a link leading outside; the refusal names
         // the entry.
         fs::create_symlink(outside, root / (std::string("Game-staging-") + kUuid));
         return InstallationLayout(root);
       },
       QStringLiteral(
           "A managed folder points outside this installation. Nothing was removed: Game-staging-") +
           QLatin1String(kUuid)},
      {"Windows leading outside",
       [](const fs::path& root, const fs::path& outside) {
         fs::remove_all(root / "Windows");
         fs::create_symlink(outside, root / "Windows");
         return InstallationLayout(root);
       },
       QStringLiteral("A managed folder points outside this installation. Nothing was removed: Windows")},
      {"Downloads leading outside",
       [](const fs::path& root, const fs::path& outside) {
         fs::remove_all(root / "Downloads");
         fs::create_symlink(outside, root / "Downloads");
         return InstallationLayout(root);
       },
       QStringLiteral("A managed folder points outside this installation. Nothing was removed: Downloads")},
  };
  // Each case gets a fresh folder and home override, so one case's links and renames cannot leak
  // into the next.
  for (const auto& c : cases) {
    TempFolder folder;
    // With this override in force, the home folder the "root at home" cases build on is this
    // case's Home.
    platform::HomeFolderOverride caseHome(folder / "Home");
    const fs::path root = folder / "Home/Library/Root";
    const fs::path outside = folder / "Outside";
    makeInstallation(root);
    // The target of the outside links, so a removal that followed a link would show up as a
    // missing file.
    writeFile(outside / "precious", "precious");
    const InstallationLayout layout = c.arrange(root, outside);
    // Judged before anything is locked: not even a lock file is made, in the root or through a link.
    const auto before = treeContents(folder.path());

    SetupController setup(layout);
    // The targets are checked on their own before the controller runs, so a refusal is seen in
    // both places.
    const auto targets = ManagedUninstaller::targets(layout);
    ASSERT_FALSE(targets) << c.name;
    EXPECT_EQ(targets.error().description(), c.refusal) << c.name;
    runTask(setup.uninstallManagedInstallation());
    EXPECT_EQ(setup.message(), c.refusal) << c.name;
    EXPECT_FALSE(setup.busy()) << c.name;
    EXPECT_EQ(treeContents(folder.path()), before) << c.name;
  }
}

// Items overridden to paths outside the root belong to someone else: only entries under the root
// may become targets. The root's own Game, Windows and Quest stay too, because they are not the
// layout's.
TEST_F(Uninstall, OverridesOutsideTheRootStay) {
  makeInstallation(root());
  const fs::path elsewhere = temp / "Elsewhere";
  for (const char* folder :
       {"Game/Kyv.exe", "Windows/system.reg", "Quest/session.json", "Whisky.app/Info.plist"})
    writeFile(elsewhere / folder, "theirs");
  // Nothing is written under elsewhere/wine, so it does not appear in the snapshot.
  const InstallationLayout layout(root(), {.game = elsewhere / "Game",
                                           .prefix = elsewhere / "Windows",
                                           .wine = elsewhere / "wine",
                                           .pairing = elsewhere / "Quest",
                                           .whisky = elsewhere / "Whisky.app"});
  const auto before = treeContents(elsewhere);
  const auto targets = ManagedUninstaller::targets(layout);
  ASSERT_TRUE(targets) << targets.error().description().toStdString();
  // A prefix match on the path strings: each target must start with the root.
  for (const fs::path& target : *targets) EXPECT_TRUE(target.string().starts_with(root().string())) << target;

  SetupController setup(layout);
  runTask(setup.uninstallManagedInstallation());
  EXPECT_EQ(setup.message(), kRemoved);
  // The prefix override got its session lock file, nothing else changed there.
  auto after = treeContents(elsewhere);
  // An erase count of 1 proves the session lock file was made there. Removing it leaves the rest
  // to match the snapshot.
  EXPECT_EQ(after.erase("Windows/.kyv-session.lock"), 1u);
  EXPECT_EQ(after, before);
  // The root's own Game, Windows and Quest are not the layout's: they stay too.
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "Game/Kyv.exe");
  EXPECT_FALSE(fs::exists(root() / "Libraries"));
}

// The same refusal is expected whether the held lock is the main Windows prefix's or the
// NormalHair environment's.
TEST_F(Uninstall, SessionLockHeldElsewhereStopsIt) {
  for (const char* environment : {"Windows", "NormalHair/Windows"}) {
    TempFolder folder;
    const fs::path root = folder / "Root";
    makeInstallation(root);
    // The test holds the lock for the whole attempt. Acquiring it creates the lock file, which is
    // then left out of the snapshot.
    auto session = LockFile::acquire(root / environment / ".kyv-session.lock");
    ASSERT_TRUE(session);
    auto before = treeContents(root);
    before.erase(std::string(environment) + "/.kyv-session.lock");
    SetupController setup{InstallationLayout(root)};
    runTask(setup.uninstallManagedInstallation());
    EXPECT_EQ(setup.message(),
              QStringLiteral("Stop VR or wait for the other setup window before changing this installation."))
        << environment;
    EXPECT_FALSE(setup.busy());
    auto after = treeContents(root);
    // Lock files the attempt may have made are dropped before comparing, so only real content
    // counts.
    for (const char* lock :
         {"setup.lock", "Windows/.kyv-session.lock", "NormalHair/Windows/.kyv-session.lock"})
      after.erase(lock);
    EXPECT_EQ(after, before) << environment;
  }
}

// An empty root still gets a fresh record with an empty "completed" list, and the success message.
TEST_F(Uninstall, NothingToRemoveStillResetsTheRecord) {
  fs::create_directories(root());
  SetupController setup{InstallationLayout(root())};
  runTask(setup.uninstallManagedInstallation());
  EXPECT_EQ(setup.message(), kRemoved);
  // The lock made the Windows folder, which is then removed as an empty environment.
  EXPECT_EQ(treeContents(root()),
            (std::map<std::string, std::string>{{"installation.json", R"({"schema":1,"completed":[]})"},
                                                {"setup.lock", ""}}));
}

TEST_F(Uninstall, FailedRemovalKeepsTheRestAndRecordsTheFailure) {
  makeInstallation(root());
  // A file inside Libraries that nobody, root included, may remove.
  const fs::path immutable = writeFile(root() / "Libraries/locked", "x");
  // chattr needs the right privilege and a filesystem with the immutable flag. A nonzero exit
  // skips the test instead of failing it.
  if (testing::runProgram({"chattr", "+i", immutable.string()}) != 0)
    GTEST_SKIP() << "no immutable files here";
  SetupController setup{InstallationLayout(root())};
  runTask(setup.uninstallManagedInstallation());
  // The flag is cleared again so that the temporary folder can be removed at the end.
  testing::runProgram({"chattr", "-i", immutable.string()});
  // Game and Windows were removed before the failure in Libraries. Downloads is left in place
  // after it.
  EXPECT_FALSE(fs::exists(root() / "Game"));
  EXPECT_FALSE(fs::exists(root() / "Windows"));
  EXPECT_TRUE(fs::exists(root() / "Downloads"));
  EXPECT_TRUE(setup.message().startsWith(QStringLiteral("Could not remove ")))
      << setup.message().toStdString();
  EXPECT_TRUE(setup.completed().empty());
  // The failure is stored in the record with the exact message shown and the step it is charged to
  // ("game"), while "completed" is still emptied.
  EXPECT_EQ(readFile(root() / "installation.json"), R"({"schema":1,"completed":[],"failure":")" +
                                                        setup.message().toStdString() +
                                                        R"(","failureStep":"game"})");
}

}  // namespace
}  // namespace kyv::launcher
