/*
 * Builds the installation's root folder and its per-path overrides from one of three sources: a
 * given or default root, a development configuration, or an explicit set of overrides. The
 * constructors only store paths and check or create nothing on disk.
 */
#include "core/installation_layout.hpp"

#include "core/development_configuration.hpp"
#include "core/files.hpp"
#include "core/platform.hpp"

namespace kyv::launcher {

InstallationLayout::InstallationLayout(std::optional<std::filesystem::path> root)
    : root_(root ? std::move(*root)
                 : platform::homeFolder() / "Library/Application Support/KYV for Mac Launcher") {}

InstallationLayout::InstallationLayout(const DevelopmentConfiguration& configuration)
    : root_(removingLastComponents(configuration.game(), 1)),
      gameOverride_(configuration.game()),
      prefixOverride_(configuration.prefix()),
      wineOverride_(configuration.wine()),
      pairingOverride_(configuration.pairing()) {
  // A Wine path containing the Whisky bundle identifier points the Whisky override at the copy in
  // /Applications.
  if (configuration.wine().string().find("com.tarn.Whisky") != std::string::npos)
    whiskyOverride_ = "/Applications/Whisky.app";
}

InstallationLayout::InstallationLayout(std::filesystem::path root, Overrides overrides)
    : root_(std::move(root)),
      gameOverride_(std::move(overrides.game)),
      prefixOverride_(std::move(overrides.prefix)),
      wineOverride_(std::move(overrides.wine)),
      pairingOverride_(std::move(overrides.pairing)),
      whiskyOverride_(std::move(overrides.whisky)) {}

}  // namespace kyv::launcher
