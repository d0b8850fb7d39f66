// The OpenXR runtime DLL kept in step between the engine folder and the Windows environment.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::runProgram;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

// The sentence each link refusal below expects; it is compared with the error's description in
// full, so it has to match the launcher's wording exactly.
const QString kOutside =
    QStringLiteral("VR runtime files must stay inside the launcher's private installation.");

// Each instance owns a fresh temporary tree in which the engine copy holds "runtime 2" and the
// drive C copy holds "runtime 1", so by default a sync finds two differing copies.
struct Installation {
  Installation() : configuration(InstallationLayout(temp / "Root"), temp / "Resources") {
    writeFile(source(), "runtime 2");
    writeFile(target(), "runtime 1");
  }
  fs::path source() const { return configuration.engine() / "kyv_openxr.dll"; }
  fs::path target() const { return configuration.prefix() / "drive_c/kyv_openxr.dll"; }
  fs::path backups() const { return configuration.prefix() / "Runtime-backups"; }

  // The temporary folder is declared before the configuration so that it is constructed first; the
  // constructor's initializer already uses it to build the configuration's paths.
  TempFolder temp;
  DevelopmentConfiguration configuration;
};

// Lists a folder's entries without recursing into subfolders. The error code turns a missing
// folder into an empty list instead of an exception.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  return files;
}

TEST(RuntimeSync, ReplacesADifferingCopyAndKeepsTheOldOne) {
  Installation installation;
  ASSERT_TRUE(installation.configuration.synchronizeBundledRuntime());
  // `cmp -s` exits with 0 only when the two files are byte for byte identical.
  EXPECT_EQ(runProgram({"cmp", "-s", installation.source().string(), installation.target().string()}), 0);
  EXPECT_EQ(modeOf(installation.backups()), "700");
  const auto backups = filesIn(installation.backups());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readFile(backups[0]), "runtime 1");
  EXPECT_EQ(modeOf(backups[0]), "600");
  const QString name = QString::fromStdString(backups[0].filename().string());
  // The backup is named by an uppercase UUID in 8-4-4-4-12 groups followed by .dll. A lowercase or
  // braced UUID would not match.
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.dll$")
                  .match(name)
                  .hasMatch())
      << name.toStdString();

  // In step now: nothing more to do.
  ASSERT_TRUE(installation.configuration.synchronizeBundledRuntime());
  // A second sync on copies that are now equal must leave the single backup alone rather than add
  // another.
  EXPECT_EQ(filesIn(installation.backups()).size(), 1u);
}

TEST(RuntimeSync, EqualCopiesMakeNoBackupFolder) {
  Installation installation;
  // Making the target equal to the source before the first sync means no backup folder may be
  // created, not even an empty one.
  writeFile(installation.target(), "runtime 2");
  ASSERT_TRUE(installation.configuration.synchronizeBundledRuntime());
  EXPECT_FALSE(fs::exists(installation.backups()));
}

TEST(RuntimeSync, RefusalsWriteNothing) {
  // A case with a non-empty sentence is checked by its description. An empty sentence means a
  // System error whose code must equal `code`.
  struct Case {
    const char* name;
    std::function<void(const Installation&)> arrange;
    QString sentence;  // empty: a system error
    std::errc code = std::errc(0);
  };
  // All three link cases expect the same sentence, even the one whose link ends inside the prefix.
  // A link at the target, at drive_c or at the source is therefore refused as such.
  const Case cases[] = {
      {"target linking to a file inside the prefix",
       [](const Installation& i) {
         writeFile(i.configuration.prefix() / "drive_c/other.dll", "runtime 1");
         fs::remove(i.target());
         fs::create_symlink(i.configuration.prefix() / "drive_c/other.dll", i.target());
       },
       kOutside},
      {"drive_c linking outside the prefix",
       [](const Installation& i) {
         fs::rename(i.configuration.prefix() / "drive_c", i.temp / "drive_c");
         fs::create_directory_symlink(i.temp / "drive_c", i.configuration.prefix() / "drive_c");
       },
       kOutside},
      {"source that is a link",
       [](const Installation& i) {
         fs::rename(i.source(), i.temp / "real.dll");
         fs::create_symlink(i.temp / "real.dll", i.source());
       },
       kOutside},
      {"missing target", [](const Installation& i) { fs::remove(i.target()); }, QString(),
       std::errc::no_such_file_or_directory},
      {"missing source", [](const Installation& i) { fs::remove(i.source()); }, QString(),
       std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation per case keeps the links that one case makes from reaching the next.
    Installation installation;
    c.arrange(installation);
    // The snapshot is taken after arranging and before syncing, so the final comparison sees only
    // what the refused sync wrote, such as a backup folder or a partial copy.
    const auto before = treeContents(installation.temp.path());
    const auto result = installation.configuration.synchronizeBundledRuntime();
    ASSERT_FALSE(result);
    if (c.sentence.isEmpty()) {
      EXPECT_EQ(result.error().kind(), LauncherError::Kind::System);
      EXPECT_EQ(result.error().code(), c.code);
    } else {
      EXPECT_EQ(result.error().description(), c.sentence);
    }
    EXPECT_EQ(treeContents(installation.temp.path()), before);
  }
}

}  // namespace
}  // namespace kyv::launcher
