// Graphics modes and eye resolutions: their texts, the Wine environment of each mode, and the
// placing of a mode's Direct3D DLLs into the Windows environment.

#include <gtest/gtest.h>

#include <functional>

#include "core/base/files.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/graphics_mode.hpp"
#include "core/environment/installation_layout.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

// Tests the graphics modes and eye resolutions as values with raw texts and titles, the Wine
// environment that DevelopmentConfiguration::wineEnvironment builds for each mode, and
// selectGraphicsMode, which copies a mode's Direct3D DLLs from the installation's Libraries into
// the prefix's system32. Two configurations are compared: a regular one built from an
// InstallationLayout, and one given its own wine program and a true flag, whose environment is the
// same for every mode. The Installation fixture gives each DLL content that names its origin, so
// the tests can tell which layer placed each file. The refusal cases check that nothing in the
// installation changes when a step is refused or a write fails.
const QString kOutside =
    QStringLiteral("Graphics files must stay inside this launcher's private Windows environment.");
const QString kIncomplete =
    QStringLiteral("The private Windows environment is incomplete. Open Setup and run Verify.");
const QString kFilesIncomplete =
    QStringLiteral("The graphics compatibility files are incomplete. Open Setup and prepare Windows again.");

TEST(VRGraphicsMode, TextsAndAvailability) {
  struct Case {
    VRGraphicsMode mode;
    const char* raw;
    const char* title;
    bool available;
  };
  // The cases follow the order of kAllGraphicsModes, which the index checks in the loop require,
  // and only hairCompatibility is unavailable for VR.
  const Case cases[] = {
      {VRGraphicsMode::performance, "performance", "Performance \u00B7 no simulated hair", true},
      {VRGraphicsMode::normalHair, "normalHair", "Normal hair", true},
      {VRGraphicsMode::hairCompatibility, "hairCompatibility", "Hair compatibility", false},
  };
  // The count check keeps the table in step with the modes: adding a mode without a case fails
  // here.
  ASSERT_EQ(std::size(cases), kAllGraphicsModes.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(kAllGraphicsModes[i], c.mode);
    EXPECT_EQ(rawValue(c.mode), c.raw);
    EXPECT_EQ(graphicsModeFromRawValue(c.raw), c.mode);
    EXPECT_EQ(title(c.mode), QString::fromUtf8(c.title));
    EXPECT_EQ(availableForVR(c.mode), c.available);
  }
  EXPECT_TRUE(title(VRGraphicsMode::performance).contains(QChar(0x00B7)));
  EXPECT_EQ(detail(VRGraphicsMode::performance), "Best speed. Some simulated Kyv hair may be missing.");
  EXPECT_EQ(
      detail(VRGraphicsMode::normalHair),
      "Renders Kyv's normal hair and simulation. Complex hairstyles can use much more GPU power. Requires "
      "one-time setup.");
  EXPECT_EQ(detail(VRGraphicsMode::hairCompatibility),
            "Unavailable: this renderer needs VR integration that is not supported yet.");
  // Raw values must match exactly, with no case folding, no trimming and no empty value.
  for (const char* text : {"Performance", "normalhair", "NormalHair", "", "performance "})
    EXPECT_FALSE(graphicsModeFromRawValue(text)) << text;
}

TEST(VRResolution, TextsAndRawValues) {
  struct Case {
    VRResolution resolution;
    const char* raw;
    const char* title;
  };
  // Each raw value is the per-eye size its title shows; for example, 1280 for Quality's 1280 ×
  // 1280.
  const Case cases[] = {
      {VRResolution::performance, "960", "Performance \u2014 960 \u00D7 960 per eye"},
      {VRResolution::balanced, "1152", "Balanced \u2014 1152 \u00D7 1152 per eye"},
      {VRResolution::quality, "1280", "Quality \u2014 1280 \u00D7 1280 per eye"},
      {VRResolution::high, "1536", "High \u2014 1536 \u00D7 1536 per eye"},
      {VRResolution::ultra, "2048", "Ultra \u2014 2048 \u00D7 2048 per eye"},
  };
  ASSERT_EQ(std::size(cases), kAllResolutions.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(kAllResolutions[i], c.resolution);
    EXPECT_EQ(rawValue(c.resolution), c.raw);
    EXPECT_EQ(resolutionFromRawValue(c.raw), c.resolution);
    EXPECT_EQ(title(c.resolution), QString::fromUtf8(c.title));
    EXPECT_TRUE(title(c.resolution).contains(QChar(0x2014)) && title(c.resolution).contains(QChar(0x00D7)));
  }
  // Only the five listed texts parse. 1281 and 720 are not among them, and 0960 and 1280 with a
  // trailing space show that the match is textual, not numeric.
  for (const char* text : {"1281", "", "0960", "1280 ", "720"})
    EXPECT_FALSE(resolutionFromRawValue(text)) << text;
}

TEST(WineEnvironment, EntriesOfEachModeAndRenderer) {
  // The regular configuration's prefix is the layout's Windows folder, /srv/kyv/Windows.
  const DevelopmentConfiguration regular(InstallationLayout(fs::path("/srv/kyv")), "/res");
  // As the expected environment below shows, this configuration's prefix is .runtime/probe/prefix
  // below its root.
  const DevelopmentConfiguration apple("/srv/hair", "/res", fs::path("/srv/hair/wine64"), true);

  const std::map<std::string, std::string> performance = {
      {"WINEPREFIX", "/srv/kyv/Windows"},
      {"WINEDLLOVERRIDES",
       "openvr_api=n;msvcp140=n,b;vcruntime140=n,b;vcruntime140_1=n,b;d3d11=n,b;dxgi=n,b;d3d10core=n,b;"
       "winemetal=b"},
      {"WINEMSYNC", "1"},
      {"WINEESYNC", "0"},
      {"WINEFSYNC", "0"},
      {"WINEDEBUG", "err+all"},
      {"MTL_HUD_ENABLED", "0"},
      {"MVK_CONFIG_LOG_LEVEL", "0"},
  };
  EXPECT_EQ(regular.wineEnvironment(VRGraphicsMode::performance), performance);
  // With no mode given, the environment equals the performance one, and normalHair adds nothing
  // for the regular renderer.
  EXPECT_EQ(regular.wineEnvironment(), performance);
  EXPECT_EQ(regular.wineEnvironment(VRGraphicsMode::normalHair), performance);

  const auto compatibility = regular.wineEnvironment(VRGraphicsMode::hairCompatibility);
  // hairCompatibility changes dxgi=n,b to dxgi=b and adds DXVK_NO_VR.
  EXPECT_EQ(compatibility.at("WINEDLLOVERRIDES"),
            "openvr_api=n;msvcp140=n,b;vcruntime140=n,b;vcruntime140_1=n,b;d3d11=n,b;dxgi=b;d3d10core=n,b;"
            "winemetal=b");
  EXPECT_EQ(compatibility.at("DXVK_NO_VR"), "1");

  const std::map<std::string, std::string> appleEnvironment = {
      {"WINEPREFIX", "/srv/hair/.runtime/probe/prefix"},
      {"WINEDLLOVERRIDES",
       "openvr_api=n;msvcp140=n,b;vcruntime140=n,b;vcruntime140_1=n,b;d3d11,dxgi,d3d10core=n,b"},
      {"WINEESYNC", "1"},
      {"WINEDEBUG", "err+all"},
      {"KYVVR_EYE_SIZE", "960"},
  };
  // The apple configuration ignores the mode: every mode yields the same five entries.
  for (VRGraphicsMode mode : kAllGraphicsModes) EXPECT_EQ(apple.wineEnvironment(mode), appleEnvironment);

  struct Count {
    const DevelopmentConfiguration* configuration;
    VRGraphicsMode mode;
    std::size_t entries;
    std::size_t overridesLength;
  };
  // The lengths follow from the override strings. The performance string adds up to 106
  // characters: 13 for openvr_api=n;, then 13, 17 and 19 for the runtime entries, 10, 9 and 14 for
  // d3d11, dxgi and d3d10core, and 11 for winemetal=b. dxgi=b is two characters shorter, giving
  // 104. The apple string ends in the 24-character d3d11,dxgi,d3d10core=n,b after the same 62,
  // giving 86.
  const Count counts[] = {
      {&regular, VRGraphicsMode::performance, 8, 106},
      {&regular, VRGraphicsMode::hairCompatibility, 9, 104},
      {&apple, VRGraphicsMode::performance, 5, 86},
  };
  for (const Count& c : counts) {
    const auto environment = c.configuration->wineEnvironment(c.mode);
    EXPECT_EQ(environment.size(), c.entries);
    EXPECT_EQ(environment.at("WINEDLLOVERRIDES").size(), c.overridesLength);
  }
}

// An installation whose "Libraries" hold both graphics layers (each DLL's content names its origin)
// and whose Windows environment has a "system32" with an older d3d11.dll and a file of Wine's own.
struct Installation {
  // DXMT provides four DLLs and DXVK only d3d11 and d3d10core, so a DXVK mode cannot supply dxgi
  // or winemetal.
  Installation() : configuration(InstallationLayout(temp.path()), temp / "Resources") {
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
      writeFile(temp / "Libraries/DXMT/x64" / name, std::string("DXMT ") + name);
    for (const char* name : {"d3d11.dll", "d3d10core.dll"})
      writeFile(temp / "Libraries/DXVK/x64" / name, std::string("DXVK ") + name);
    // system32 starts with an older d3d11.dll that gets overwritten and a kernel32.dll that no
    // mode may touch.
    writeFile(system32() / "d3d11.dll", "old d3d11");
    writeFile(system32() / "kernel32.dll", "kernel32");
  }

  fs::path system32() const { return temp / "Windows/drive_c/windows/system32"; }

  TempFolder temp;
  DevelopmentConfiguration configuration;
};

TEST(SelectGraphicsMode, PlacesEachModesFilesAndLeavesTheOthers) {
  Installation installation;
  const fs::path system32 = installation.system32();
  // Performance places all four DXMT files, overwriting the old d3d11.dll and creating the other
  // three.
  ASSERT_TRUE(installation.configuration.selectGraphicsMode(VRGraphicsMode::performance));
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
    EXPECT_EQ(readFile(system32 / name), std::string("DXMT ") + name);
  // The placed DLLs get mode 644.
  EXPECT_EQ(testing::modeOf(system32 / "d3d11.dll"), "644");

  // Fewer files: DXVK's two replace theirs, DXMT's dxgi and winemetal stay.
  ASSERT_TRUE(installation.configuration.selectGraphicsMode(VRGraphicsMode::hairCompatibility));
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), "DXVK d3d11.dll");
  EXPECT_EQ(readFile(system32 / "d3d10core.dll"), "DXVK d3d10core.dll");
  EXPECT_EQ(readFile(system32 / "dxgi.dll"), "DXMT dxgi.dll");
  EXPECT_EQ(readFile(system32 / "winemetal.dll"), "DXMT winemetal.dll");
  EXPECT_EQ(readFile(system32 / "kernel32.dll"), "kernel32");
}

TEST(SelectGraphicsMode, TheAppleRendererBringsItsOwnFiles) {
  Installation installation;
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(installation.configuration);
  // The renderer's DLLs are placed two path components above the wine program, under
  // lib/wine/x86_64-windows.
  const fs::path renderer = removingLastComponents(hair.wine(), 2) / "lib/wine/x86_64-windows";
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    writeFile(renderer / name, std::string("D3DMetal ") + name);
  const fs::path target = hair.prefix() / "drive_c/windows/system32";
  // winemetal.dll is not among the renderer's three files, so its earlier content must survive.
  writeFile(target / "winemetal.dll", "earlier");
  ASSERT_TRUE(hair.selectGraphicsMode(VRGraphicsMode::normalHair));
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    EXPECT_EQ(readFile(target / name), std::string("D3DMetal ") + name);
  EXPECT_EQ(readFile(target / "winemetal.dll"), "earlier");
}

TEST(SelectGraphicsMode, RefusalsAndFailedWritesLeaveEverythingAsItWas) {
  // The third of four writes fails; the writer counts the calls.
  auto failingThirdWrite = [](int& calls) {
    return [&calls](const fs::path& path, std::string_view contents, fs::perms mode) -> Result<void> {
      if (++calls == 3)
        return fail(
            LauncherError::system(std::make_error_code(std::errc::no_space_on_device), "write", path));
      return writeAtomically(path, contents, mode);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const Installation&)> arrange;
    QString failure;                // empty: a system error with `code`
    std::errc code = std::errc(0);  // none: the injected write error
  };
  // The link and missing-file cases are refused before any write, so the writer is never called.
  // The dangling link also fails, with no_such_file_or_directory, before any write. Only the last
  // case reaches the writer.
  const Case cases[] = {
      {"system32 linking outside the prefix",
       [](const Installation& i) {
         fs::remove_all(i.system32());
         fs::create_directory_symlink(i.temp / "Elsewhere/system32", i.system32());
       },
       kOutside},
      // Inside the prefix by where it leads, yet a link: the containment rule refuses it.
      {"system32 a link that stays inside the prefix",
       [](const Installation& i) {
         fs::rename(i.system32(), i.temp / "Windows/drive_c/windows/other-system32");
         fs::create_directory_symlink(i.temp / "Windows/drive_c/windows/other-system32", i.system32());
       },
       QStringLiteral("A managed folder points outside this installation. Nothing was changed there: "
                      "Windows/drive_c/windows/system32")},
      {"drive_c linking outside the prefix",
       [](const Installation& i) {
         fs::rename(i.temp / "Windows/drive_c", i.temp / "Elsewhere/drive_c");
         fs::create_directory_symlink(i.temp / "Elsewhere/drive_c", i.temp / "Windows/drive_c");
       },
       kOutside},
      {"no system32", [](const Installation& i) { fs::remove_all(i.system32()); }, kIncomplete},
      {"no winemetal.dll",
       [](const Installation& i) { fs::remove(i.temp / "Libraries/DXMT/x64/winemetal.dll"); },
       kFilesIncomplete},
      {"no DXMT anywhere", [](const Installation& i) { fs::remove_all(i.temp / "Libraries/DXMT"); },
       kFilesIncomplete},
      {"a dangling link where a DLL goes",
       [](const Installation& i) { fs::create_symlink(i.temp / "gone.dll", i.system32() / "dxgi.dll"); },
       QString(), std::errc::no_such_file_or_directory},
      {"third write fails", [](const Installation&) {}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    // This file is written before arrange, so the links leading to Elsewhere/system32 reach a real
    // folder holding a file that is not the installation's; the final tree comparison shows it
    // stayed untouched.
    writeFile(installation.temp / "Elsewhere/system32/d3d11.dll", "not ours");
    c.arrange(installation);
    // The whole tree, including Libraries and Elsewhere, is captured after arranging, so any write
    // left behind, even one meant to be undone, shows up as a difference.
    const auto before = treeContents(installation.temp.path());
    int calls = 0;
    const auto result =
        installation.configuration.selectGraphicsMode(VRGraphicsMode::performance, failingThirdWrite(calls));
    ASSERT_FALSE(result);
    // The case's fields choose the check: a code means a system error before any write, an empty
    // failure means the injected third write, and anything else means a refusal sentence.
    if (c.code != std::errc(0)) {
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(result.error().code(), c.code);
    } else if (c.failure.isEmpty()) {
      // Three calls means two writes succeeded before the third failed, and the final tree
      // comparison requires both of them to be undone.
      EXPECT_EQ(calls, 3);
      EXPECT_EQ(result.error().code(), std::errc::no_space_on_device);
      // dxgi.dll was absent before: written by the first pass, removed again.
      EXPECT_FALSE(fs::exists(installation.system32() / "dxgi.dll"));
    } else {
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(result.error().description(), c.failure);
    }
    EXPECT_EQ(treeContents(installation.temp.path()), before);
  }
}

}  // namespace
}  // namespace kyv::launcher
