/*
 * Builds the run configuration in three ways: from an installation layout, from a development root
 * with its probe folder, or as the Normal hair variant of another configuration. adb() and
 * graphicsLibraries() go through the conversion to InstallationLayout, so their root is the game
 * folder's parent, not root_. missing() only checks that files exist and reports each absent one
 * by label.
 */
#include "core/environment/development_configuration.hpp"

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/environment/installation_layout.hpp"
#include "kyv/contract.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// "." and ".." resolved in the text, links left alone, no trailing separator.
fs::path standardized(const fs::path& path) {
  return removingLastComponents(path.lexically_normal(), 0);
}

// One file of the DXMT layer; whether it exists decides which "Libraries" folder
// graphicsLibraries() picks.
constexpr char kDXMTProbe[] = "DXMT/x64/d3d11.dll";

}  // namespace

DevelopmentConfiguration::DevelopmentConfiguration(const InstallationLayout& layout,
                                                   const fs::path& resources)
    : root_(layout.root()),
      engine_(resources / "Engine"),
      wine_(layout.wine()),
      prefix_(layout.prefix()),
      game_(layout.game()),
      pairing_(layout.pairing()) {}

// Only root_ is standardized: for a root "dev/../kyv/", root_ is "kyv" while prefix_ keeps the
// passed text, "dev/../kyv/.runtime/probe/prefix".
DevelopmentConfiguration::DevelopmentConfiguration(const fs::path& root, const fs::path& resources,
                                                   std::optional<fs::path> wine, bool appleRenderer)
    : root_(standardized(root)),
      engine_(resources / "Engine"),
      wine_(wine ? std::move(*wine)
                 : platform::homeFolder() /
                       "Library/Application Support/com.tarn.Whisky/Libraries/Wine/bin/wine"),
      prefix_(root / ".runtime/probe" / "prefix"),
      game_(root / ".runtime/probe" / "game"),
      pairing_(root / ".runtime/probe" / "orvo"),
      appleRenderer_(appleRenderer) {}

// Starts from the private default constructor. Only engine, game and pairing come from `from`;
// wine and prefix derive from the new root. For a root "/x", the wine is
// "/x/NormalHair/AppleEngine/.../wine64" and the prefix is "/x/NormalHair/Windows".
DevelopmentConfiguration DevelopmentConfiguration::normalHair(const DevelopmentConfiguration& from) {
  DevelopmentConfiguration hair;
  hair.root_ = from.root_ / "NormalHair";
  hair.engine_ = from.engine_;
  hair.wine_ = hair.root_ / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64";
  hair.prefix_ = hair.root_ / "Windows";
  hair.game_ = from.game_;
  hair.pairing_ = from.pairing_;
  hair.appleRenderer_ = true;
  return hair;
}

DevelopmentConfiguration::operator InstallationLayout() const {
  InstallationLayout::Overrides overrides{
      .game = game_, .prefix = prefix_, .wine = wine_, .pairing = pairing_};
  // A substring match anywhere in the wine path, which recognises the default wine of the
  // development constructor.
  if (wine_.string().find("com.tarn.Whisky") != std::string::npos)
    overrides.whisky = "/Applications/Whisky.app";
  // For a game "/r/.runtime/probe/game", the layout root is "/r/.runtime/probe", so adb() gives
  // "/r/.runtime/probe/Android/platform-tools/adb".
  return InstallationLayout(removingLastComponents(game_, 1), std::move(overrides));
}

fs::path DevelopmentConfiguration::adb() const {
  return InstallationLayout(*this).root() / "Android/platform-tools/adb";
}

fs::path DevelopmentConfiguration::graphicsLibraries() const {
  const fs::path installation = InstallationLayout(*this).root() / "Libraries";
  if (fileExists(installation / kDXMTProbe)) return installation;
  // For a wine ending in "Libraries/Wine/bin/wine", the "Libraries" folder around it.
  const fs::path besideWine = removingLastComponents(wine_, 3);
  if (fileExists(besideWine / kDXMTProbe)) return besideWine;
  // When neither folder has the layer, the installation's folder is still returned, and
  // selectGraphicsMode then fails on the missing source file.
  return installation;
}

QStringList DevelopmentConfiguration::missing() const {
  const struct {
    const char* label;
    fs::path path;
  } required[] = {
      {"Wine", wine_},
      {"Kyv", game_ / "Kyv.exe"},
      {"Private Wine environment", prefix_ / "system.reg"},
      {"OpenXR runtime", prefix_ / "drive_c/kyv_openxr.dll"},
      {"Bundled OpenXR runtime", engine_ / "kyv_openxr.dll"},
      {"Streamer", engine_ / "kyv-streamer"},
      {"ORVO core", engine_ / platform::kEngineLibraryName},
      {"Paired Quest configuration", pairing_ / contract::kSessionFile},
  };
  QStringList labels;
  for (const auto& [label, path] : required) {
    if (!fileExists(path)) labels << QString::fromUtf8(label);
  }
  // The renderer marker is checked only with the Apple renderer and is always listed after the
  // table's labels.
  if (appleRenderer_ && !fileExists(prefix_ / kRendererMarker))
    labels << QStringLiteral("Apple renderer setup");
  return labels;
}

}  // namespace kyv::launcher
