#pragma once

// The window's modal questions: a folder to choose and an alert to confirm. The views ask through
// this interface; the application answers with Qt's dialogs, tests with fixed answers.

#include <QString>

#include <filesystem>
#include <optional>

#include "core/renderer/hair_test_preparation.hpp"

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

// The folder chooser (one folder, no files; an empty start folder leaves the choice of where to
// start to the dialog) and the warning alert.
class Dialogs : public FolderChooser {
 public:
  // A warning alert; true only when the user chose its accept button.
  virtual bool confirm(const Alert& alert) = 0;
};

// QFileDialog and QMessageBox over the window.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  std::optional<std::filesystem::path> chooseFolder(const QString& message,
                                                    const std::filesystem::path& startFolder) override;
  bool confirm(const Alert& alert) override;

 private:
  QWidget* parent_;
};

}  // namespace kyv::launcher
