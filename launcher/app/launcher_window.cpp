/*
 * Builds the launcher's main window and keeps its enabling in step with the session, the Play page
 * and the update checker. presentWindow maps WindowInputs to WindowPresentation with no side
 * effects. redraw gathers those inputs from the models and applies the result, once at
 * construction and again on busyChanged, stateChanged and hairPreparingChanged. The content is
 * either the Hair Test page or a Setup and Play tab widget, with the update banner beneath it.
 * Closing the window does not close it: it becomes a quitRequested signal for the owner.
 */
#include "app/launcher_window.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/dialogs.hpp"
#include "app/launcher_update_view.hpp"
#include "app/models.hpp"
#include "app/views/apple_hair_test_view.hpp"
#include "app/views/content_view.hpp"
#include "app/views/setup_view.hpp"

namespace kyv::launcher {

namespace {

// Tags for selectedTab and selectTab; the order of addTab fixes Setup at index 0 and Play at index
// 1.
const QString kSetupTab = QStringLiteral("setup");
const QString kPlayTab = QStringLiteral("play");

}  // namespace

// With a busy session, for example, the Setup page is disabled and Stop VR is enabled; the Hair
// Test minimum is 90 pixels lower than the tabbed one.
WindowPresentation presentWindow(const WindowInputs& inputs) {
  WindowPresentation window;
  window.showsTabs = !inputs.appleHairTest;
  window.setupPageEnabled = !inputs.sessionBusy && !inputs.hairPreparing;
  window.stopVREnabled = inputs.sessionBusy;
  // The menu command is greyed while a check runs, just like the banner's button.
  window.checkForUpdatesEnabled = inputs.updates != LauncherUpdateChecker::State::Kind::checking;
  window.contentMinimum = inputs.appleHairTest ? QSize(680, 650) : QSize(680, 740);
  return window;
}

LauncherWindow::LauncherWindow(bool appleHairTest, VRSessionModel& session, SetupModel* setup,
                               LauncherUpdateChecker& updates, Workspace& workspace, Dialogs* dialogs,
                               std::filesystem::path resources, NormalHairPrepare prepareHair,
                               QWidget* parent)
    : QMainWindow(parent), appleHairTest_(appleHairTest), session_(session), updates_(updates) {
  // Without a Dialogs, the window makes a QtDialogs and holds it in ownDialogs_, so it lives as
  // long as the pages that use it.
  if (!dialogs) {
    ownDialogs_ = std::make_unique<QtDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  setWindowTitle(QStringLiteral("KYV for Mac Launcher"));
  resize(kDefaultSize);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // A null setup also gives the Hair Test page when appleHairTest_ is false. tabs_, setupPage_ and
  // playPage_ then stay null, and each use checks them.
  if (appleHairTest_ || setup == nullptr) {
    content_ = new AppleHairTestView(session, workspace, *dialogs, central);
  } else {
    tabs_ = new QTabWidget(central);
    setupPage_ = new SetupView(*setup, workspace, *dialogs, resources, tabs_);
    tabs_->addTab(setupPage_, style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                  QStringLiteral("Setup"));
    playPage_ = new ContentView(
        session, *setup, workspace, resources, std::move(prepareHair), [this] { selectTab(kSetupTab); },
        tabs_);
    tabs_->addTab(playPage_, style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Play"));
    connect(playPage_, &ContentView::hairPreparingChanged, this, &LauncherWindow::redraw);
    tabs_->setCurrentIndex(0);
    content_ = tabs_;
  }
  banner_ = new LauncherUpdateView(updates, workspace, central);
  // Stretch 1 against 0: the content takes all extra height, and the banner keeps its own.
  column->addWidget(content_, 1);
  column->addWidget(banner_, 0);
  setCentralWidget(central);

  // The application menu: its About item, then the two commands.
  QMenu* application = menuBar()->addMenu(QStringLiteral("KYV for Mac Launcher"));
  QAction* about = application->addAction(QStringLiteral("About KYV for Mac Launcher"));
  connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(this, QStringLiteral("KYV for Mac Launcher"),
                       QStringLiteral("KYV for Mac Launcher ") + updates_.installedVersion());
  });
  checkForUpdates_ = application->addAction(QStringLiteral("Check for updates…"));
  stopVR_ = application->addAction(QStringLiteral("Stop VR"));
  stopVR_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  // Ctrl and period, which is Command and period on macOS, works from any window of the
  // application.
  stopVR_->setShortcutContext(Qt::ApplicationShortcut);
  application->addSeparator();
  quit_ = application->addAction(QStringLiteral("Quit KYV for Mac Launcher"));
  quit_->setShortcut(QKeySequence::Quit);
  // QuitRole lets Qt place the item where macOS expects Quit in the application menu.
  quit_->setMenuRole(QAction::QuitRole);

  connect(checkForUpdates_, &QAction::triggered, this, [this] { updates_.check(); });
  connect(stopVR_, &QAction::triggered, this, [this] {
    // A shortcut can fire while the item shows disabled for an instant; only a busy session stops.
    if (session_.busy()) session_.stop();
  });
  // Forwarded signal to signal; the window does not quit by itself.
  connect(quit_, &QAction::triggered, this, &LauncherWindow::quitRequested);
  connect(&session_, &VRSessionModel::busyChanged, this, &LauncherWindow::redraw);
  connect(&updates_, &LauncherUpdateChecker::stateChanged, this, &LauncherWindow::redraw);
  redraw();
}

LauncherWindow::~LauncherWindow() = default;

QString LauncherWindow::selectedTab() const {
  if (!tabs_) return {};
  // Any index other than 1 reads as setup.
  return tabs_->currentIndex() == 1 ? kPlayTab : kSetupTab;
}

void LauncherWindow::selectTab(const QString& tag) {
  // Any tag other than "play" selects Setup.
  if (tabs_) tabs_->setCurrentIndex(tag == kPlayTab ? 1 : 0);
}

void LauncherWindow::redraw() {
  presentation_ = presentWindow(
      {appleHairTest_, session_.busy(), updates_.state().kind(), playPage_ && playPage_->hairPreparing()});
  // The minimum holds the banner too: the pages scroll in what is left above it, and a banner
  // with release notes does not push its own buttons below a small screen's edge.
  centralWidget()->setMinimumSize(presentation_.contentMinimum);
  if (setupPage_) setupPage_->setEnabled(presentation_.setupPageEnabled);
  stopVR_->setEnabled(presentation_.stopVREnabled);
  checkForUpdates_->setEnabled(presentation_.checkForUpdatesEnabled);
}

void LauncherWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  Q_EMIT contentShown();
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
  // Closing is a quit, and a quit may have to wait for a session or a setup command to end.
  event->ignore();
  Q_EMIT quitRequested();
}

}  // namespace kyv::launcher
