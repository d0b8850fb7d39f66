// KyvLauncher: the launcher's application. Its resources folder (the bundle's "Info.plist" and the
// "Engine" folder) is "../Resources" beside the program's folder, as in the application bundle.

#include <QApplication>
#include <QDir>

#include "app/launcher_app.hpp"
#include "app/session_link.hpp"
#include "app/setup_link.hpp"
#include "app/termination_signals.hpp"
#include "core/base/programs.hpp"
#include "core/usage/usage_uploader.hpp"

int main(int argc, char** argv) {
  using namespace kyv::launcher;
  QApplication application(argc, argv);
  // The user preferences (QSettings) live under these names.
  QCoreApplication::setOrganizationName(QStringLiteral("KYV for Mac"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("kyvformac.com"));
  QCoreApplication::setApplicationName(QStringLiteral("KYV for Mac Launcher"));

  const std::filesystem::path resources =
      QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources"))
          .absolutePath()
          .toStdString();
  if (!std::filesystem::is_directory(resources)) {
    qWarning("The application's resources folder %s is missing; VR sessions cannot start.",
             resources.c_str());
  }

  LauncherParts parts;
  parts.makeSession = [](const DevelopmentConfiguration& configuration,
                         std::shared_ptr<UsageRecording> usage) {
    return std::make_unique<SessionLink>(
        std::make_unique<VRSessionController>(configuration, std::move(usage)));
  };
  parts.makeSetup = [](const InstallationLayout& layout) {
    return std::make_unique<SetupLink>(std::make_unique<SetupController>(layout));
  };
  parts.uploader = std::make_shared<HttpsUsageUploader>(ServiceSettings::built());

  LauncherApp launcher(BundleInfo::read(resources / "Info.plist"), resources, std::move(parts));
  TerminationSignals signals([&launcher] { launcher.requestQuit(); });
  launcher.show();
  const int code = QApplication::exec();
  // A preparation still running on a worker thread holds its environments' locks until this
  // process ends: its programs (tar, cp, wineboot) end first, with everything they started, and so
  // does whatever a VR session whose clean-up the quit did not wait for still runs.
  endEveryProgram(std::chrono::seconds(5));
  return code;
}
