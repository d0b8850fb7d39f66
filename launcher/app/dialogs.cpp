#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kyv::launcher {

std::optional<std::filesystem::path> QtDialogs::chooseFolder(const QString& message,
                                                             const std::filesystem::path& startFolder) {
  QFileDialog dialog(parent_, message);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // The message shows as the dialog's title and above the chooser, where a platform dialog has none.
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
  if (!startFolder.empty()) dialog.setDirectory(QString::fromStdString(startFolder.string()));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.size() != 1 || chosen.front().isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.front().toStdString());
}

bool QtDialogs::confirm(const Alert& alert) {
  QMessageBox box(parent_);
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(alert.message);
  // Paths in the informative text are shown as they are, never read as markup.
  QString informative = alert.informativeText.toHtmlEscaped();
  informative.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  box.setInformativeText(QStringLiteral("<p>") + informative + QStringLiteral("</p>"));
  QPushButton* cancel = box.addButton(alert.cancelButton, QMessageBox::RejectRole);
  QPushButton* accept = box.addButton(alert.acceptButton, QMessageBox::DestructiveRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == accept;
}

}  // namespace kyv::launcher
