// The update banner: what each state shows, notes shown as they are, the address handed to the
// desktop, and screenshots of its states in the test output.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "app/launcher_update_view.hpp"
#include "app_test_support.hpp"

namespace kyv::launcher {
namespace {

using State = LauncherUpdateChecker::State;
using testing::RecordingWorkspace;

// The failed state's sentence; the later check also proves it is not shown while a found release
// is still offered.
const QString kFailedText =
    QStringLiteral("Could not check for updates. Check your internet connection and try again.");
// The hint shown together with an available release.
const QString kHint = QStringLiteral(
    "After playing, quit the launcher and replace it in Applications. Your game and settings stay saved.");

// The download address ends with the version, so "1.3.0" gives the address the "available" case
// expects.
LauncherRelease release(const QString& version, const QString& notes) {
  return LauncherRelease{version, "https://updates.test/downloads/KYV-for-Mac-Launcher-" + version + ".dmg",
                         notes};
}

TEST(LauncherUpdateView, PresentsEachStateOfTheCheck) {
  const LauncherRelease found = release("1.3.0", "Faster start.");
  struct Case {
    const char* name;
    State state;
    BannerPresentation expected;
  };
  // The fields are given by position: only the checking case sets the second field and clears the
  // third, and only the available case carries a version sentence, the notes, a true flag, the
  // hint and an address.
  const Case cases[] = {
      {"idle", State::idle(), {"Launcher 1.2.3", false, true, std::nullopt, std::nullopt, {}, false, {}, {}}},
      {"checking",
       State::checking(),
       {"Launcher 1.2.3", true, false, std::nullopt, std::nullopt, {}, false, {}, {}}},
      {"up to date",
       State::upToDate(),
       {"Launcher 1.2.3", false, true, "You have the latest launcher.", std::nullopt, {}, false, {}, {}}},
      {"failed",
       State::failed(),
       {"Launcher 1.2.3", false, true, kFailedText, std::nullopt, {}, false, {}, {}}},
      {"available",
       State::available(found),
       {"Launcher 1.2.3", false, true, std::nullopt, "Version 1.3.0 is available.", "Faster start.", true,
        kHint, QUrl("https://updates.test/downloads/KYV-for-Mac-Launcher-1.3.0.dmg")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case passes "1.2.3" as the installed version, which each presentation shows as
    // "Launcher 1.2.3".
    EXPECT_EQ(presentBanner(c.state, "1.2.3"), c.expected);
  }
}

// Saves what the widget shows now, at the window's width, as <name>.png in the test output.
void screenshot(QWidget& widget, const QString& name) {
  // heightForWidth(760) makes the grab as tall as the layout wants at that width.
  widget.resize(760, widget.heightForWidth(760));
  QDir().mkpath(KYV_SCREENSHOT_DIR);
  const QString file = QStringLiteral(KYV_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
  EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
}

// A checker whose fetches the test answers, with the banner on it.
struct Banner {
  // The fetch only stores its completion in `pending`, so the test decides when each check ends
  // and with what.
  explicit Banner(const QString& installed = "1.2.3")
      : checker(
            installed, [this](auto done) { pending.push_back(std::move(done)); },
            ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}}),
        view(checker, workspace) {
    view.resize(760, 10);
    // Shown, because labelShowing() and the isVisible() checks are false for every child of a
    // hidden widget.
    view.show();
  }
  void answer(const QByteArray& body) {
    // Answers the most recent fetch with status 200 from the feed's own address; older completions
    // stay unanswered.
    pending.back()(HttpsResponse{200, QUrl("https://updates.test/updates/launcher.json"), body});
    settle();
  }
  void fail() {
    // A fetch that fails with the reason "offline", in place of any response.
    pending.back()(std::unexpected(QStringLiteral("offline")));
    settle();
  }
  void settle() {
    // An ASSERT in this helper ends only the helper, and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(State::Kind::checking); }));
  }
  QPushButton& button(const QString& text) {
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
      if (b->text() == text) return *b;
    }
    // Throws, so a missing button fails the test instead of leading to a null reference.
    throw std::runtime_error("no button " + text.toStdString());
  }
  QTextEdit& notes() {
    auto* shown = view.findChild<QTextEdit*>(QStringLiteral("releaseNotes"));
    if (!shown) throw std::runtime_error("no release notes");
    return *shown;
  }
  QLabel* labelShowing(const QString& text) {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      // Only visible labels count, so text kept by a hidden part of another state does not match.
      if (label->text() == text && label->isVisible()) return label;
    }
    return nullptr;
  }

  // Members are built in this order: `pending` and `workspace` exist before the checker and the
  // view that use them.
  std::vector<std::function<void(LauncherUpdateChecker::FetchResult)>> pending;
  RecordingWorkspace workspace;
  LauncherUpdateChecker checker;
  LauncherUpdateView view;
};

TEST(LauncherUpdateView, OffersTheFoundReleaseAndKeepsItAfterAFailedCheck) {
  Banner banner;
  screenshot(banner.view, "banner-idle");
  QPushButton& check = banner.button("Check for updates");
  QTest::mouseClick(&check, Qt::LeftButton);
  // Exactly one fetch was started by the click.
  ASSERT_EQ(banner.pending.size(), 1u);
  EXPECT_FALSE(check.isEnabled());
  // Pressing it again while a check runs starts nothing.
  QTest::mouseClick(&check, Qt::LeftButton);
  banner.checker.check();
  EXPECT_EQ(banner.pending.size(), 1u);
  screenshot(banner.view, "banner-checking");

  // The version with leading zeros is expected in the label exactly as written.
  const QString feedAddress = "https://updates.test/downloads/KYV-for-Mac-Launcher-01.10.0.dmg";
  // Markup, an entity, a link and an image: each must appear as its plain characters.
  const QString notes = "<b>Bold</b> &amp; <a href=\"https://evil.test\">link</a>\n<img src=x>Second line";
  banner.answer(QByteArray::fromStdString(LauncherRelease{"01.10.0", feedAddress, notes}.encoded()));
  EXPECT_TRUE(check.isEnabled());
  ASSERT_TRUE(banner.labelShowing("Version 01.10.0 is available."));
  // The notes as they are: markup shows as its characters, and no link can be followed.
  QTextEdit& shownNotes = banner.notes();
  EXPECT_TRUE(shownNotes.isVisible());
  EXPECT_EQ(shownNotes.toPlainText(), notes);
  EXPECT_TRUE(shownNotes.isReadOnly());
  EXPECT_FALSE(shownNotes.textInteractionFlags() & Qt::LinksAccessibleByMouse);
  // Three short lines are shown whole.
  EXPECT_EQ(shownNotes.verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(banner.labelShowing(kHint));
  screenshot(banner.view, "banner-available");

  QTest::mouseClick(&banner.button("Download update"), Qt::LeftButton);
  ASSERT_EQ(banner.workspace.pages.size(), 1);
  // The fully encoded address equals the feed's text, so the desktop receives it unchanged.
  EXPECT_EQ(banner.workspace.pages[0].toString(QUrl::FullyEncoded), feedAddress);

  // A later check that fails still offers the release.
  QTest::mouseClick(&check, Qt::LeftButton);
  banner.fail();
  EXPECT_TRUE(banner.labelShowing("Version 01.10.0 is available."));
  EXPECT_FALSE(banner.labelShowing(kFailedText));
  QTest::mouseClick(&banner.button("Download update"), Qt::LeftButton);
  // The download is still offered after the failure, so a second page is opened.
  EXPECT_EQ(banner.workspace.pages.size(), 2);
}

TEST(LauncherUpdateView, ShowsTheOutcomeOfEachCheck) {
  Banner banner;
  banner.checker.check();
  // A release with the installed version counts as up to date.
  banner.answer(QByteArray::fromStdString(release("1.2.3", "Same version.").encoded()));
  EXPECT_TRUE(banner.labelShowing("You have the latest launcher."));
  EXPECT_FALSE(banner.button("Download update").isVisible());
  screenshot(banner.view, "banner-up-to-date");

  banner.checker.check();
  banner.fail();
  EXPECT_TRUE(banner.labelShowing(kFailedText));
  EXPECT_FALSE(banner.labelShowing("You have the latest launcher."));
  EXPECT_FALSE(banner.button("Download update").isVisible());
  screenshot(banner.view, "banner-failed");
  // Neither outcome opens any page.
  EXPECT_TRUE(banner.workspace.pages.isEmpty());
}

// Notes that pass the feed's rules but would make the window as wide or as tall as their text: they
// wrap anywhere, take at most kNotesLines lines, and the rest scrolls into view.
TEST(LauncherUpdateView, LongNotesWrapAnywhereAndScroll) {
  QString lines;
  // 999 lines of "a" and a last "a" without a newline: 1000 lines.
  for (int i = 0; i < 999; ++i) lines += QStringLiteral("a\n");
  lines += u'a';
  const struct {
    const char* name;
    QString notes;
  } cases[] = {{"one-word", QString(2000, u'W')}, {"many-lines", lines}};
  // Ten short lines already fill the notes' height.
  Banner reference;
  reference.checker.check();
  // Ten lines of "Line." already reach the notes' full height, so this banner's height is the one
  // the long cases must keep.
  reference.answer(
      QByteArray::fromStdString(release("1.3.0", QStringLiteral("Line.\n").repeated(10)).encoded()));
  const int referenceHeight = reference.view.heightForWidth(760);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Banner banner;
    banner.checker.check();
    banner.answer(QByteArray::fromStdString(release("1.3.0", c.notes).encoded()));
    ASSERT_TRUE(banner.labelShowing("Version 1.3.0 is available."));
    screenshot(banner.view, QStringLiteral("banner-notes-") + c.name);

    QTextEdit& notes = banner.notes();
    EXPECT_EQ(notes.toPlainText(), c.notes);
    // The minimum width stays within 760, so the long word wraps instead of widening the window.
    EXPECT_LE(banner.view.minimumSizeHint().width(), 760);
    EXPECT_LE(notes.height(), notes.fontMetrics().lineSpacing() * LauncherUpdateView::kNotesLines);
    EXPECT_EQ(banner.view.heightForWidth(760), referenceHeight);
    // A positive maximum means the lines beyond kNotesLines can be scrolled into view.
    EXPECT_GT(notes.verticalScrollBar()->maximum(), 0) << "the rest of the notes cannot be reached";
    EXPECT_TRUE(banner.button("Download update").isVisible());
  }
}

}  // namespace
}  // namespace kyv::launcher
