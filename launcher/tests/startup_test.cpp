// Start-up: the bundle's information as the property list types it, and the installation, run
// configuration and usage queue chosen from its keys and the preferences.

#include <gtest/gtest.h>

#include <QSettings>

#include "app/launcher_app.hpp"
#include "app_test_support.hpp"
#include "core/base/platform.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A property list whose dictionary holds `entries` (already in XML).
QByteArray plist(const QByteArray& entries) {
  // Builds a whole property list around `entries`, which go in as raw XML, so callers must write
  // entities such as "&amp;" themselves. An empty `entries` gives an empty dictionary, which still
  // parses; the "no keys" case below depends on that.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

// Each accessor answers only for its own property list type: text() for <string>, boolean() for
// <true/> and <false/>. An <integer> or an <array> gives nullopt from both.
TEST(BundleInfo, ReadsEachKeyWithItsPropertyListType) {
  const auto info = BundleInfo::parse(plist(R"(<key>CFBundleShortVersionString</key><string>1.4.0</string>
      <key>KYVAppleHairTest</key><true/>
      <key>Off</key><false/>
      <key>Text</key><string>true</string>
      <key>Number</key><integer>1</integer>
      <key>List</key><array><string>a</string><true/></array>
      <key>Empty</key><string></string>
      <key>Escaped</key><string>a &amp; b</string>)"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->text("CFBundleShortVersionString"), "1.4.0");
  EXPECT_EQ(info->boolean("KYVAppleHairTest"), true);
  EXPECT_EQ(info->boolean("Off"), false);
  EXPECT_EQ(info->boolean("Text"), std::nullopt);  // a text is no Boolean
  EXPECT_EQ(info->text("Text"), "true");
  // The other direction from the line above: a Boolean key read as text is nullopt too.
  EXPECT_EQ(info->text("KYVAppleHairTest"), std::nullopt);
  EXPECT_EQ(info->text("Number"), std::nullopt);
  EXPECT_EQ(info->boolean("Number"), std::nullopt);
  EXPECT_EQ(info->text("List"), std::nullopt);
  // An empty <string> is still a text: "" rather than nullopt, so an empty key can be told from a
  // missing one (see "Missing" below).
  EXPECT_EQ(info->text("Empty"), "");
  EXPECT_EQ(info->text("Escaped"), "a & b");
  EXPECT_EQ(info->text("Missing"), std::nullopt);

  // Each of these must fail as a whole: an unclosed document, a dict with no plist root, a plist
  // whose root is an array, text that is not XML, a value with no key before it, and a key with no
  // value (framed by plist() so that only the missing value is wrong).
  for (const QByteArray& broken :
       {QByteArray("<plist><dict><key>A</key>"), QByteArray("<dict></dict>"),
        QByteArray("<plist><array/></plist>"), QByteArray("not xml"),
        QByteArray("<plist><dict><string>no key</string></dict></plist>"), plist("<key>A</key>")}) {
    // The input is streamed into the failure so the message names the case that parsed.
    EXPECT_FALSE(BundleInfo::parse(broken)) << broken.toStdString();
  }
}

// read() gives no optional: a missing file, a broken one or a folder all give an info with no
// keys, so every lookup is nullopt.
TEST(BundleInfo, AFileThatCannotBeReadGivesTheDefaults) {
  TempFolder temp;
  EXPECT_EQ(BundleInfo::read(temp / "missing/Info.plist").text("CFBundleShortVersionString"), std::nullopt);
  testing::writeFile(temp / "Broken.plist", "<plist><dict><key>CFBundleShortVersionString</key>");
  EXPECT_EQ(BundleInfo::read(temp / "Broken.plist").text("CFBundleShortVersionString"), std::nullopt);
  testing::writeFile(temp / "Info.plist",
                     plist("<key>CFBundleShortVersionString</key><string>2.0.1</string>").toStdString());
  EXPECT_EQ(BundleInfo::read(temp / "Info.plist").text("CFBundleShortVersionString"), "2.0.1");
  // A folder where the file should be.
  fs::create_directories(temp / "Folder.plist");
  EXPECT_EQ(BundleInfo::read(temp / "Folder.plist").text("CFBundleShortVersionString"), std::nullopt);
}

TEST(Startup, ChoosesTheInstallationFromTheBundleKeys) {
  TempFolder home;
  // The override redirects the home folder, so the expected roots below must be built under this
  // same `home` to match what planStartup computes.
  platform::HomeFolderOverride homeOverride(home.path());
  const fs::path resources = home / "KyvLauncher.app/Contents/Resources";
  const fs::path regularRoot = home / "Library/Application Support/KYV for Mac Launcher";
  const fs::path hairRoot = home / "Library/Application Support/KYV for Mac Launcher Hair Test";
  const fs::path hairWine =
      hairRoot / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64";
  const fs::path development = home / "Development";

  const InstallationLayout regularLayout(regularRoot);
  const DevelopmentConfiguration regular(regularLayout, resources);
  // The development configuration passes no Wine and false; the Hair Test one passes its own root,
  // the toolkit's wine64 and true.
  const DevelopmentConfiguration developmentConfiguration(development, resources, std::nullopt, false);
  const DevelopmentConfiguration hairTest(hairRoot, resources, hairWine, true);

  struct Case {
    const char* name;
    QByteArray entries;
    bool eyeResolutionSaved;
    DevelopmentConfiguration configuration;
    InstallationLayout setupLayout;
    bool appleHairTest;
    bool startAtPerformance;
  };
  // Kept as one value so it can be added both alone and after the Hair Test key.
  const QByteArray root =
      "<key>KYVDevelopmentRoot</key><string>" + QByteArray::fromStdString(development) + "</string>";
  // Hair Test wins over a development root for the configuration, but the root still moves the
  // setup layout to InstallationLayout(hairTest). A key of the wrong type (a Boolean root, a text
  // "true") acts as if it were absent. A performance start needs Hair Test and no saved
  // resolution.
  const Case cases[] = {
      {"no keys", "", false, regular, regularLayout, false, false},
      {"an empty development root", "<key>KYVDevelopmentRoot</key><string></string>", false, regular,
       regularLayout, false, false},
      {"a development root", root, false, developmentConfiguration,
       InstallationLayout(developmentConfiguration), false, false},
      {"a development root of another type", "<key>KYVDevelopmentRoot</key><true/>", false, regular,
       regularLayout, false, false},
      {"Hair Test, nothing saved", "<key>KYVAppleHairTest</key><true/>", false, hairTest, regularLayout, true,
       true},
      {"Hair Test, a resolution saved", "<key>KYVAppleHairTest</key><true/>", true, hairTest, regularLayout,
       true, false},
      {"Hair Test with a development root", "<key>KYVAppleHairTest</key><true/>" + root, false, hairTest,
       InstallationLayout(hairTest), true, true},
      {"Hair Test false", "<key>KYVAppleHairTest</key><false/>", false, regular, regularLayout, false, false},
      {"Hair Test as text", "<key>KYVAppleHairTest</key><string>true</string>", false, regular, regularLayout,
       false, false},
  };
  for (const Case& c : cases) {
    // Names the case in every failure reported inside this loop iteration.
    SCOPED_TRACE(c.name);
    const auto bundle = BundleInfo::parse(plist(c.entries));
    ASSERT_TRUE(bundle);
    // The third argument only says whether an eye resolution is saved; among the checks here, only
    // startAtPerformanceResolution depends on it.
    const StartupPlan plan = planStartup(*bundle, resources, c.eyeResolutionSaved);
    EXPECT_EQ(plan.configuration, c.configuration);
    EXPECT_EQ(plan.setupLayout, c.setupLayout);
    EXPECT_EQ(plan.appleHairTest, c.appleHairTest);
    EXPECT_EQ(plan.startAtPerformanceResolution, c.startAtPerformance);
    // The usage queue stays in the regular installation in every build.
    EXPECT_EQ(plan.usageQueue, regularRoot / "UsageQueue");
    // With no CFBundleShortVersionString the version falls back to "0.0.0".
    EXPECT_EQ(plan.installedVersion, "0.0.0");
  }

  const auto versioned =
      BundleInfo::parse(plist("<key>CFBundleShortVersionString</key><string>1.9.9</string>"));
  EXPECT_EQ(planStartup(*versioned, resources, false).installedVersion, "1.9.9");
  // A <real> is not a text, so this version also falls back to "0.0.0".
  const auto numbered = BundleInfo::parse(plist("<key>CFBundleShortVersionString</key><real>1.9</real>"));
  EXPECT_EQ(planStartup(*numbered, resources, false).installedVersion, "0.0.0");
}

// The application started on a bundle, with fake models, no uploader and a fetch that never answers.
struct StartedApp {
  // The factories record what the application asks for: makeSession stores the configuration and
  // usage recorder, and makeSetup stores the layout. This shows whether, and with what, each model
  // was made.
  explicit StartedApp(const QByteArray& entries) {
    LauncherParts parts;
    parts.makeSession = [this](const DevelopmentConfiguration& configuration,
                               std::shared_ptr<UsageRecording> usage) {
      sessionConfiguration = configuration;
      recorder = usage;
      auto made = std::make_unique<testing::FakeSession>();
      // The FakeSession itself is owned by the application, so this pointer is valid only while
      // `app` holds it.
      session = made.get();
      return made;
    };
    parts.makeSetup = [this](const InstallationLayout& layout) {
      setupLayout = layout;
      return std::make_unique<testing::FakeSetup>();
    };
    // The fetch callback drops its argument, so a fetch never answers.
    parts.fetch = [](auto) {};
    parts.workspace = std::make_shared<testing::RecordingWorkspace>();
    // Ignores the exit request so the test process keeps running.
    parts.exit = [](int) {};
    app = std::make_unique<LauncherApp>(*BundleInfo::parse(plist(entries)), home / "Resources",
                                        std::move(parts));
  }

  // Declared before `app`, so the temporary home and its override already exist when the
  // constructor body runs, and they outlive `app`, which is destroyed first.
  TempFolder home;
  platform::HomeFolderOverride homeOverride{home.path()};
  std::optional<DevelopmentConfiguration> sessionConfiguration;
  std::optional<InstallationLayout> setupLayout;
  std::shared_ptr<UsageRecording> recorder;
  testing::FakeSession* session = nullptr;
  std::unique_ptr<LauncherApp> app;
};

// Only the Hair Test build asks the session for a resolution, and only when no "vrEyeResolution"
// preference is saved.
TEST(Startup, TheHairTestBuildStartsAtPerformanceOnlyWithoutASavedResolution) {
  testing::clearPreferences();
  {
    StartedApp started("<key>KYVAppleHairTest</key><true/>");
    EXPECT_EQ(started.sessionConfiguration, started.app->plan().configuration);
    EXPECT_EQ(started.session->resolutions, std::vector{VRResolution::performance});
    // The session records its usage events into the application's queue.
    EXPECT_EQ(started.recorder.get(), static_cast<UsageRecording*>(&started.app->usage()));
  }
  // Any saved value counts, even one that is no resolution: only the key's presence matters.
  for (const QVariant& saved : {QVariant(QStringLiteral("1536")), QVariant(QStringLiteral("anything"))}) {
    QSettings().setValue(QStringLiteral("vrEyeResolution"), saved);
    StartedApp started("<key>KYVAppleHairTest</key><true/>");
    EXPECT_TRUE(started.session->resolutions.empty());
  }
  // Cleared again so the regular build starts with nothing saved; it still asks for no resolution.
  testing::clearPreferences();
  StartedApp regular("");
  EXPECT_TRUE(regular.session->resolutions.empty());
}

// Starting the application writes nothing under Library, and makeSetup runs only once window() is
// first called.
TEST(Startup, TouchesNoInstallationFileAndMakesTheSetupModelOnFirstUse) {
  testing::clearPreferences();
  StartedApp started("");
  EXPECT_FALSE(fs::exists(started.home / "Library"));
  EXPECT_FALSE(started.setupLayout);
  started.app->window();
  EXPECT_EQ(started.setupLayout, started.app->plan().setupLayout);

  // The Hair Test build shows no tabs and never makes one.
  StartedApp hairTest("<key>KYVAppleHairTest</key><true/>");
  // window() is called, yet the Hair Test build never calls makeSetup.
  hairTest.app->window();
  EXPECT_FALSE(hairTest.setupLayout);
  EXPECT_FALSE(fs::exists(hairTest.home / "Library"));
}

}  // namespace
}  // namespace kyv::launcher
