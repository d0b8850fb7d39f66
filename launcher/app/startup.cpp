/*
 * Derives this run's StartupPlan from bundle keys. The version, the Hair Test flag and an optional
 * development root choose which configuration Start VR runs and which layout setup works on.
 */
#include "app/startup.hpp"

#include "core/base/platform.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

fs::path hairTestRoot() {
  return platform::homeFolder() / "Library/Application Support/KYV for Mac Launcher Hair Test";
}

StartupPlan planStartup(const BundleInfo& bundle, const fs::path& resources, bool eyeResolutionSaved) {
  const QString version =
      bundle.text(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0.0.0"));
  const QString developmentRoot = bundle.text(QStringLiteral("KYVDevelopmentRoot")).value_or(QString());
  const bool appleHairTest = bundle.boolean(QStringLiteral("KYVAppleHairTest")).value_or(false);

  const InstallationLayout layout;
  auto configuration = [&] {
    if (appleHairTest) {
      const fs::path root = hairTestRoot();
      return DevelopmentConfiguration(
          root, resources, root / "AppleEngine/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64",
          true);
    }
    // No development root: the regular installation's layout serves Start VR.
    if (developmentRoot.isEmpty()) return DevelopmentConfiguration(layout, resources);
    // A file path; a relative one is taken from the working folder.
    return DevelopmentConfiguration(fs::absolute(developmentRoot.toStdString()), resources, std::nullopt,
                                    false);
  }();
  // A development root makes setup work on that configuration's layout. Without one, including the
  // Hair Test build, setup keeps the regular layout.
  const InstallationLayout setupLayout =
      developmentRoot.isEmpty() ? layout : InstallationLayout(configuration);

  return StartupPlan{version,
                     appleHairTest,
                     configuration,
                     setupLayout,
                     layout.root() / "UsageQueue",
                     appleHairTest && !eyeResolutionSaved};
}

}  // namespace kyv::launcher
