#include "read_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "kyv/test_support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// What a caller needs to tell apart: the bytes, a file that is not there, and one that is there
// but cannot be read.
TEST(ReadFile, BytesOrTheReason) {
  const kyv::test::TempFolder temp("read-file");
  const fs::path folder = temp.path();
  const std::string bytes = "one\0two\xff"s + std::string(200'000, 'x');
  std::ofstream(folder / "file", std::ios::binary) << bytes;
  std::ofstream(folder / "empty");
  fs::create_directory(folder / "folder");

  EXPECT_EQ(orvo::read_file(folder / "file"), bytes);
  EXPECT_EQ(orvo::read_file(folder / "empty"), "");
  EXPECT_EQ(orvo::read_file(folder / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(orvo::read_file(folder / "folder").error(), std::errc::is_a_directory);
}

}  // namespace
