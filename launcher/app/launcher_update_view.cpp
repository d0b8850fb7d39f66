#include "app/launcher_update_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/style.hpp"
#include "app/workspace.hpp"

namespace kyv::launcher {

using Kind = LauncherUpdateChecker::State::Kind;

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
  notes_ = style::plainLabel(this);
  style::makeSecondary(*notes_);
  rows->addWidget(status_);
  rows->addWidget(availableTitle_);
  rows->addWidget(notes_);

  downloadRow_ = new QWidget(this);
  auto* downloadLayout = new QHBoxLayout(downloadRow_);
  downloadLayout->setContentsMargins(0, 0, 0, 0);
  auto* download = new QPushButton(QStringLiteral("Download update"), downloadRow_);
  downloadHint_ = style::plainLabel(downloadRow_);
  style::makeSecondary(*downloadHint_);
  downloadLayout->addWidget(download);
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

void LauncherUpdateView::redraw() {
  presentation_ = presentBanner(updates_.state(), updates_.installedVersion());
  header_->setText(presentation_.header);
  progress_->setVisible(presentation_.showsProgress);
  check_->setEnabled(presentation_.checkEnabled);
  status_->setVisible(presentation_.status.has_value());
  status_->setText(presentation_.status.value_or(QString()));
  availableTitle_->setVisible(presentation_.availableTitle.has_value());
  availableTitle_->setText(presentation_.availableTitle.value_or(QString()));
  notes_->setVisible(presentation_.availableTitle.has_value());
  notes_->setText(presentation_.notes);
  downloadRow_->setVisible(presentation_.showsDownload);
  downloadHint_->setText(presentation_.downloadHint);
}

}  // namespace kyv::launcher
