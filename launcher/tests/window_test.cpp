// The window and the quit: what is enabled for which model states, the tabs or the Hair Test page,
// the automatic update check, and the delegate's answers to a quit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "app/launcher_app.hpp"
#include "app/launcher_update_view.hpp"
#include "app/launcher_window.hpp"
#include "app/setup_link.hpp"
#include "app/views/apple_hair_test_view.hpp"
#include "app/views/setup_view.hpp"
#include "app_test_support.hpp"
#include "core/base/platform.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

using namespace std::chrono_literals;
using Kind = LauncherUpdateChecker::State::Kind;
using Reply = AppDelegate::TerminateReply;
using testing::FakeSession;
using testing::FakeSetup;
using testing::ManualClock;
using testing::RecordingWorkspace;

TEST(LauncherWindow, PresentsTheModelsStates) {
  struct Case {
    WindowInputs inputs;
    WindowPresentation expected;
  };
  const QSize tabs(680, 740), hairTest(680, 650);
  const Case cases[] = {
      {{false, false, Kind::idle}, {true, true, false, true, tabs}},
      {{false, true, Kind::idle}, {true, false, true, true, tabs}},
      {{false, false, Kind::checking}, {true, true, false, false, tabs}},
      {{false, true, Kind::available}, {true, false, true, true, tabs}},
      {{false, false, Kind::failed}, {true, true, false, true, tabs}},
      {{true, false, Kind::upToDate}, {false, true, false, true, hairTest}},
      {{true, true, Kind::checking}, {false, false, true, false, hairTest}},
      // The Play tab's Normal hair preparation holds the installation.
      {{false, false, Kind::idle, true}, {true, false, false, true, tabs}},
      {{false, true, Kind::idle, true}, {true, false, true, true, tabs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "hair test " << c.inputs.appleHairTest << ", busy " << c.inputs.sessionBusy << ", hair "
                 << c.inputs.hairPreparing << ", updates " << int(c.inputs.updates));
    EXPECT_EQ(presentWindow(c.inputs), c.expected);
  }
}

// A window on fake models with a fetch the test answers.
struct Window {
  explicit Window(bool appleHairTest = false)
      : updates(
            "1.2.3", [this](auto done) { fetches.push_back(std::move(done)); },
            ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}}),
        window(appleHairTest, session, appleHairTest ? nullptr : &setup, updates, workspace) {}

  std::vector<std::function<void(LauncherUpdateChecker::FetchResult)>> fetches;
  FakeSession session;
  FakeSetup setup;
  RecordingWorkspace workspace;
  LauncherUpdateChecker updates;
  LauncherWindow window;
};

TEST(LauncherWindow, HoldsTheTabsAboveTheBanner) {
  Window w;
  EXPECT_EQ(w.window.windowTitle(), "KYV for Mac Launcher");
  EXPECT_EQ(w.window.size(), QSize(760, 820));
  auto* tabs = qobject_cast<QTabWidget*>(&w.window.content());
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "Setup");
  EXPECT_EQ(tabs->tabText(1), "Play");
  EXPECT_EQ(w.window.selectedTab(), "setup");
  w.window.selectTab("play");
  EXPECT_EQ(w.window.selectedTab(), "play");
  EXPECT_EQ(w.window.centralWidget()->minimumSize(), QSize(680, 740));

  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
  // The banner sits directly under the content, over the window's full width.
  const QRect content = w.window.content().geometry();
  const QRect banner = w.window.banner().geometry();
  EXPECT_EQ(banner.top(), content.bottom() + 1);
  EXPECT_EQ(banner.width(), content.width());
  QDir().mkpath(KYV_SCREENSHOT_DIR);
  EXPECT_TRUE(w.window.grab().save(KYV_SCREENSHOT_DIR "/window-tabs.png"));

  Window hair(true);
  EXPECT_TRUE(qobject_cast<AppleHairTestView*>(&hair.window.content()));
  EXPECT_EQ(hair.window.centralWidget()->minimumSize(), QSize(680, 650));
  EXPECT_EQ(hair.window.selectedTab(), "");
}

// Release notes that are one endless word or a thousand lines leave the window as it is with a few
// lines of notes: as wide as before and no taller, the Setup tab's buttons within it.
TEST(LauncherWindow, LongReleaseNotesLeaveTheWindowsSize) {
  const auto shownWith = [](const QString& notes, const QString& screenshot) {
    Window w;
    w.window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    w.window.checkForUpdatesAction().trigger();
    const QString version = "1.3.0";
    w.fetches.back()(HttpsResponse{
        200, QUrl("https://updates.test/updates/launcher.json"),
        QByteArray::fromStdString(LauncherRelease{
            version, "https://updates.test/downloads/KYV-for-Mac-Launcher-" + version + ".dmg", notes}
                                      .encoded())});
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.updates.state().is(Kind::available); }));
    EXPECT_TRUE(testing::saveScreenshot(w.window, screenshot));
    // Every button of the Setup page lies within the window's width.
    for (const QPushButton* button : w.window.content().findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(&w.window)) continue;
      EXPECT_LE(button->mapTo(&w.window, QPoint(button->width(), 0)).x(), w.window.width())
          << button->text().toStdString();
    }
    return w.window.size();
  };
  QString thousandLines;
  for (int i = 0; i < 999; ++i) thousandLines += QStringLiteral("a\n");
  thousandLines += u'a';
  const QSize few = shownWith(QStringLiteral("Faster start.\n").repeated(10), "window-notes-ten-lines");
  EXPECT_EQ(few.width(), 760);
  EXPECT_EQ(shownWith(QString(2000, u'W'), "window-notes-one-word"), few);
  EXPECT_EQ(shownWith(thousandLines, "window-notes-many-lines"), few);
}

// The window's pending layout requests run, as they would before the next paint.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
}

// Width and height, printable in a failure.
std::pair<int, int> dimensions(QSize size) {
  return {size.width(), size.height()};
}

// The banner lies within the content's minimum, whatever it shows: the notes and the pages scroll
// in what is left. At that minimum and on a 1280 x 800 screen every button of the banner is in
// view, and every button of both pages can be scrolled into view.
TEST(LauncherWindow, TheBannerFitsTheMinimumAndASmallScreen) {
  QString thousandLines;
  for (int i = 0; i < 999; ++i) thousandLines += QStringLiteral("a\n");
  thousandLines += u'a';
  const struct {
    const char* name;
    std::optional<QString> notes;  // none: no release found
  } cases[] = {{"no-release", std::nullopt},
               {"ten-lines", QStringLiteral("Faster start.\n").repeated(10)},
               {"one-word", QString(2000, u'W')},
               {"many-lines", thousandLines}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    if (c.notes) {
      w.window.checkForUpdatesAction().trigger();
      w.fetches.back()(HttpsResponse{
          200, QUrl("https://updates.test/updates/launcher.json"),
          QByteArray::fromStdString(LauncherRelease{
              "1.3.0", "https://updates.test/downloads/KYV-for-Mac-Launcher-1.3.0.dmg", *c.notes}
                                        .encoded())});
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.updates.state().is(Kind::available); }));
    }
    settle();
    // As small as it can be made.
    w.window.resize(1, 1);
    settle();
    EXPECT_EQ(dimensions(w.window.centralWidget()->size()), dimensions({680, 740}));

    for (const QSize screen : {w.window.size(), QSize(1280, 800)}) {
      SCOPED_TRACE(::testing::Message() << screen.width() << " x " << screen.height());
      w.window.resize(screen);
      settle();
      EXPECT_EQ(dimensions(w.window.size()), dimensions(screen));
      const QRect visible(QPoint(0, 0), screen);
      const auto inside = [&](const QWidget& widget, const QRect& area) {
        return area.contains(QRect(widget.mapTo(&w.window, QPoint(0, 0)), widget.size()));
      };
      bool offersDownload = false;
      for (const QPushButton* button : w.window.banner().findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&w.window)) continue;
        offersDownload = offersDownload || button->text() == "Download update";
        EXPECT_TRUE(inside(*button, visible)) << button->text().toStdString();
      }
      EXPECT_EQ(offersDownload, c.notes.has_value());
      for (const QString tab : {"setup", "play"}) {
        w.window.selectTab(tab);
        settle();
        for (QPushButton* button : w.window.content().findChildren<QPushButton*>()) {
          if (!button->isVisibleTo(&w.window)) continue;
          QWidget* parent = button->parentWidget();
          while (parent && !qobject_cast<QScrollArea*>(parent)) parent = parent->parentWidget();
          auto* scroll = qobject_cast<QScrollArea*>(parent);
          ASSERT_TRUE(scroll) << button->text().toStdString() << " is on no scrolling page";
          scroll->ensureWidgetVisible(button, 0, 0);
          settle();
          const QRect viewport(scroll->viewport()->mapTo(&w.window, QPoint(0, 0)),
                               scroll->viewport()->size());
          EXPECT_TRUE(inside(*button, visible) && inside(*button, viewport))
              << tab.toStdString() << ": " << button->text().toStdString();
        }
      }
      w.window.selectTab("setup");
      EXPECT_TRUE(testing::saveScreenshot(
          w.window, QStringLiteral("window-%1-%2x%3").arg(c.name).arg(screen.width()).arg(screen.height())));
    }
  }
}

TEST(LauncherWindow, StopVRActsOnABusySessionOnly) {
  Window w;
  QAction& stop = w.window.stopVRAction();
  EXPECT_EQ(stop.text(), "Stop VR");
  EXPECT_EQ(stop.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
  auto* setupPage = w.window.content().findChild<SetupView*>();
  ASSERT_TRUE(setupPage);

  EXPECT_FALSE(stop.isEnabled());
  stop.trigger();
  EXPECT_EQ(w.session.stops, 0);
  EXPECT_TRUE(setupPage->isEnabled());

  w.session.setBusy(true);
  EXPECT_TRUE(stop.isEnabled());
  // The Setup tab can still be chosen, but its page is disabled.
  EXPECT_FALSE(setupPage->isEnabled());
  w.window.selectTab("setup");
  EXPECT_EQ(w.window.selectedTab(), "setup");

  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  QTest::keyClick(&w.window, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_EQ(w.session.stops, 1);

  w.session.setBusy(false);
  EXPECT_FALSE(stop.isEnabled());
  EXPECT_TRUE(setupPage->isEnabled());
  QTest::keyClick(&w.window, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_EQ(w.session.stops, 1);
}

TEST(LauncherWindow, CheckForUpdatesIsGreyedWhileACheckRuns) {
  Window w;
  QAction& check = w.window.checkForUpdatesAction();
  EXPECT_EQ(check.text(), "Check for updates…");
  EXPECT_TRUE(check.isEnabled());
  check.trigger();
  EXPECT_EQ(w.fetches.size(), 1u);
  EXPECT_FALSE(check.isEnabled());
  w.fetches[0](std::unexpected(QStringLiteral("offline")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return check.isEnabled(); }));
  EXPECT_TRUE(w.updates.state().is(Kind::failed));
}

TEST(AppDelegate, QuitsAtOnceWithNothingBusy) {
  ManualClock clock;
  AppDelegate delegate(clock.wait());
  EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::now);

  FakeSession session;
  FakeSetup setup;
  delegate.setSession(&session);
  delegate.setSetup(&setup);
  EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::now);
  EXPECT_EQ(session.stops, 0);
  EXPECT_EQ(setup.cancels, 0);
  EXPECT_TRUE(clock.pending.empty());
}

TEST(AppDelegate, ABusySessionIsStoppedAndTheQuitFollowsItsCleanup) {
  FakeSession session;
  session.setBusy(true);
  {
    // Before the window's content was shown the delegate has no session: the quit is at once.
    ManualClock clock;
    AppDelegate delegate(clock.wait());
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::now);
    EXPECT_EQ(session.stops, 0);
  }
  for (const bool cleanupEnds : {true, false}) {
    SCOPED_TRACE(cleanupEnds ? "the clean-up ends" : "the clean-up does not end");
    ManualClock clock;
    AppDelegate delegate(clock.wait());
    delegate.setSession(&session);
    session.stops = 0;
    session.setBusy(true);
    QSignalSpy replies(&delegate, &AppDelegate::replyToApplicationShouldTerminate);
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
    EXPECT_EQ(session.stops, 1);
    ASSERT_EQ(clock.pending.size(), 1u);
    EXPECT_EQ(clock.pending[0].delay, AppDelegate::kSessionQuitLimit);
    EXPECT_EQ(replies.size(), 0);
    if (cleanupEnds) {
      // The session is idle once its clean-up has put everything back and released its locks.
      session.setBusy(false);
      ASSERT_EQ(replies.size(), 1);
      clock.pass(AppDelegate::kSessionQuitLimit);
      EXPECT_EQ(replies.size(), 1);
    } else {
      clock.pass(AppDelegate::kSessionQuitLimit);
      ASSERT_EQ(replies.size(), 1);
    }
    EXPECT_EQ(replies[0][0].toBool(), true);
  }
}

TEST(AppDelegate, ARunningSetupCommandIsCancelledBeforeTheQuit) {
  {
    // The command ends after its cancellation: the quit follows at once.
    ManualClock clock;
    AppDelegate delegate(clock.wait());
    FakeSetup setup;
    setup.setBusy(true);
    setup.onCancel = [](FakeSetup& s) { QTimer::singleShot(0, &s, [&s] { s.setBusy(false); }); };
    delegate.setSetup(&setup);
    QSignalSpy replies(&delegate, &AppDelegate::replyToApplicationShouldTerminate);
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
    EXPECT_EQ(setup.cancels, 1);
    ASSERT_TRUE(replies.wait());
    EXPECT_EQ(replies.size(), 1);
    clock.pass(AppDelegate::kSetupCancelLimit);
    EXPECT_EQ(replies.size(), 1);
  }
  {
    // A command that does not end holds the quit only up to the limit.
    ManualClock clock;
    AppDelegate delegate(clock.wait());
    FakeSetup setup;
    setup.setBusy(true);
    delegate.setSetup(&setup);
    QSignalSpy replies(&delegate, &AppDelegate::replyToApplicationShouldTerminate);
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
    EXPECT_EQ(replies.size(), 0);
    clock.pass(AppDelegate::kSetupCancelLimit);
    EXPECT_EQ(replies.size(), 1);
  }
  {
    // Both busy: the quit waits for the session's clean-up and for the command.
    ManualClock clock;
    AppDelegate delegate(clock.wait());
    FakeSession session;
    FakeSetup setup;
    session.setBusy(true);
    setup.setBusy(true);
    delegate.setSession(&session);
    delegate.setSetup(&setup);
    QSignalSpy replies(&delegate, &AppDelegate::replyToApplicationShouldTerminate);
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
    EXPECT_EQ(session.stops, 1);
    EXPECT_EQ(setup.cancels, 1);
    setup.setBusy(false);
    EXPECT_EQ(replies.size(), 0);
    session.setBusy(false);
    EXPECT_EQ(replies.size(), 1);
  }
}

// Living processes with this argument (zombies do not count).
int processesWithArgument(const std::string& argument) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = testing::readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z') continue;
    std::string commandLine = testing::readFile(entry.path() / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if ((commandLine + " ").find(" " + argument + " ") != std::string::npos) ++count;
  }
  return count;
}

// A setup step that runs one long command (and, unlike a real step, stays busy after it).
Task<void> longSetupStep(SetupController* setup, std::filesystem::path program,
                         std::optional<Result<QString>>* outcome) {
  setup->beginStep(InstallationStep::windows);
  auto command = setup->command(std::move(program), std::vector<std::string>(),
                                std::map<std::string, std::string>(), std::chrono::hours(1));
  *outcome = co_await std::move(command);
}

TEST(SetupLink, AQuitDuringASetupCommandEndsTheCommandsWholeProcessGroup) {
  testing::TempFolder temp;
  std::filesystem::create_directories(temp / "Root");
  // The sleeps carry a length no other copy of this test running at the same time shares.
  char marker[32];
  std::snprintf(marker, sizeof marker, "299.%07d", int(::getpid()));
  const auto program = testing::writeFile(
      temp / "long", std::string("#!/bin/sh\nsleep ") + marker + " &\nsleep " + marker + "\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  SetupLink link(std::make_unique<SetupController>(InstallationLayout(temp / "Root")));
  std::optional<Result<QString>> outcome;
  link.start(longSetupStep(&link.controller(), program, &outcome));
  ASSERT_TRUE(link.busy());
  // Both sleeps of the command's group are running.
  ASSERT_TRUE(testing::runUntilWithin([&] { return processesWithArgument(marker) == 2; }));

  ManualClock clock;
  AppDelegate delegate(clock.wait());
  delegate.setSetup(&link);
  QSignalSpy replies(&delegate, &AppDelegate::replyToApplicationShouldTerminate);
  EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
  ASSERT_TRUE(testing::runUntilWithin([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);
  // Everything the command started ends (the runner's last signal may still be on its way).
  EXPECT_TRUE(QTest::qWaitFor([&] { return processesWithArgument(marker) == 0; }, 30000));
  // This step never leaves busy: the quit goes ahead at the limit.
  EXPECT_EQ(replies.size(), 0);
  clock.pass(AppDelegate::kSetupCancelLimit);
  EXPECT_EQ(replies.size(), 1);
}

// The application on fake models; `exits` records the codes it ended with.
struct App {
  explicit App(bool appleHairTest = false) {
    LauncherParts parts;
    parts.makeSession = [this](const DevelopmentConfiguration&, std::shared_ptr<UsageRecording>) {
      auto made = std::make_unique<FakeSession>();
      session = made.get();
      return made;
    };
    parts.makeSetup = [this](const InstallationLayout&) {
      auto made = std::make_unique<FakeSetup>();
      setup = made.get();
      return made;
    };
    parts.fetch = [this](auto done) { fetches.push_back(std::move(done)); };
    parts.services =
        ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}};
    parts.workspace = std::make_shared<RecordingWorkspace>();
    parts.wait = clock.wait();
    parts.exit = [this](int code) { exits.push_back(code); };
    const QByteArray plist =
        appleHairTest
            ? "<plist><dict><key>KYVAppleHairTest</key><true/></dict></plist>"
            : "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>";
    app = std::make_unique<LauncherApp>(*BundleInfo::parse(plist), home / "Resources", std::move(parts));
  }

  testing::TempFolder home;
  platform::HomeFolderOverride homeOverride{home.path()};
  ManualClock clock;
  FakeSession* session = nullptr;
  FakeSetup* setup = nullptr;
  std::vector<std::function<void(LauncherUpdateChecker::FetchResult)>> fetches;
  std::vector<int> exits;
  std::unique_ptr<LauncherApp> app;
};

TEST(LauncherApp, ChecksForUpdatesOnceWhenTheWindowIsFirstShown) {
  for (bool appleHairTest : {false, true}) {
    SCOPED_TRACE(appleHairTest);
    App a(appleHairTest);
    a.app->window();
    EXPECT_TRUE(a.fetches.empty());
    a.app->show();
    ASSERT_EQ(a.fetches.size(), 1u);
    a.fetches[0](std::unexpected(QStringLiteral("offline")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.app->updates().state().is(Kind::failed); }));

    a.app->window().hide();
    a.app->show();
    EXPECT_EQ(a.fetches.size(), 1u);
    EXPECT_EQ(a.app->delegate().session(), a.session);
  }
}

TEST(LauncherApp, QuitsIdleAtOnceAndBusyOnceTheSessionsCleanupHasEnded) {
  {
    App a;
    a.app->show();
    a.app->window().close();
    EXPECT_EQ(a.exits, std::vector{0});
  }
  {
    App a;
    a.app->show();
    a.session->setBusy(true);
    a.app->window().quitAction().trigger();
    EXPECT_TRUE(a.exits.empty());
    EXPECT_EQ(a.session->stops, 1);
    // Asking again during the clean-up stops nothing twice.
    a.app->requestQuit();
    EXPECT_EQ(a.session->stops, 1);
    a.session->setBusy(false);
    EXPECT_EQ(a.exits, std::vector{0});
  }
  {
    // A quit before the window was ever shown does not wait for the session.
    App a;
    a.session->setBusy(true);
    a.app->requestQuit();
    EXPECT_EQ(a.exits, std::vector{0});
    EXPECT_EQ(a.session->stops, 0);
  }
}

}  // namespace
}  // namespace kyv::launcher
