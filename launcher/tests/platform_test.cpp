// The system programs of the platform table: each stand-in does what the macOS command does.

#include <gtest/gtest.h>

#include "core/base/platform.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runProgram;
using testing::TempFolder;
using testing::writeFile;

// The program comes first in argv and the command's arguments follow in order; the result is the
// program's exit status.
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
  // The link's relative target "data/level.bin" must reach the copy as a link, not as a second
  // copy of the file.
  ASSERT_EQ(run(platform::cloneCopy(temp / "Game", temp / "Copy")), 0);
  EXPECT_EQ(readFile(temp / "Copy/Kyv.exe"), "MZ");
  EXPECT_EQ(readFile(temp / "Copy/data/level.bin"), "level");
  EXPECT_TRUE(fs::is_symlink(temp / "Copy/level-link"));
}

TEST(PlatformTools, UnpackZipExtractsIntoTheFolder) {
  TempFolder temp;
  const fs::path archive = temp / "tools.zip";
  // Python's zipfile writes an archive with one entry, platform-tools/adb, which unpackZip must
  // place below the target folder.
  ASSERT_EQ(runProgram({"python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('platform-tools/adb', 'adb')\n",
                        archive.string()}),
            0);
  ASSERT_EQ(run(platform::unpackZip(archive, temp / "Android")), 0);
  EXPECT_EQ(readFile(temp / "Android/platform-tools/adb"), "adb");
}

// A sealed app as the Whisky image holds one: every file's digest in the seal.
fs::path sealedApp(const fs::path& folder) {
  const fs::path app = folder / "Sealed.app";
  writeFile(app / "Contents/Info.plist", "<plist/>");
  writeFile(app / "Contents/MacOS/Sealed", "#!/bin/sh\n");
  writeFile(app / "Contents/Resources/with space.txt", "text");
  // The seal lists the SHA-256 of every file in the app except CodeResources itself, by path
  // relative to the app and sorted. xargs -d '\n' splits on newlines only, so "with space.txt"
  // stays one argument.
  EXPECT_EQ(
      runProgram({"sh", "-c",
                  "cd '" + app.string() +
                      "' && mkdir -p Contents/_CodeSignature && find . -type f ! -name CodeResources | sed "
                      "'s|^./||' | sort | xargs -d '\\n' sha256sum > Contents/_CodeSignature/CodeResources"}),
      0);
  return app;
}

TEST(PlatformTools, CodesignStandInChecksTheSeal) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> change;
    bool valid;
  };
  // Each case seals a fresh app in its own folder, then changes it; only the unchanged app
  // verifies.
  const std::vector<Case> cases = {
      {"as sealed", [](const fs::path&) {}, true},
      {"a file changed",
       [](const fs::path& app) { writeFile(app / "Contents/MacOS/Sealed", "#!/bin/sh\nrm -rf ~\n"); }, false},
      {"a file removed", [](const fs::path& app) { fs::remove(app / "Contents/Resources/with space.txt"); },
       false},
      {"a file added", [](const fs::path& app) { writeFile(app / "Contents/MacOS/helper", ""); }, false},
      {"no seal", [](const fs::path& app) { fs::remove_all(app / "Contents/_CodeSignature"); }, false},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const fs::path app = sealedApp(temp.path());
    c.change(app);
    EXPECT_EQ(runProgram({platform::toolProgram(platform::Tool::Codesign).string(), "--verify", "--deep",
                          "--strict", app.string()}) == 0,
              c.valid)
        << c.name;
  }
}

TEST(PlatformTools, HdiutilStandInAttachesAnImageAndDetachesIt) {
  TempFolder temp;
  writeFile(temp / "content/Whisky.app/Contents/Info.plist", "plist");
  const fs::path image = temp / "image.dmg";
  // The image is a plain tar archive of the content folder.
  ASSERT_EQ(runProgram({"tar", "-cf", image.string(), "-C", (temp / "content").string(), "."}), 0);
  const std::string hdiutil = platform::toolProgram(platform::Tool::Hdiutil).string();
  const fs::path mount = temp / "Mount";
  // Attaching fails while the mount point folder does not exist yet.
  EXPECT_NE(runProgram(
                {hdiutil, "attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(), image.string()}),
            0)
      << "no mount point folder";
  fs::create_directories(mount);
  ASSERT_EQ(runProgram(
                {hdiutil, "attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(), image.string()}),
            0);
  EXPECT_EQ(readFile(mount / "Whisky.app/Contents/Info.plist"), "plist");
  ASSERT_EQ(runProgram({hdiutil, "detach", mount.string()}), 0);
  // Detaching leaves the mount point folder in place but empty.
  EXPECT_TRUE(fs::is_empty(mount));
  writeFile(temp / "broken.dmg", "not an image");
  // A file that is not an archive cannot be attached.
  EXPECT_NE(runProgram({hdiutil, "attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(),
                        (temp / "broken.dmg").string()}),
            0);
}

TEST(PlatformTools, ArchAndSoftwareupdateStandIns) {
  TempFolder temp;
  // runAsX86_64 wraps the program in a command whose own program is the Arch tool, with the real
  // program and its arguments after it.
  const auto check = platform::runAsX86_64("/usr/bin/touch", {(temp / "ran").string()});
  EXPECT_EQ(check.program, platform::toolProgram(platform::Tool::Arch));
  EXPECT_EQ(run(check), 0);
  EXPECT_TRUE(fs::exists(temp / "ran"));
  // A failing program's status comes back through arch.
  EXPECT_NE(run(platform::runAsX86_64("/usr/bin/false")), 0);
  // arch with no program to run fails.
  EXPECT_NE(runProgram({platform::toolProgram(platform::Tool::Arch).string()}), 0);

  const std::string update = platform::toolProgram(platform::Tool::Softwareupdate).string();
  EXPECT_EQ(runProgram({update, "--install-rosetta", "--agree-to-license"}), 0);
  EXPECT_NE(runProgram({update, "--install-rosetta"}), 0) << "the license is agreed to only when asked";
  EXPECT_EQ(platform::macosToolProgram(platform::Tool::Softwareupdate), "/usr/sbin/softwareupdate");
}

TEST(PlatformSystem, VersionAndFreeSpaceAreTheSystemsUnlessATestChoosesThem) {
  EXPECT_EQ(platform::systemVersion(), (platform::SystemVersion{15, 0, 0}));
  TempFolder temp;
  const auto capacity = platform::volumeCapacity(temp.path());
  ASSERT_TRUE(capacity);
  EXPECT_FALSE(capacity->importantUsage);
  ASSERT_TRUE(capacity->available);
  const auto free = platform::fileSystemFreeSize(temp.path());
  ASSERT_TRUE(free);
  // The file system's free size is at least the volume's available capacity.
  EXPECT_GE(*free, *capacity->available);
  // Both queries fail for a path that does not exist.
  EXPECT_FALSE(platform::volumeCapacity(temp / "missing"));
  EXPECT_FALSE(platform::fileSystemFreeSize(temp / "missing"));
  {
    platform::SystemVersionOverride version({14, 6, 1});
    // VolumeCapacity{1, 2} puts 1 in importantUsage, which the check below reads back; the second
    // function makes every free-size query answer 3.
    platform::VolumeSpaceOverride space({[](const fs::path&) -> Result<platform::VolumeCapacity> {
                                           return platform::VolumeCapacity{1, 2};
                                         },
                                         [](const fs::path&) -> std::optional<std::int64_t> { return 3; }});
    EXPECT_EQ(platform::systemVersion().major, 14);
    EXPECT_EQ(platform::volumeCapacity(temp.path())->importantUsage, 1);
    EXPECT_EQ(platform::fileSystemFreeSize(temp.path()), 3);
  }
  EXPECT_EQ(platform::systemVersion().major, 15);
}

TEST(PlatformTools, OverrideLastsAsLongAsItsObject) {
  const fs::path standard = platform::toolProgram(platform::Tool::Tar);
  {
    // The override swaps only Tar; Cp keeps its standard program, and the old Tar path comes back
    // when the object goes.
    platform::ToolOverride fake(platform::Tool::Tar, "/tmp/fake-tar");
    EXPECT_EQ(platform::toolProgram(platform::Tool::Tar), "/tmp/fake-tar");
    EXPECT_EQ(platform::toolProgram(platform::Tool::Cp), "/bin/cp");
  }
  EXPECT_EQ(platform::toolProgram(platform::Tool::Tar), standard);
  EXPECT_EQ(platform::macosToolProgram(platform::Tool::Ditto), "/usr/bin/ditto");
}

}  // namespace
}  // namespace kyv::launcher
