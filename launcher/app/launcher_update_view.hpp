#pragma once

// The update banner along the bottom of the window: the installed version with a "Check for
// updates" button, and below it the outcome of the last check. Texts, visibility and enabling come
// from presentBanner(); the widget only shows them.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

#include "core/update/launcher_update_checker.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace kyv::launcher {

class Workspace;

struct BannerPresentation {
  QString header;  // "Launcher " + installed version, secondary colour
  bool showsProgress = false;
  bool checkEnabled = true;
  // "You have the latest launcher." or the failure text, secondary colour.
  std::optional<QString> status;
  // The release found: "Version X is available.", its notes as they are (wrapped anywhere, at most
  // kNotesLines lines high, the rest scrolled to), the download row.
  std::optional<QString> availableTitle;
  QString notes;
  bool showsDownload = false;
  QString downloadHint;
  QUrl downloadAddress;

  friend bool operator==(const BannerPresentation&, const BannerPresentation&) = default;
};

BannerPresentation presentBanner(const LauncherUpdateChecker::State& state, const QString& installedVersion);

class LauncherUpdateView final : public QWidget {
  Q_OBJECT

 public:
  LauncherUpdateView(LauncherUpdateChecker& updates, Workspace& workspace, QWidget* parent = nullptr);

  // What the banner shows now.
  const BannerPresentation& presentation() const { return presentation_; }

  // Notes that pass the feed's rules may still be one endless word or a thousand lines: the banner
  // shows this many lines of them at most.
  static constexpr int kNotesLines = 6;

 private:
  void redraw();

  LauncherUpdateChecker& updates_;
  Workspace& workspace_;
  BannerPresentation presentation_;
  QLabel* header_;
  QProgressBar* progress_;
  QPushButton* check_;
  QLabel* status_;
  QLabel* availableTitle_;
  QTextEdit* notes_;
  QWidget* downloadRow_;
  QLabel* downloadHint_;
};

}  // namespace kyv::launcher
