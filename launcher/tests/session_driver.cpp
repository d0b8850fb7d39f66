// A launcher reduced to its session: runs one VR session on a regular installation the way the Play
// tab starts it (Wi-Fi, no audio, the performance mode, 960 per eye) and keeps it running. The
// tests kill it to see what a launcher that dies leaves behind, or end it with SIGTERM, on which it
// ends as KyvLauncher does once its quit's wait is over: it kills what runs under a keeper and waits
// for nothing else (a clean-up still running is cut short).
//
// Usage: kyv_launcher_session_driver <installation root> <resources folder> <preferences folder>
//            [<stop grace in ms>]
// Prints "running <run directory>" once the game runs; "failed: <sentence>" and exit code 1 when the
// session fails.

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

#include "app/termination_signals.hpp"
#include "core/base/programs.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/session/vr_session_controller.hpp"
#include "core/usage/usage_reporter.hpp"

using namespace kyv::launcher;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(
        stderr,
        "Usage: %s <installation root> <resources folder> <preferences folder> [<stop grace in ms>]\n",
        argv[0]);
    return 2;
  }
  QCoreApplication::setOrganizationName(QStringLiteral("kyv-launcher-tests"));
  QCoreApplication::setApplicationName(QStringLiteral("session-driver"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[3]));

  const InstallationLayout layout{std::filesystem::path(argv[1])};
  VRSessionController::Timing timing;
  if (argc == 5) timing.stopGrace = std::chrono::milliseconds(std::atoi(argv[4]));
  VRSessionController session(DevelopmentConfiguration(layout, argv[2]),
                              std::make_shared<UsageReporter>(layout.root() / "UsageQueue", nullptr), timing);
  session.setResolution(VRResolution::performance);
  session.setGraphicsMode(VRGraphicsMode::performance);
  QObject::connect(&session, &VRSessionController::stateChanged, [&session] {
    if (session.state().is(VRSessionState::Kind::running)) {
      std::printf("running %s\n", session.runDirectory()->c_str());
      std::fflush(stdout);
    } else if (session.state().is(VRSessionState::Kind::failed)) {
      std::printf("failed: %s\n", session.state().sentence().toUtf8().constData());
      std::fflush(stdout);
      QCoreApplication::exit(1);
    }
  });
  TerminationSignals quit([] { QCoreApplication::quit(); });
  session.start(false);
  const int code = QCoreApplication::exec();
  endEveryProgram(std::chrono::seconds(5));
  return code;
}
