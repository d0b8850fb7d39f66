/*
 * Defines the two constructors: without a root, the layout sits in the home folder's application
 * support; the other constructor moves each override into its field.
 */
#include "core/environment/installation_layout.hpp"

#include "core/base/platform.hpp"

namespace kyv::launcher {

InstallationLayout::InstallationLayout(std::optional<std::filesystem::path> root)
    : root_(root ? std::move(*root)
                 : platform::homeFolder() / "Library/Application Support/KYV for Mac Launcher") {}

// Unset overrides stay empty, so their paths fall back under the root.
InstallationLayout::InstallationLayout(std::filesystem::path root, Overrides overrides)
    : root_(std::move(root)),
      gameOverride_(std::move(overrides.game)),
      prefixOverride_(std::move(overrides.prefix)),
      wineOverride_(std::move(overrides.wine)),
      pairingOverride_(std::move(overrides.pairing)),
      whiskyOverride_(std::move(overrides.whisky)) {}

}  // namespace kyv::launcher
