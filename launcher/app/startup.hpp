#pragma once

// The start-up decisions, from the bundle's information and the preferences to the installation,
// run configuration and usage queue of this run. Pure: reads no file and touches none.

#include <QString>

#include <filesystem>

#include "app/bundle_info.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"

namespace kyv::launcher {

struct StartupPlan {
  // "CFBundleShortVersionString", else "0.0.0".
  QString installedVersion;
  // "KYVAppleHairTest" as a Boolean.
  bool appleHairTest = false;
  // What Start VR runs: the regular installation, the development root, or the Hair Test root.
  DevelopmentConfiguration configuration;
  // The installation the setup model works on.
  InstallationLayout setupLayout;
  // "UsageQueue" in the regular installation root, in every build.
  std::filesystem::path usageQueue;
  // The Hair Test build without a saved eye resolution starts at Performance.
  bool startAtPerformanceResolution = false;
};

// `eyeResolutionSaved`: the preferences hold a text under "vrEyeResolution".
StartupPlan planStartup(const BundleInfo& bundle, const std::filesystem::path& resources,
                        bool eyeResolutionSaved);

// "Library/Application Support/KYV for Mac Launcher Hair Test" in the user's home folder.
std::filesystem::path hairTestRoot();

}  // namespace kyv::launcher
