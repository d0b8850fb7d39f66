// The shared file helpers: containment of paths, link tests, private folders and the lock file.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "core/lock_file.hpp"
#include "test_support.hpp"

extern char** environ;

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::runProgram;
using testing::TempFolder;
using testing::writeFile;

TEST(PathGuard, JudgesThePathWithLinksResolvedInItsExistingPart) {
  TempFolder temp;
  const fs::path prefix = temp / "prefix";
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(temp / "prefix-other");
  fs::create_directories(temp / "outside");
  fs::create_symlink(temp / "outside", prefix / "drive_c/linked");
  fs::create_symlink(prefix / "drive_c", temp / "alias");

  struct Case {
    const char* name;
    fs::path path;
    bool inside;
  };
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
  EXPECT_EQ(resolveExisting(prefix / "drive_c/linked/new/file"), temp / "outside/new/file");
}

TEST(FileTests, RegularFileNotLink) {
  TempFolder temp;
  writeFile(temp / "file", "x");
  fs::create_symlink(temp / "file", temp / "link");
  fs::create_symlink(temp / "gone", temp / "dangling");
  fs::create_directory(temp / "folder");
  EXPECT_TRUE(isRegularFileNotLink(temp / "file"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "link"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "dangling"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "folder"));
  EXPECT_FALSE(isRegularFileNotLink(temp / "missing"));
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
  ASSERT_TRUE(createFolders(temp / "shared/a/b"));
  EXPECT_EQ(modeOf(temp / "shared"), "755");
  EXPECT_EQ(modeOf(temp / "shared/a"), "700");
  EXPECT_EQ(modeOf(temp / "shared/a/b"), "700");
  EXPECT_TRUE(createFolders(temp / "shared/a/b"));

  writeFile(temp / "plain", "x");
  const auto blocked = createFolders(temp / "plain/sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), LauncherError::Kind::System);
}

TEST(FileTests, ReadingStopsAtTheLimit) {
  TempFolder temp;
  writeFile(temp / "file", std::string(100, 'x'));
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
  const auto second = LockFile::acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::operation_would_block);
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 1);
  lock->release();
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 0);
  EXPECT_TRUE(LockFile::acquire(path));

  writeFile(temp / "target", "");
  fs::create_symlink(temp / "target", temp / "linked.lock");
  const auto linked = LockFile::acquire(temp / "linked.lock");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(LockFile, ChildProcessesDoNotKeepTheLock) {
  using namespace std::chrono_literals;
  TempFolder temp;
  const fs::path path = temp / "setup.lock";
  auto lock = LockFile::acquire(path);
  ASSERT_TRUE(lock);
  // A child started while the lock is held, as a wineserver would be, outlives the release.
  pid_t child;
  char sleepProgram[] = "sleep";
  char seconds[] = "300";
  char* args[] = {sleepProgram, seconds, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ), 0);
  // The spawn returns once the child has begun its exec, which closes the close-on-exec
  // descriptors a little later: wait until the child holds none of the lock file's.
  const auto childHoldsTheLockFile = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
      if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
  };
  for (int i = 0; i < 1000 && childHoldsTheLockFile(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(childHoldsTheLockFile()) << "the lock file's descriptor was inherited";
  lock->release();
  EXPECT_EQ(runProgram({"flock", "-n", path.string(), "true"}), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kyv::launcher
