// The installation layout and the run configuration: the paths they compute and the check of
// required files.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/base/launcher_error.hpp"
#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// Only paths derived from this bundle path are compared, such as engine() being kResources /
// "Engine"; the missing() test uses a resources folder of its own instead.
const fs::path kResources = "/Applications/KYV for Mac Launcher.app/Contents/Resources";

// Builds the expected missing() list from UTF-8 literals, so a comparison checks both the labels
// and their order.
QStringList labels(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list << QString::fromUtf8(text);
  return list;
}

TEST(InstallationLayout, DefaultRootLiesInTheUsersHomeFolderFromTheUserDatabase) {
  // $HOME is the launcher's environment, which anyone starting it can set; the user database is not.
  const char* saved = ::getenv("HOME");
  // The value is copied before setenv, because setenv may invalidate the pointer getenv returned.
  const std::string savedHome = saved ? saved : "";
  ::setenv("HOME", "/nonexistent/elsewhere", 1);
  // The expected home comes from the password database for the real user id, so the layout must
  // ignore the HOME set just above.
  const fs::path home = ::getpwuid(::getuid())->pw_dir;
  const InstallationLayout layout;
  // HOME is restored before the expectation, so a failing check still leaves it set as before when
  // it had a value.
  if (saved) ::setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(layout.root(), home / "Library/Application Support/KYV for Mac Launcher");
}

TEST(InstallationLayout, ComputesEachItemBelowItsRoot) {
  // The fixed home makes the default root a known literal that every item below can be compared
  // against.
  platform::HomeFolderOverride home("/Users/ada");
  const InstallationLayout layout;
  const fs::path root = "/Users/ada/Library/Application Support/KYV for Mac Launcher";
  EXPECT_EQ(layout.root(), root);
  EXPECT_EQ(layout.libraries(), root / "Libraries");
  EXPECT_EQ(layout.wine(), root / "Libraries/Wine/bin/wine");
  EXPECT_EQ(layout.prefix(), root / "Windows");
  EXPECT_EQ(layout.game(), root / "Game");
  EXPECT_EQ(layout.pairing(), root / "Quest");
  EXPECT_EQ(layout.whisky(), root / "Applications/Whisky.app");
  EXPECT_EQ(layout.downloads(), root / "Downloads");
  EXPECT_EQ(layout.state(), root / "installation.json");
  // A layout built without arguments reports none of its overrides.
  EXPECT_FALSE(layout.gameOverride() || layout.prefixOverride() || layout.wineOverride() ||
               layout.pairingOverride() || layout.whiskyOverride());
  // With an explicit root, the wine path keeps the same relative place below that root.
  EXPECT_EQ(InstallationLayout(fs::path("/srv/kyv")).wine(), fs::path("/srv/kyv/Libraries/Wine/bin/wine"));
}

TEST(InstallationLayout, AnOverrideIsTheWholePathWhileLibrariesStayUnderTheRoot) {
  // Development root, resources, explicit wine, and false, which is the flag that leaves the Apple
  // renderer off (compare the call that passes true below).
  const DevelopmentConfiguration dev("/dev/root", kResources, fs::path("/opt/wine/bin/wine64"), false);
  const InstallationLayout layout(dev);
  EXPECT_EQ(layout.wine(), fs::path("/opt/wine/bin/wine64"));
  // A layout built from a development configuration is rooted at the root's .runtime/probe folder,
  // and its game and pairing folders are named "game" and "orvo" rather than Game and Quest.
  EXPECT_EQ(layout.root(), fs::path("/dev/root/.runtime/probe"));
  EXPECT_EQ(layout.libraries(), fs::path("/dev/root/.runtime/probe/Libraries"));
  EXPECT_EQ(layout.downloads(), fs::path("/dev/root/.runtime/probe/Downloads"));
  EXPECT_EQ(layout.game(), fs::path("/dev/root/.runtime/probe/game"));
  EXPECT_EQ(layout.pairing(), fs::path("/dev/root/.runtime/probe/orvo"));
  // No Whisky override comes from a development configuration that names its own wine.
  EXPECT_FALSE(layout.whiskyOverride());
}

// The sentence contains non-ASCII punctuation, and it must pass byte for byte through the
// conversion to LauncherError and still be recognised by isInstallationError.
TEST(InstallationError, DescriptionIsTheSentenceUnchanged) {
  const QString sentence =
      QString::fromUtf8("The private Windows environment is incomplete. Open Setup — “now”.");
  const InstallationError error = InstallationError::message(sentence);
  EXPECT_EQ(error.errorDescription(), sentence);
  const LauncherError asLauncherError = error;
  EXPECT_EQ(asLauncherError.description(), sentence);
  EXPECT_TRUE(asLauncherError.isInstallationError(sentence));
}

TEST(DevelopmentConfiguration, RegularConfigurationTakesTheLayoutsPaths) {
  const InstallationLayout layout(fs::path("/srv/kyv"));
  const DevelopmentConfiguration configuration(layout, kResources);
  EXPECT_EQ(configuration.root(), fs::path("/srv/kyv"));
  EXPECT_EQ(configuration.engine(), kResources / "Engine");
  EXPECT_EQ(configuration.wine(), layout.wine());
  EXPECT_EQ(configuration.prefix(), layout.prefix());
  EXPECT_EQ(configuration.game(), layout.game());
  EXPECT_EQ(configuration.pairing(), layout.pairing());
  EXPECT_FALSE(configuration.appleRenderer());
  // Runs and adb live under the root itself, in .runtime/runs and Android/platform-tools.
  EXPECT_EQ(configuration.runs(), fs::path("/srv/kyv/.runtime/runs"));
  EXPECT_EQ(configuration.adb(), fs::path("/srv/kyv/Android/platform-tools/adb"));

  // The layout around it is the same installation again, its overrides equal to the defaults.
  const InstallationLayout around(configuration);
  EXPECT_EQ(around.root(), fs::path("/srv/kyv"));
  EXPECT_EQ(around.game(), layout.game());
  EXPECT_EQ(around.prefix(), layout.prefix());
  EXPECT_EQ(around.wine(), layout.wine());
  EXPECT_EQ(around.pairing(), layout.pairing());
  EXPECT_EQ(around.whisky(), fs::path("/srv/kyv/Applications/Whisky.app"));
}

TEST(DevelopmentConfiguration, DevelopmentRootIsStandardizedWhileItsProbeFolderKeepsThePathAsPassed) {
  TempFolder temp;
  fs::create_directories(temp / "work/dev");
  // The "other" folder is created so that ".." steps through a real directory, and the path then
  // standardizes to work/dev.
  const fs::path passed = temp / "work/other/../dev";
  fs::create_directories(temp / "work/other");
  const DevelopmentConfiguration configuration(passed, kResources, std::nullopt, false);
  EXPECT_EQ(configuration.root(), temp / "work/dev");
  EXPECT_EQ(configuration.prefix(), passed / ".runtime/probe/prefix");
  EXPECT_EQ(configuration.game(), passed / ".runtime/probe/game");
  EXPECT_EQ(configuration.pairing(), passed / ".runtime/probe/orvo");
  fs::create_directories(configuration.root() / ".runtime/probe/prefix");
  // The unstandardized prefix path and the standardized root lead to the same folder on disk once
  // it exists.
  EXPECT_TRUE(fs::equivalent(configuration.prefix(), configuration.root() / ".runtime/probe/prefix"));
}

TEST(DevelopmentConfiguration, DevelopmentRootWithoutWineRunsWhiskysOwnBuildAndItsSystemApp) {
  platform::HomeFolderOverride home("/Users/ada");
  const DevelopmentConfiguration configuration("/dev/root", kResources, std::nullopt, false);
  // With no wine given, the configuration falls back to Whisky's own Wine build under the home's
  // Application Support, and the Whisky app is the system one.
  EXPECT_EQ(configuration.wine(),
            fs::path("/Users/ada/Library/Application Support/com.tarn.Whisky/Libraries/Wine/bin/wine"));
  EXPECT_EQ(InstallationLayout(configuration).whisky(), fs::path("/Applications/Whisky.app"));
  EXPECT_EQ(configuration.adb(), fs::path("/dev/root/.runtime/probe/Android/platform-tools/adb"));
  EXPECT_EQ(configuration.runs(), fs::path("/dev/root/.runtime/runs"));
}

TEST(DevelopmentConfiguration, NormalHairVariantHasItsOwnRootRendererAndWindows) {
  TempFolder temp;
  const DevelopmentConfiguration regular(InstallationLayout(temp.path()), kResources);
  // Normal hair gets its own root, wine and Windows prefix under the regular root's NormalHair
  // folder, but it shares the game, pairing and engine folders.
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(regular);
  EXPECT_EQ(hair.root(), temp / "NormalHair");
  EXPECT_EQ(hair.wine(),
            temp / "NormalHair/AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64");
  EXPECT_EQ(hair.prefix(), temp / "NormalHair/Windows");
  EXPECT_EQ(hair.game(), regular.game());
  EXPECT_EQ(hair.pairing(), regular.pairing());
  EXPECT_EQ(hair.engine(), regular.engine());
  EXPECT_TRUE(hair.appleRenderer());
  EXPECT_TRUE(hair.missing().contains("Kyv"));
  // Writing Kyv.exe into the regular game folder clears the hair variant's "Kyv" entry, because
  // both variants share that folder.
  writeFile(temp / "Game/Kyv.exe", "MZ");
  EXPECT_FALSE(hair.missing().contains("Kyv"));
}

TEST(DevelopmentConfiguration, MissingListsEveryAbsentFileInOrder) {
  TempFolder temp;
  const fs::path resources = temp / "Resources";
  const DevelopmentConfiguration empty(InstallationLayout(temp / "Installation"), resources);
  // With nothing present, every label appears, in this fixed order.
  EXPECT_EQ(empty.missing(),
            labels({"Wine", "Kyv", "Private Wine environment", "OpenXR runtime", "Bundled OpenXR runtime",
                    "Streamer", "ORVO core", "Paired Quest configuration"}));

  // The same files present, for the Apple renderer: only its marker is missing.
  const fs::path root = temp / "Hair";
  const DevelopmentConfiguration apple(root, resources, root / "bin/wine64", true);
  // One file for each label above except the Apple marker, which is written separately below.
  for (const fs::path& file : {root / "bin/wine64", apple.game() / "Kyv.exe", apple.prefix() / "system.reg",
                               apple.prefix() / "drive_c/kyv_openxr.dll", resources / "Engine/kyv_openxr.dll",
                               resources / "Engine/kyv-streamer", resources / "Engine/libkyv_mac_orvo.so",
                               apple.pairing() / "session.json"}) {
    writeFile(file, "x");
  }
  EXPECT_EQ(apple.missing(), labels({"Apple renderer setup"}));
  // The marker file in the prefix is what satisfies "Apple renderer setup".
  writeFile(apple.prefix() / ".apple-engine-3-initialized", "Game-Porting-Toolkit-3.0-3");
  EXPECT_EQ(apple.missing(), QStringList());

  // A game program that is a link to a file that is gone counts as missing.
  fs::remove(apple.game() / "Kyv.exe");
  // A dangling link fails the check, so the check follows links rather than testing only that the
  // name exists.
  fs::create_symlink(temp / "gone.exe", apple.game() / "Kyv.exe");
  EXPECT_EQ(apple.missing(), labels({"Kyv"}));
}

TEST(DevelopmentConfiguration, GraphicsLibrariesAreTheInstallationsUnlessOnlyTheWinesHaveDXMT) {
  struct Case {
    const char* name;
    bool installationHasDXMT;
    bool wineHasDXMT;
    bool expectWines;
  };
  // Only "wine's only" selects the wine's libraries; when both folders have DXMT, the
  // installation's folder still wins.
  const Case cases[] = {
      {"both", true, true, false},
      {"wine's only", false, true, true},
      {"neither", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    // A development root running the Wine build that Whisky keeps elsewhere.
    const DevelopmentConfiguration configuration(temp / "Dev", temp / "Resources",
                                                 temp / "Whisky/Libraries/Wine/bin/wine", false);
    // The installation's Libraries folder of a development root lies under .runtime/probe, as the
    // layout test above shows.
    const fs::path installationLibraries = temp / "Dev/.runtime/probe/Libraries";
    const fs::path wineLibraries = temp / "Whisky/Libraries";
    if (c.installationHasDXMT) writeFile(installationLibraries / "DXMT/x64/d3d11.dll", "dll");
    if (c.wineHasDXMT) writeFile(wineLibraries / "DXMT/x64/d3d11.dll", "dll");
    // For example, in "wine's only" just temp/Whisky/Libraries/DXMT/x64/d3d11.dll exists, so
    // temp/Whisky/Libraries is the expected result; in "neither" the installation's folder is
    // expected.
    EXPECT_EQ(configuration.graphicsLibraries(), c.expectWines ? wineLibraries : installationLibraries);
  }
}

}  // namespace
}  // namespace kyv::launcher
