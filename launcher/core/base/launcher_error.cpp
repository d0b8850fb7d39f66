/*
 * Builds each kind of LauncherError with its user-facing description. Only system errors keep an
 * error_code; the other kinds pass an empty one.
 */
#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

// The installation sentence becomes the description unchanged.
LauncherError::LauncherError(InstallationError error)
    : LauncherError(Kind::Installation, error.errorDescription(), {}) {}

LauncherError LauncherError::system(std::error_code code, std::string_view action,
                                    const std::filesystem::path& path) {
  // The description joins the action, the path's text and the system's message for the code.
  return LauncherError(
      Kind::System,
      QStringLiteral("Could not %1 %2: %3")
          .arg(QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size())),
               QString::fromStdString(path.string()), QString::fromStdString(code.message())),
      code);
}

LauncherError LauncherError::content(QString text) {
  return LauncherError(Kind::Content, std::move(text), {});
}

LauncherError LauncherError::cancelled() {
  return LauncherError(Kind::Cancelled, QStringLiteral("The operation was cancelled."), {});
}

}  // namespace kyv::launcher
