#pragma once

// The one way the launcher hands something to the desktop: a folder to the file browser, a log to
// look at, a web address to the browser. Tests record what would have been opened.

#include <QUrl>

#include <filesystem>

namespace kyv::launcher {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens the folder in the file browser.
  virtual void openFolder(const std::filesystem::path& folder) = 0;
  // Shows the file in its folder (selected where the file browser can).
  virtual void revealFile(const std::filesystem::path& file) = 0;
  // Opens the address with the user's default handler for it.
  virtual void openWebPage(const QUrl& address) = 0;
};

// The desktop's own handlers (QDesktopServices). Showing a file opens its folder: the desktop
// offers no portable way to select it there.
class DesktopWorkspace final : public Workspace {
 public:
  void openFolder(const std::filesystem::path& folder) override;
  void revealFile(const std::filesystem::path& file) override;
  void openWebPage(const QUrl& address) override;
};

}  // namespace kyv::launcher
