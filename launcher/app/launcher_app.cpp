/*
 * Builds the launcher from its parts. It fills in missing parts with defaults, computes the
 * startup plan, starts usage reporting and creates the session model at once; the setup model, the
 * update checker and the window are created on first use. The window's signals drive the rest.
 * contentShown hands the delegate the session and starts the update check once. quitRequested runs
 * a quit through the delegate, and an immediate answer or the delegate's later reply ends the
 * event loop with code 0.
 */
#include "app/launcher_app.hpp"

#include <QCoreApplication>
#include <QSettings>

#include "app/launcher_window.hpp"
#include "app/workspace.hpp"

namespace kyv::launcher {

namespace {

// Only a saved string counts; no value, or a value of another type, is treated as not saved.
bool eyeResolutionSaved() {
  return QSettings().value(QStringLiteral("vrEyeResolution")).typeId() == QMetaType::QString;
}

}  // namespace

// Members are built in declaration order: parts_ exists before delegate_ copies its wait, and
// resources_ exists before plan_ uses it.
LauncherApp::LauncherApp(const BundleInfo& bundle, std::filesystem::path resources, LauncherParts parts)
    : resources_(std::move(resources)),
      parts_(std::move(parts)),
      delegate_(parts_.wait),
      plan_(planStartup(bundle, resources_, eyeResolutionSaved())) {
  if (!parts_.workspace) parts_.workspace = std::make_shared<DesktopWorkspace>();
  if (!parts_.exit) parts_.exit = [](int code) { QCoreApplication::exit(code); };
  // Only a true reply ends the loop; the delegate's replies are always true.
  connect(&delegate_, &AppDelegate::replyToApplicationShouldTerminate, this, [this](bool terminate) {
    if (terminate) parts_.exit(0);
  });

  // The reporter is started before the session is made, because the session is handed it for its
  // usage recording.
  usage_ = std::make_shared<UsageReporter>(plan_.usageQueue, parts_.uploader);
  usage_->start();
  session_ = parts_.makeSession(plan_.configuration, usage_);
  if (plan_.startAtPerformanceResolution) session_->setResolution(VRResolution::performance);
}

// After the window, the remaining members are released in reverse declaration order.
LauncherApp::~LauncherApp() {
  // The window's pages refer to the models: it goes first.
  window_.reset();
}

SetupModel& LauncherApp::setup() {
  if (!setup_) {
    setup_ = parts_.makeSetup(plan_.setupLayout);
    // The delegate waits on a setup only once one exists, so before this a quit never waits for a
    // setup command.
    delegate_.setSetup(setup_.get());
  }
  return *setup_;
}

LauncherUpdateChecker& LauncherApp::updates() {
  if (!updates_) {
    updates_ = std::make_unique<LauncherUpdateChecker>(plan_.installedVersion, parts_.fetch, parts_.services);
  }
  return *updates_;
}

LauncherWindow& LauncherApp::window() {
  if (!window_) {
    // The Hair Test build gets no setup model, so setup() is never called for it and none is
    // created.
    SetupModel* setup = plan_.appleHairTest ? nullptr : &this->setup();
    window_ =
        std::make_unique<LauncherWindow>(plan_.appleHairTest, *session_, setup, updates(), *parts_.workspace,
                                         parts_.dialogs.get(), resources_, parts_.prepareNormalHair);
    connect(window_.get(), &LauncherWindow::contentShown, this, &LauncherApp::contentShown);
    connect(window_.get(), &LauncherWindow::quitRequested, this, &LauncherApp::requestQuit);
  }
  return *window_;
}

void LauncherApp::show() {
  LauncherWindow& shown = window();
  shown.show();
  shown.raise();
  shown.activateWindow();
}

void LauncherApp::contentShown() {
  delegate_.setSession(session_.get());
  // A check never returns to idle: this runs once per run, however often the window is shown.
  if (updates().state().is(LauncherUpdateChecker::State::Kind::idle)) updates().check();
}

void LauncherApp::requestQuit() {
  // One quit at a time: a second request during the grace changes nothing.
  if (quitting_) return;
  quitting_ = true;
  // quitting_ is never cleared, so every later request is ignored, even after the delegate has
  // replied.
  if (delegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::now) parts_.exit(0);
}

}  // namespace kyv::launcher
