/*
 * Turns the update checker's state into a BannerPresentation and shows it in a banner.
 * presentBanner maps each state kind to texts and flags. LauncherUpdateView rebuilds that
 * presentation on every stateChanged and applies it to its labels, progress bar, buttons and
 * release-notes box. The Download button reads the stored presentation, so it opens the address of
 * the release shown at that moment. ReleaseNotes sizes itself by height for width and caches the
 * height for the last width, so repeated layout passes do not lay the text out again.
 */
#include "app/launcher_update_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "app/style.hpp"
#include "app/workspace.hpp"

namespace kyv::launcher {

using Kind = LauncherUpdateChecker::State::Kind;

namespace {

// The release notes: plain text that wraps anywhere a word is too long for the line, as high as
// its text up to kNotesLines lines, scrolling beyond. Short notes look like a label.
class ReleaseNotes final : public QTextEdit {
 public:
  explicit ReleaseNotes(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("releaseNotes"));
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Breaks at word boundaries when it can, and inside a word only when one word is wider than
    // the line, so an endless word cannot widen the banner.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(0);
    // The banner's bar shows through, as behind a label.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    // A Fixed vertical policy with height for width: the layout gives exactly the height
    // heightForWidth returns, so the notes neither stretch nor get squeezed.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setNotes(const QString& notes) {
    // Unchanged notes are skipped, so the many redraws that leave them alone keep the text and the
    // measured height.
    if (toPlainText() == notes) return;
    setPlainText(notes);
    // The cached height belongs to the old text; updateGeometry makes the layout ask
    // heightForWidth again.
    measured_.reset();
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // measured_ holds the last (width, height) pair; only a new width, or notes that reset it, lay
    // the text out again.
    if (!measured_ || measured_->first != width) {
      // Laid out on a copy: the shown document's width is the widget's own business.
      std::unique_ptr<QTextDocument> copy(document()->clone());
      copy->setDefaultFont(font());
      // Keeps the text width positive; a negative text width would lay the text out unwrapped.
      copy->setTextWidth(std::max(width, 1));
      // Rounded up, so a height of 37.4 gives 38 and the last line is not clipped.
      const int textHeight = static_cast<int>(std::ceil(copy->size().height()));
      // Capped at kNotesLines line spacings: with 6 lines and a spacing of 15 pixels, tall notes
      // stop at 90 pixels and the rest scrolls.
      measured_.emplace(width, std::min(textHeight, fontMetrics().lineSpacing() * kNotesLines));
    }
    return measured_->second;
  }
  // The current width is reported as is; only the height matters under the Fixed vertical policy.
  QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
  // Any width: the text wraps to it.
  QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    // The layout asks for the height at the width it gives; keep the widget at that height.
    const int wanted = heightForWidth(width());
    // Only when the heights differ, because updateGeometry starts another layout pass and another
    // resize; equal heights end that cycle.
    if (height() != wanted) updateGeometry();
  }

 private:
  static constexpr int kNotesLines = LauncherUpdateView::kNotesLines;
  // Mutable because the const heightForWidth fills it; first is the width, second the height.
  mutable std::optional<std::pair<int, int>> measured_;
};

}  // namespace

// Each state shows the header. Only checking shows the spinner and greys the check button. Only
// available fills the title, notes and download fields. Idle and checking leave the status empty,
// so the banner is just the header row.
BannerPresentation presentBanner(const LauncherUpdateChecker::State& state, const QString& installedVersion) {
  BannerPresentation banner;
  banner.header = QStringLiteral("Launcher ") + installedVersion;
  banner.showsProgress = state.is(Kind::checking);
  banner.checkEnabled = !state.is(Kind::checking);
  switch (state.kind()) {
    case Kind::idle:
    case Kind::checking:
      break;
    case Kind::upToDate:
      banner.status = QStringLiteral("You have the latest launcher.");
      break;
    case Kind::failed:
      banner.status =
          QStringLiteral("Could not check for updates. Check your internet connection and try again.");
      break;
    case Kind::available: {
      // Relies on an available state carrying its release.
      const LauncherRelease& release = *state.release();
      banner.availableTitle = QStringLiteral("Version ") + release.version + QStringLiteral(" is available.");
      banner.notes = release.notes;
      banner.showsDownload = true;
      banner.downloadHint = QStringLiteral(
          "After playing, quit the launcher and replace it in Applications. Your game and settings stay "
          "saved.");
      banner.downloadAddress = release.downloadAddress();
      break;
    }
  }
  return banner;
}

// Builds the header row, then the status, title and notes rows, then the download row. It then
// wires the buttons and the checker, and draws once so the banner is right before the first
// stateChanged.
LauncherUpdateView::LauncherUpdateView(LauncherUpdateChecker& updates, Workspace& workspace, QWidget* parent)
    : QWidget(parent), updates_(updates), workspace_(workspace) {
  setObjectName(QStringLiteral("LauncherUpdateView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::AlternateBase);  // the bar under the content
  setFont(style::calloutFont(font()));

  auto* rows = new QVBoxLayout(this);
  rows->setSpacing(6);
  rows->setContentsMargins(12, 12, 12, 12);

  auto* headerRow = new QHBoxLayout;
  header_ = style::plainLabel(this);
  style::makeSecondary(*header_);
  progress_ = new QProgressBar(this);
  // A range of 0 to 0 makes the bar indeterminate, a busy animation with no percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 10);
  check_ = new QPushButton(QStringLiteral("Check for updates"), this);
  headerRow->addWidget(header_);
  headerRow->addStretch(1);
  headerRow->addWidget(progress_);
  headerRow->addWidget(check_);
  rows->addLayout(headerRow);

  status_ = style::plainLabel(this);
  style::makeSecondary(*status_);
  availableTitle_ = style::plainLabel(this);
  QFont semibold = availableTitle_->font();
  semibold.setWeight(QFont::DemiBold);
  availableTitle_->setFont(semibold);
  notes_ = new ReleaseNotes(this);
  style::setTone(*notes_, style::Tone::secondary);
  rows->addWidget(status_);
  rows->addWidget(availableTitle_);
  rows->addWidget(notes_);

  // The button and hint share one container, so redraw shows or hides the whole row with one call.
  downloadRow_ = new QWidget(this);
  auto* downloadLayout = new QHBoxLayout(downloadRow_);
  downloadLayout->setContentsMargins(0, 0, 0, 0);
  auto* download = new QPushButton(QStringLiteral("Download update"), downloadRow_);
  downloadHint_ = style::plainLabel(downloadRow_);
  style::makeSecondary(*downloadHint_);
  downloadLayout->addWidget(download);
  // Stretch 1: the hint takes the leftover width and wraps, while the button keeps its own size.
  downloadLayout->addWidget(downloadHint_, 1);
  rows->addWidget(downloadRow_);

  connect(check_, &QPushButton::clicked, this, [this] { updates_.check(); });
  connect(download, &QPushButton::clicked, this, [this] {
    // The address of the release shown now, exactly as the feed gave it; nothing is downloaded here.
    if (presentation_.showsDownload) workspace_.openWebPage(presentation_.downloadAddress);
  });
  connect(&updates_, &LauncherUpdateChecker::stateChanged, this, &LauncherUpdateView::redraw);
  redraw();
}

// Recomputes the presentation from the checker and applies each field. Hidden labels still get an
// empty text through value_or, so an old message never reappears when they show again.
void LauncherUpdateView::redraw() {
  presentation_ = presentBanner(updates_.state(), updates_.installedVersion());
  header_->setText(presentation_.header);
  progress_->setVisible(presentation_.showsProgress);
  check_->setEnabled(presentation_.checkEnabled);
  status_->setVisible(presentation_.status.has_value());
  status_->setText(presentation_.status.value_or(QString()));
  availableTitle_->setVisible(presentation_.availableTitle.has_value());
  availableTitle_->setText(presentation_.availableTitle.value_or(QString()));
  // The notes share the title's visibility: they show only with a release, even when they are
  // empty.
  notes_->setVisible(presentation_.availableTitle.has_value());
  // notes_ is declared as a QTextEdit, but it is only ever the ReleaseNotes made in the
  // constructor, so the cast holds.
  static_cast<ReleaseNotes*>(notes_)->setNotes(presentation_.notes);
  downloadRow_->setVisible(presentation_.showsDownload);
  downloadHint_->setText(presentation_.downloadHint);
}

}  // namespace kyv::launcher
