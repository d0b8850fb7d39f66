/*
 * Implements the desktop workspace by turning each request into a URL handed to
 * QDesktopServices::openUrl, with local paths converted through QUrl::fromLocalFile.
 */
#include "app/workspace.hpp"

#include <QDesktopServices>

namespace kyv::launcher {

namespace {

QUrl localAddress(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

}  // namespace

void DesktopWorkspace::openFolder(const std::filesystem::path& folder) {
  QDesktopServices::openUrl(localAddress(folder));
}

// Opens the parent folder instead of selecting the file, and ignores whether opening succeeded.
void DesktopWorkspace::revealFile(const std::filesystem::path& file) {
  QDesktopServices::openUrl(localAddress(file.parent_path()));
}

void DesktopWorkspace::openWebPage(const QUrl& address) {
  QDesktopServices::openUrl(address);
}

}  // namespace kyv::launcher
