#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

  auto reader = BridgeFile::open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->bridge().viewFov[1][1], 0.85f);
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

}  // namespace
}  // namespace kyv::bridge
