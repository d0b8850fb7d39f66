#pragma once

// The names and nesting of the launcher's private installation tree. A plain value: it only
// computes paths, never touches the disk and cannot fail. Every other part of the launcher takes its
// folders from a layout (or from the run configuration built from one). The layout knows nothing of
// the run configuration above it: the layout around a configuration is the configuration's
// conversion, `InstallationLayout(configuration)`.

#include <filesystem>
#include <optional>

namespace kyv::launcher {

class InstallationLayout {
 public:
  // Without a root: "Library/Application Support/KYV for Mac Launcher" in the current user's home
  // folder (from the user database, not the environment). No overrides.
  explicit InstallationLayout(std::optional<std::filesystem::path> root = std::nullopt);
  // Every field given.
  struct Overrides {
    std::optional<std::filesystem::path> game = std::nullopt;
    std::optional<std::filesystem::path> prefix = std::nullopt;
    std::optional<std::filesystem::path> wine = std::nullopt;
    std::optional<std::filesystem::path> pairing = std::nullopt;
    std::optional<std::filesystem::path> whisky = std::nullopt;
  };
  InstallationLayout(std::filesystem::path root, Overrides overrides);

  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& gameOverride() const { return gameOverride_; }
  const std::optional<std::filesystem::path>& prefixOverride() const { return prefixOverride_; }
  const std::optional<std::filesystem::path>& wineOverride() const { return wineOverride_; }
  const std::optional<std::filesystem::path>& pairingOverride() const { return pairingOverride_; }
  const std::optional<std::filesystem::path>& whiskyOverride() const { return whiskyOverride_; }

  // An override is the whole path of its item; "Libraries", "Downloads" and "installation.json"
  // always lie under the root.
  std::filesystem::path libraries() const { return root_ / "Libraries"; }
  std::filesystem::path wine() const { return wineOverride_.value_or(root_ / "Libraries" / "Wine/bin/wine"); }
  std::filesystem::path prefix() const { return prefixOverride_.value_or(root_ / "Windows"); }
  std::filesystem::path game() const { return gameOverride_.value_or(root_ / "Game"); }
  std::filesystem::path pairing() const { return pairingOverride_.value_or(root_ / "Quest"); }
  std::filesystem::path whisky() const { return whiskyOverride_.value_or(root_ / "Applications/Whisky.app"); }
  std::filesystem::path downloads() const { return root_ / "Downloads"; }
  std::filesystem::path state() const { return root_ / "installation.json"; }

  friend bool operator==(const InstallationLayout&, const InstallationLayout&) = default;

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> gameOverride_;
  std::optional<std::filesystem::path> prefixOverride_;
  std::optional<std::filesystem::path> wineOverride_;
  std::optional<std::filesystem::path> pairingOverride_;
  std::optional<std::filesystem::path> whiskyOverride_;
};

}  // namespace kyv::launcher
