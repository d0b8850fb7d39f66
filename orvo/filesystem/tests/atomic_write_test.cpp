/*
 * Tests the result, mode and leftovers of write_file_atomically, and the order of its durability
 * calls. The test program defines its own fsync and rename, which are found before the C
 * library's. Each forwards to the next definition through dlsym(RTLD_NEXT) and records a call only
 * while watched_calls points at a test's vector.
 */
#include "atomic_write.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyv/test_support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// The file-system calls that make a write durable, as the write makes them, while a test watches.
std::vector<std::string>* watched_calls = nullptr;

// Resolves a descriptor through its /proc/self/fd link, so a recorded fsync names the file or
// folder; an unreadable link gives an empty text.
std::string fd_target(int fd) {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

}  // namespace

// This test program's own fsync and rename stand in front of the C library's, to watch them.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  if (watched_calls != nullptr) watched_calls->push_back("fsync " + fd_target(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  if (watched_calls != nullptr) watched_calls->push_back(std::string("rename ") + to);
  return real(from, to);
}

namespace {

using kyv::test::TempFolder;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicWrite, ReplacesContentsWithModeAndLeavesNoTemporaryFile) {
  TempFolder dir;
  const auto file = dir.path() / "ready.json";
  ASSERT_FALSE(orvo::write_file_atomically(file, "first, and longer"));
  ASSERT_FALSE(orvo::write_file_atomically(file, "second"));
  EXPECT_EQ(read_all(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The default mode is owner read and write, 0600, which fchmod sets on the temporary file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, FailureKeepsThePreviousFile) {
  TempFolder dir;
  const auto file = dir.path() / "settings.json";
  ASSERT_FALSE(orvo::write_file_atomically(file, "kept"));
  // A folder in the place of the target makes the rename fail after the data is written.
  const auto blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inside");
  // Renaming a file over a non-empty folder fails, so the write reports an error and removes its
  // temporary file.
  EXPECT_TRUE(orvo::write_file_atomically(blocked, "lost"));
  EXPECT_EQ(read_all(file), "kept");
  // Two entries, settings.json and the blocked folder, show that no temporary file was left
  // behind.
  EXPECT_EQ(entries(dir.path()), 2u);
  // mkstemp cannot create the temporary file in a folder that does not exist.
  EXPECT_TRUE(orvo::write_file_atomically(dir.path() / "missing" / "x.json", "y"));
}

TEST(AtomicWrite, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  TempFolder dir;
  const auto file = dir.path() / "ready.json";
  std::vector<std::string> calls;
  watched_calls = &calls;
  const auto error = orvo::write_file_atomically(file, "durable");
  watched_calls = nullptr;
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(calls.size(), 3u);
  // The temporary file's random suffix is unknown, so only its prefix is compared.
  EXPECT_TRUE(calls[0].starts_with("fsync " + (dir.path() / ".ready.json.").string())) << calls[0];
  EXPECT_EQ(calls[1], "rename " + file.string());
  EXPECT_EQ(calls[2], "fsync " + dir.path().string()) << "the rename is on disk only once its folder is";
}
