// The shared file helpers: containment of paths, link tests, private folders and the lock file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/base/files.hpp"
#include "core/base/lock_file.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::runProgram;
using testing::TempFolder;
using testing::writeFile;

// Tests the shared file helpers on real folders, symbolic links, hard links and a FIFO built in a
// TempFolder. staysInside and resolveExisting judge a path after resolving links in the part of it
// that exists. guardManagedPath goes further: it refuses any link below the root and any file with
// a second name, and names the offending part by its path below the root, or in full when that
// part lies outside the root. openOwnFileInPlace writes only into the launcher's own single-named
// regular file. The remaining tests cover link-aware attribute checks, private folder creation,
// the size limit of readWholeFile, and LockFile's exclusivity and behaviour across child
// processes.
TEST(PathGuard, JudgesThePathWithLinksResolvedInItsExistingPart) {
  TempFolder temp;
  const fs::path prefix = temp / "prefix";
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(temp / "prefix-other");
  fs::create_directories(temp / "outside");
  // drive_c/linked leads to outside, so anything written below it resolves out of the prefix even
  // though its written path stays inside.
  fs::create_symlink(temp / "outside", prefix / "drive_c/linked");
  // alias points at drive_c, so alias/.. resolves to prefix rather than to temp; the check after
  // the loop relies on this.
  fs::create_symlink(prefix / "drive_c", temp / "alias");

  struct Case {
    const char* name;
    fs::path path;
    bool inside;
  };
  // The folder itself counts as outside, so only paths strictly below the prefix are inside. The
  // prefix-other case shows that whole components are compared, not string prefixes, and the
  // dot-dot cases show that .. is resolved rather than matched as text, even below a missing
  // folder.
  const Case cases[] = {
      {"existing folder inside", prefix / "drive_c", true},
      {"missing tail inside", prefix / "drive_c/windows/system32", true},
      {"the folder itself", prefix, false},
      {"link inside leading out", prefix / "drive_c/linked/system32", false},
      {"sibling whose name begins alike", temp / "prefix-other/file", false},
      {"dot-dot out of the folder", prefix / "drive_c/../../outside", false},
      {"missing dot-dot out", prefix / "missing/../../outside/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(staysInside(c.path, prefix), c.inside);
  }
  // The enclosing folder is resolved too.
  EXPECT_TRUE(staysInside(prefix / "drive_c/x", temp / "alias/.."));
  // The existing part drive_c/linked resolves to temp/outside, and the missing tail new/file is
  // appended to it unchanged.
  EXPECT_EQ(resolveExisting(prefix / "drive_c/linked/new/file"), temp / "outside/new/file");
}

TEST(PathGuard, RefusesEveryLinkBelowTheRootAndAFileWithASecondName) {
  TempFolder temp;
  const fs::path root = temp / "Root";
  writeFile(root / "Game/prefs.json", "{}");
  writeFile(root / "Windows/drive_c/kyv_openxr.dll", "runtime");
  writeFile(temp / "Outside/prefs.json", "{}");
  // Quest is a link leading out of the root, while linked-inside is a link whose target stays
  // inside the root; both must be refused.
  fs::create_directory_symlink(temp / "Outside", root / "Quest");
  fs::create_directory_symlink(root / "Windows/drive_c", root / "Windows/linked-inside");
  fs::create_symlink(temp / "Outside/prefs.json", root / "Game/linked.json");
  // The hard link gives the outside file a second name inside the root with no link anywhere in
  // its path, so this refusal cannot rest on the path's links.
  fs::create_hard_link(temp / "Outside/prefs.json", root / "Game/second-name.json");
  // The root reached through a link of the system's own (as /tmp is on macOS) is the caller's.
  fs::create_directory_symlink(root, temp / "RootAlias");
  const QString linked =
      QStringLiteral("A managed folder points outside this installation. Nothing was changed there: ");
  const QString secondName =
      QStringLiteral("A managed file is also linked from another folder. Nothing was changed there: ");

  struct Case {
    const char* name;
    fs::path path;
    fs::path root;
    QString refusal;  // empty: accepted
  };
  // Accepted paths include a missing tail and a file used as a folder. A refusal names the first
  // linked part relative to the root, so everything below Quest is reported as Quest, while a path
  // that lands outside the root is named in full.
  const Case cases[] = {
      {"existing folders", root / "Windows/drive_c", root, {}},
      {"a file with one name", root / "Game/prefs.json", root, {}},
      {"a missing tail", root / "Windows/drive_c/windows/system32", root, {}},
      {"the root itself", root, root, {}},
      {"a root given with a trailing separator", root / "Game", root.string() + "/", {}},
      {"the root behind a link", temp / "RootAlias/Game", temp / "RootAlias", {}},
      {"a file where a folder should be", root / "Game/prefs.json/x", root, {}},
      {"a linked managed folder", root / "Quest", root, linked + "Quest"},
      {"below a linked managed folder", root / "Quest/USB/session.json", root, linked + "Quest"},
      {"a link that stays inside", root / "Windows/linked-inside/x", root, linked + "Windows/linked-inside"},
      {"a linked file", root / "Game/linked.json", root, linked + "Game/linked.json"},
      {"a hard-linked file", root / "Game/second-name.json", root, secondName + "Game/second-name.json"},
      {"dot-dot out of the root", root / "Game/../../Outside", root,
       linked + (temp / "Outside").string().c_str()},
      {"a sibling whose name begins alike", temp / "Root-other/x", root,
       linked + (temp / "Root-other/x").string().c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guarded = guardManagedPath(c.path, c.root);
    // An accepted path maps to an empty string, so a single comparison covers both outcomes.
    EXPECT_EQ(guarded ? QString() : guarded.error().description(), c.refusal);
  }
}

TEST(PathGuard, WritesInPlaceOnlyIntoTheLaunchersOwnFile) {
  TempFolder temp;
  writeFile(temp / "elsewhere.log", "theirs");
  fs::create_symlink(temp / "elsewhere.log", temp / "linked.log");
  fs::create_hard_link(temp / "elsewhere.log", temp / "second-name.log");
  // A link to a file with one name: only the link itself gives it away.
  writeFile(temp / "alone.log", "theirs alone");
  fs::create_symlink(temp / "alone.log", temp / "linked-alone.log");
  // A FIFO is not a regular file. The flags below carry O_NONBLOCK, so if it were opened for
  // writing with no reader, the open would fail at once instead of hanging the test.
  ASSERT_EQ(::mkfifo((temp / "fifo.log").c_str(), 0600), 0);
  writeFile(temp / "own.log", "old");

  // Every refused target is opened with O_TRUNC, so the readFile checks below prove that each
  // refusal came before any truncation.
  for (const char* name : {"linked.log", "second-name.log", "linked-alone.log", "fifo.log"}) {
    SCOPED_TRACE(name);
    const auto opened = openOwnFileInPlace(temp / name, O_WRONLY | O_APPEND | O_TRUNC | O_NONBLOCK);
    EXPECT_FALSE(opened);
  }
  EXPECT_EQ(testing::readFile(temp / "elsewhere.log"), "theirs") << "nothing cut or written";
  EXPECT_EQ(testing::readFile(temp / "alone.log"), "theirs alone") << "nothing cut or written";

  // The launcher's own single-named regular file is opened and truncated, which leaves it empty.
  const auto own = openOwnFileInPlace(temp / "own.log", O_WRONLY | O_TRUNC);
  ASSERT_TRUE(own) << own.error().description().toStdString();
  ::close(*own);
  EXPECT_EQ(testing::readFile(temp / "own.log"), "");
  // With O_CREAT a missing file is created, and the test expects it to get mode 600.
  const auto made = openOwnFileInPlace(temp / "new.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(made);
  ::close(*made);
  EXPECT_EQ(modeOf(temp / "new.log"), "600");

  // Another user's file: only root can make one here.
  writeFile(temp / "theirs.log", "theirs");
  // When chown fails, this block is skipped and the ownership refusal goes untested.
  if (::chown((temp / "theirs.log").c_str(), 65534, 65534) == 0) {
    const auto foreign = openOwnFileInPlace(temp / "theirs.log", O_WRONLY | O_TRUNC);
    ASSERT_FALSE(foreign);
    // The refusal names the file as theirs.log, not by its full path.
    EXPECT_EQ(
        foreign.error().description(),
        QStringLiteral("A managed file is not the launcher's own. Nothing was written to it: theirs.log"));
    EXPECT_EQ(testing::readFile(temp / "theirs.log"), "theirs");
  }
}

TEST(FileTests, RegularFileNotLink) {
  TempFolder temp;
  writeFile(temp / "file", "x");
  fs::create_symlink(temp / "file", temp / "link");
  // dangling leads to a missing target: it is not a regular file and fileExists reports false for
  // it, while a link to a real file counts as existing.
  fs::create_symlink(temp / "gone", temp / "dangling");
  fs::create_directory(temp / "folder");
  EXPECT_TRUE(isRegularFileNotLink(temp / "file"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "link"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "dangling"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "folder"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "missing"));
  // linkAttributes reports a missing path as a System error carrying no_such_file_or_directory.
  const auto missing = linkAttributes(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().kind(), LauncherError::Kind::System);
  EXPECT_TRUE(fileExists(temp / "link"));
  EXPECT_FALSE(fileExists(temp / "dangling"));
}

TEST(FileTests, CreatedFoldersArePrivateAndExistingOnesKeepTheirMode) {
  TempFolder temp;
  fs::create_directory(temp / "shared");
  fs::permissions(temp / "shared", fs::perms(0755));
  // shared already exists with 0755 and keeps that mode; only the two folders createFolders makes
  // get 0700.
  ASSERT_TRUE(createFolders(temp / "shared/a/b"));
  EXPECT_EQ(modeOf(temp / "shared"), "755");
  EXPECT_EQ(modeOf(temp / "shared/a"), "700");
  EXPECT_EQ(modeOf(temp / "shared/a/b"), "700");
  // A second call on folders that already exist succeeds.
  EXPECT_TRUE(createFolders(temp / "shared/a/b"));

  writeFile(temp / "plain", "x");
  // A regular file standing where a folder must go makes creation fail with a System error.
  const auto blocked = createFolders(temp / "plain/sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), LauncherError::Kind::System);
}

TEST(FileTests, ReadingStopsAtTheLimit) {
  TempFolder temp;
  writeFile(temp / "file", std::string(100, 'x'));
  // The limit is inclusive: a 100-byte file reads whole with limit 100, while limit 99 fails with
  // file_too_large.
  EXPECT_EQ(readWholeFile(temp / "file", 100).value(), std::string(100, 'x'));
  const auto tooLarge = readWholeFile(temp / "file", 99);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().code(), std::errc::file_too_large);
}

TEST(LockFile, IsExclusivePrivateAndNeverThroughALink) {
  TempFolder temp;
  const fs::path path = temp / ".kyv-session.lock";
  auto lock = LockFile::acquire(path);
  ASSERT_TRUE(lock);
  EXPECT_EQ(modeOf(path), "600");
  // A second acquire from the same process is refused with operation_would_block while the first
  // lock is held, so the lock conflicts even within one process.
  const auto second = LockFile::acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::operation_would_block);
  // flock -n exits 1 while the lock is held and 0 once release has freed it, which checks the lock
  // from another process.
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 1);
  lock->release();
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 0);
  // After release the same path can be locked again; the lock returned here is discarded at once.
  EXPECT_TRUE(LockFile::acquire(path));

  writeFile(temp / "target", "");
  fs::create_symlink(temp / "target", temp / "linked.lock");
  const auto linked = LockFile::acquire(temp / "linked.lock");
  ASSERT_FALSE(linked);
  // A lock path that is a symbolic link is refused with too_many_symbolic_link_levels, so nothing
  // is locked through it.
  EXPECT_EQ(linked.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(LockFile, ChildProcessesDoNotKeepTheLock) {
  using namespace std::chrono_literals;
  TempFolder temp;
  const fs::path path = temp / "setup.lock";
  auto lock = LockFile::acquire(path);
  ASSERT_TRUE(lock);
  // A child started while the lock is held, as a wineserver would be, outlives the release.
  kyv::test::ChildProcess child({"sleep", "300"});
  ASSERT_TRUE(child.started());
  // The forked child holds every descriptor until its exec has closed the close-on-exec ones: it
  // runs sleep holding none of the lock file's, or it inherited one.
  const auto runsSleepWithoutTheLockFile = [&] {
    // The child's state is read from /proc, so this check needs Linux's process file system.
    const fs::path process = "/proc/" + std::to_string(child.pid());
    std::error_code error;
    // Until exec has replaced the forked image, the exe link does not name sleep, so the lambda
    // answers false and eventually tries again.
    if (fs::read_symlink(process / "exe", error).filename() != "sleep") return false;
    for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
      if (fs::read_symlink(entry.path(), error) == path) return false;
    }
    // Any failed read leaves error set and counts as not yet shown, so the check is retried.
    return !error;
  };
  // eventually repeats the check until it holds or 30 seconds pass.
  EXPECT_TRUE(kyv::test::eventually(runsSleepWithoutTheLockFile, 30s))
      << "the lock file's descriptor was inherited";
  lock->release();
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 0);
  // The child is still alive after the release, so the free lock that flock saw cannot be
  // explained by the child having exited.
  EXPECT_TRUE(child.running()) << "the child ended early: the lock was free without it";
}

}  // namespace
}  // namespace kyv::launcher
