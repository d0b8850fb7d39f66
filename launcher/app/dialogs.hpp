#pragma once

// The window's modal questions: a folder to choose and an alert to confirm. The views ask through
// this interface; the application answers with Qt's dialogs, tests with fixed answers.

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace kyv::launcher {

struct Alert {
  QString message;
  QString informativeText;
  // The first button, the default: answers no.
  QString cancelButton;
  // The second button: answers yes.
  QString acceptButton;

  friend bool operator==(const Alert&, const Alert&) = default;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One folder (no files), starting in `start` when it is given; none when the user cancelled.
  virtual std::optional<std::filesystem::path> chooseFolder(
      const QString& message, const std::optional<std::filesystem::path>& start) = 0;
  // A warning alert; true only when the user chose its accept button.
  virtual bool confirm(const Alert& alert) = 0;
};

// QFileDialog and QMessageBox over the window.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  std::optional<std::filesystem::path> chooseFolder(
      const QString& message, const std::optional<std::filesystem::path>& start) override;
  bool confirm(const Alert& alert) override;

 private:
  QWidget* parent_;
};

}  // namespace kyv::launcher
