#include "atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("atomic-write-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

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
  const auto file = dir.path / "ready.json";
  ASSERT_FALSE(orvo::write_file_atomically(file, "first, and longer"));
  ASSERT_FALSE(orvo::write_file_atomically(file, "second"));
  EXPECT_EQ(read_all(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir.path), 1u);
}

TEST(AtomicWrite, FailureKeepsThePreviousFile) {
  TempFolder dir;
  const auto file = dir.path / "settings.json";
  ASSERT_FALSE(orvo::write_file_atomically(file, "kept"));
  // A folder in the place of the target makes the rename fail after the data is written.
  const auto blocked = dir.path / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_TRUE(orvo::write_file_atomically(blocked, "lost"));
  EXPECT_EQ(read_all(file), "kept");
  EXPECT_EQ(entries(dir.path), 2u);
  EXPECT_TRUE(orvo::write_file_atomically(dir.path / "missing" / "x.json", "y"));
}
