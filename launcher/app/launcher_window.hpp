#pragma once

// The launcher's one window, "KYV for Mac Launcher": the Setup and Play tabs (or the Hair Test page
// in that build) above the update banner, and the application menu with "Check for updates…" and
// "Stop VR". What is enabled comes from presentWindow(); the window only applies it, again on
// every change of the models it reads.

#include <QMainWindow>
#include <QSize>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/models.hpp"
#include "core/update/launcher_update_checker.hpp"

class QAction;
class QTabWidget;

namespace kyv::launcher {

class ContentView;
class Dialogs;
class LauncherUpdateView;
class SetupModel;
class VRSessionModel;
class Workspace;

struct WindowInputs {
  bool appleHairTest = false;
  bool sessionBusy = false;
  LauncherUpdateChecker::State::Kind updates = LauncherUpdateChecker::State::Kind::idle;
  // The Play tab's Normal hair preparation runs.
  bool hairPreparing = false;
};

struct WindowPresentation {
  bool showsTabs = true;
  // The Setup page can still be selected while a session is busy or Normal hair prepares, but not
  // used.
  bool setupPageEnabled = true;
  bool stopVREnabled = false;
  bool checkForUpdatesEnabled = true;
  QSize contentMinimum;

  friend bool operator==(const WindowPresentation&, const WindowPresentation&) = default;
};

WindowPresentation presentWindow(const WindowInputs& inputs);

class LauncherWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr QSize kDefaultSize{760, 820};

  // `setup` is null in the Hair Test build, which shows no tabs. Without `dialogs` the window asks
  // with Qt's own; `resources` is the application's resources folder.
  LauncherWindow(bool appleHairTest, VRSessionModel& session, SetupModel* setup,
                 LauncherUpdateChecker& updates, Workspace& workspace, Dialogs* dialogs = nullptr,
                 std::filesystem::path resources = {}, NormalHairPrepare prepareHair = {},
                 QWidget* parent = nullptr);
  ~LauncherWindow() override;

  // "setup" or "play"; "setup" when the window is made.
  QString selectedTab() const;
  void selectTab(const QString& tag);

  const WindowPresentation& presentation() const { return presentation_; }
  QAction& checkForUpdatesAction() const { return *checkForUpdates_; }
  QAction& stopVRAction() const { return *stopVR_; }
  QAction& quitAction() const { return *quit_; }
  LauncherUpdateView& banner() const { return *banner_; }
  // The Setup and Play pages, or the Hair Test page, laid out above the banner; the two together
  // are the window's content, with its minimum size.
  QWidget& content() const { return *content_; }

 Q_SIGNALS:
  // Each time the content comes on screen.
  void contentShown();
  // The window was closed or Quit chosen.
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void redraw();

  bool appleHairTest_;
  VRSessionModel& session_;
  LauncherUpdateChecker& updates_;
  std::unique_ptr<Dialogs> ownDialogs_;
  WindowPresentation presentation_;
  QWidget* content_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* setupPage_ = nullptr;
  ContentView* playPage_ = nullptr;
  LauncherUpdateView* banner_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* stopVR_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace kyv::launcher
