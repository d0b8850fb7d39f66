#pragma once

// The application: reads the bundle's information and the preferences once, chooses the
// installation and the run configuration, creates the launcher's models and its window, starts the
// usage upload and the automatic update check, and carries a quit through AppDelegate.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_delegate.hpp"
#include "app/bundle_info.hpp"
#include "app/models.hpp"
#include "app/startup.hpp"
#include "core/update/launcher_update_checker.hpp"
#include "core/usage/usage_reporter.hpp"

namespace kyv::launcher {

class Dialogs;
class LauncherWindow;
class Workspace;

// What the application is made of; tests hand in their own.
struct LauncherParts {
  std::function<std::unique_ptr<VRSessionModel>(const DevelopmentConfiguration&,
                                                std::shared_ptr<UsageRecording>)>
      makeSession;
  std::function<std::unique_ptr<SetupModel>(const InstallationLayout&)> makeSetup;
  std::shared_ptr<UsageUploading> uploader;
  // The update feed's fetch and settings.
  LauncherUpdateChecker::Fetch fetch;
  ServiceSettings services = ServiceSettings::built();
  std::shared_ptr<Workspace> workspace;
  // The window's questions; Qt's dialogs when none.
  std::shared_ptr<Dialogs> dialogs;
  // The one-time build of the Normal hair environment; the core's when none.
  NormalHairPrepare prepareNormalHair;
  AppDelegate::Wait wait;
  // Ends the process's event loop with an exit code.
  std::function<void(int)> exit;
};

class LauncherApp final : public QObject {
  Q_OBJECT

 public:
  // Start-up; touches no installation file.
  LauncherApp(const BundleInfo& bundle, std::filesystem::path resources, LauncherParts parts);
  ~LauncherApp() override;

  const StartupPlan& plan() const { return plan_; }
  VRSessionModel& session() const { return *session_; }
  UsageReporter& usage() const { return *usage_; }
  AppDelegate& delegate() { return delegate_; }
  // Created on first use; the Hair Test build never needs it.
  SetupModel& setup();
  // Created on first use.
  LauncherUpdateChecker& updates();
  // Created on first use.
  LauncherWindow& window();

  // Shows the window in front of other applications.
  void show();
  // The system, the window or the menu asks the application to end.
  void requestQuit();

 private:
  void contentShown();

  std::filesystem::path resources_;
  LauncherParts parts_;
  AppDelegate delegate_;
  StartupPlan plan_;
  std::shared_ptr<UsageReporter> usage_;
  std::unique_ptr<VRSessionModel> session_;
  std::unique_ptr<SetupModel> setup_;
  std::unique_ptr<LauncherUpdateChecker> updates_;
  std::unique_ptr<LauncherWindow> window_;
  bool quitting_ = false;
};

}  // namespace kyv::launcher
