// The system programs of the platform table: each stand-in does what the macOS command does.

#include <gtest/gtest.h>

#include "core/platform.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runProgram;
using testing::TempFolder;
using testing::writeFile;

int run(const platform::ToolCommand& command) {
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
  return runProgram(argv);
}

TEST(PlatformTools, CloneCopyCopiesAFolderKeepingLinks) {
  TempFolder temp;
  writeFile(temp / "Game/Kyv.exe", "MZ");
  writeFile(temp / "Game/data/level.bin", "level");
  fs::create_symlink("data/level.bin", temp / "Game/level-link");
  ASSERT_EQ(run(platform::cloneCopy(temp / "Game", temp / "Copy")), 0);
  EXPECT_EQ(readFile(temp / "Copy/Kyv.exe"), "MZ");
  EXPECT_EQ(readFile(temp / "Copy/data/level.bin"), "level");
  EXPECT_TRUE(fs::is_symlink(temp / "Copy/level-link"));
}

TEST(PlatformTools, UnpackZipExtractsIntoTheFolder) {
  TempFolder temp;
  const fs::path archive = temp / "tools.zip";
  ASSERT_EQ(runProgram({"python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('platform-tools/adb', 'adb')\n",
                        archive.string()}),
            0);
  ASSERT_EQ(run(platform::unpackZip(archive, temp / "Android")), 0);
  EXPECT_EQ(readFile(temp / "Android/platform-tools/adb"), "adb");
}

TEST(PlatformTools, OverrideLastsAsLongAsItsObject) {
  const fs::path standard = platform::toolProgram(platform::Tool::Tar);
  {
    platform::ToolOverride fake(platform::Tool::Tar, "/tmp/fake-tar");
    EXPECT_EQ(platform::toolProgram(platform::Tool::Tar), "/tmp/fake-tar");
    EXPECT_EQ(platform::toolProgram(platform::Tool::Cp), "/bin/cp");
  }
  EXPECT_EQ(platform::toolProgram(platform::Tool::Tar), standard);
  EXPECT_EQ(platform::macosToolProgram(platform::Tool::Ditto), "/usr/bin/ditto");
}

}  // namespace
}  // namespace kyv::launcher
