#pragma once

// The run configuration: the paths that a VR session and every Wine command of the launcher use,
// and whether the Apple renderer is in use. A plain value, copied into background work freely.

#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/launcher_error.hpp"
#include "core/environment/graphics_mode.hpp"
#include "core/environment/installation_layout.hpp"

namespace kyv::launcher {

// The marker of an environment initialised for the renderer (RendererEnvironment writes it; a
// configuration with the Apple renderer misses it until then).
inline constexpr char kRendererMarker[] = ".apple-engine-3-initialized";

class DevelopmentConfiguration {
 public:
  // The regular configuration of an installation; `resources` is the application's resources folder.
  DevelopmentConfiguration(const InstallationLayout& layout, const std::filesystem::path& resources);
  // A development root or the Hair Test build: the root is standardized, while the probe folder
  // ".runtime/probe" (prefix, game and pairing) is taken below the root as passed. Without a wine,
  // the Wine build that the Whisky app keeps in the user's support folder.
  DevelopmentConfiguration(const std::filesystem::path& root, const std::filesystem::path& resources,
                           std::optional<std::filesystem::path> wine, bool appleRenderer);
  // The Normal hair variant: its own root "NormalHair" with the Apple renderer and its own Windows
  // environment, the same game, pairing and engine folders.
  static DevelopmentConfiguration normalHair(const DevelopmentConfiguration& from);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& engine() const { return engine_; }
  const std::filesystem::path& wine() const { return wine_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  const std::filesystem::path& game() const { return game_; }
  const std::filesystem::path& pairing() const { return pairing_; }
  bool appleRenderer() const { return appleRenderer_; }

  // The layout of the installation that contains this configuration: its root is the game folder's
  // parent, and the game, prefix, wine and pairing paths are the configuration's. A configuration
  // running Whisky's own Wine build uses the Whisky app installed for the whole system. Written
  // `InstallationLayout(configuration)`; the layout, below the configuration, never builds from one.
  explicit operator InstallationLayout() const;

  // The folder of the run directories.
  std::filesystem::path runs() const { return root_ / ".runtime/runs"; }
  // The adb tool of the installation that contains this configuration.
  std::filesystem::path adb() const;
  // The folder holding the Direct3D layers ("DXMT/x64", "DXVK/x64"): the installation's "Libraries",
  // or the "Libraries" around the wine program when only that one has them.
  std::filesystem::path graphicsLibraries() const;
  // Labels of the required files that are not there, in a fixed order; empty when complete.
  QStringList missing() const;

  // The environment of a Wine process of this configuration in `mode`: the prefix, the DLL
  // overrides and the Wine and graphics-layer variables. With the Apple renderer the mode does not
  // matter.
  std::map<std::string, std::string> wineEnvironment(VRGraphicsMode mode = VRGraphicsMode::performance) const;

  // Places the mode's Direct3D DLLs into the Windows environment's "system32". Every source is read
  // before the first write; when a write fails, the files written are put back as they were.
  Result<void> selectGraphicsMode(VRGraphicsMode mode) const;
  // The same with the writer of each file given (tests make one fail).
  using FileWriter =
      std::function<Result<void>(const std::filesystem::path&, std::string_view, std::filesystem::perms)>;
  Result<void> selectGraphicsMode(VRGraphicsMode mode, const FileWriter& write) const;

  // Replaces the Windows environment's copy of the OpenXR runtime DLL with the engine folder's when
  // the two differ, keeping the replaced file in "Runtime-backups".
  Result<void> synchronizeBundledRuntime() const;

  friend bool operator==(const DevelopmentConfiguration&, const DevelopmentConfiguration&) = default;

 private:
  DevelopmentConfiguration() = default;

  std::filesystem::path root_;
  std::filesystem::path engine_;
  std::filesystem::path wine_;
  std::filesystem::path prefix_;
  std::filesystem::path game_;
  std::filesystem::path pairing_;
  bool appleRenderer_ = false;
};

}  // namespace kyv::launcher
