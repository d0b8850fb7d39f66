#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "kyv/bridge_file.hpp"
#include "temp_dir.hpp"

namespace kyv::bridge {
namespace {

using testing::TempDir;

// The first `limit` bytes of the file (it may be a 100 MB bridge).
std::string contents(const std::string& path, std::size_t limit = 64) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

TEST(BridgeFile, CreateMakesAPrivateFileOfTheExactSize) {
  TempDir dir;
  const auto path = dir.file("bridge.bin");
  ::umask(0);  // a loose umask must not widen the mode
  auto file = BridgeFile::create(path);
  ::umask(022);
  ASSERT_TRUE(file.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(kFileSize));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(path, 8), std::string("\x31\x56\x59\x4b\x02\x00\x00\x00", 8));

  // Every block is there: a first store into the file cannot fault for want of space.
  EXPECT_GE(static_cast<std::size_t>(info.st_blocks) * 512, kFileSize);

  auto reader = BridgeFile::open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->bridge().viewFov[1][1], 0.85f);
}

// Where the file system cannot give the whole file, creation fails at reserving it, says why, and
// leaves no file behind. Each case runs in a child process: the limit and the mount stay there.
TEST(BridgeFile, CreateWithoutRoomForTheWholeFileFailsAndLeavesNothing) {
  enum Outcome { kAsExpected, kSetupFailed, kCreated, kWrongStage, kWrongError, kFileLeft };
  struct Case {
    const char* name;
    std::function<bool(const std::string& folder)> limit;  // in the child; false: cannot set it up
    int error;
  };
  const Case cases[] = {
      {"file-size limit",
       [](const std::string&) {
         // Under the limit the kernel would also send SIGXFSZ; a creator that wants the error
         // ignores it.
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{1 << 20, 1 << 20};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       EFBIG},
      {"nearly full file system",
       [](const std::string& folder) {
         return ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m") == 0;
       },
       ENOSPC},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.limit(folder)) ::_exit(kSetupFailed);
      const std::string path = folder + "bridge.bin";
      auto file = BridgeFile::create(path);
      if (file) ::_exit(kCreated);
      if (file.error().stage != CreateStage::kReserve) ::_exit(kWrongStage);
      if (file.error().error.value() != c.error) ::_exit(kWrongError);
      struct stat info {};
      ::_exit(::lstat(path.c_str(), &info) == 0 ? kFileLeft : kAsExpected);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kSetupFailed && ::geteuid() != 0) GTEST_SKIP() << c.name << " needs root";
    EXPECT_EQ(WEXITSTATUS(status), kAsExpected) << c.name;
  }
}

TEST(BridgeFile, CreateRefusesExistingNamesAndLeavesThemAlone) {
  TempDir dir;
  const auto target = dir.file("target");
  std::ofstream(target) << "keep me";
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);

  for (const char* name : {"target", "link", "dangling"}) {
    auto file = BridgeFile::create(dir.file(name));
    ASSERT_FALSE(file.has_value()) << name;
    EXPECT_EQ(file.error().stage, CreateStage::kOpen);
    EXPECT_EQ(file.error().error, std::errc::file_exists) << name;
  }
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling")));
}

TEST(BridgeFile, OpenRefusesWhatIsNotABridge) {
  TempDir dir;
  EXPECT_EQ(BridgeFile::open(dir.file("absent")).error(), OpenFailure::kMissing);

  const auto short_file = dir.file("short");
  std::ofstream{short_file}.close();
  std::filesystem::resize_file(short_file, kFileSize - 1);
  EXPECT_EQ(BridgeFile::open(short_file).error(), OpenFailure::kWrongSize);

  const auto path = dir.file("bridge.bin");
  {
    auto file = BridgeFile::create(path);
    ASSERT_TRUE(file.has_value());
    file->bridge().version = 1;
  }
  EXPECT_EQ(BridgeFile::open(path).error(), OpenFailure::kBadHeader);
}

TEST(BridgeFile, RemovalMarksStoppedForReadersThatStillMapIt) {
  TempDir dir;
  const auto path = dir.file("bridge.bin");
  auto creator = BridgeFile::create(path);
  ASSERT_TRUE(creator.has_value());
  auto reader = BridgeFile::open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->bridge().stopped, 0u);

  creator->mark_stopped_and_remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(atomic(reader->bridge().stopped).load(), 1u);
}

// Run A's file is removed by hand and run B creates its own at the same path: A's end must not
// take B's bridge away while B runs on it.
TEST(BridgeFile, RemovalTakesOnlyTheFileItCreated) {
  TempDir dir;
  const auto path = dir.file("bridge.bin");
  auto first = BridgeFile::create(path);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto second = BridgeFile::create(path);
  ASSERT_TRUE(second.has_value());

  first->mark_stopped_and_remove();
  ASSERT_TRUE(std::filesystem::exists(path));
  auto reader = BridgeFile::open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(atomic(reader->bridge().stopped).load(), 0u) << "the reader sees the second run's bridge";

  second->mark_stopped_and_remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(atomic(reader->bridge().stopped).load(), 1u);
}

}  // namespace
}  // namespace kyv::bridge
