#pragma once

// The errors of launcher operations. Whoever catches one shows its description as the failure text.

#include <QString>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kyv::launcher {

// One complete sentence for the user, with its remedy where there is one ("The private Windows
// environment is incomplete. Open Setup and run Verify.").
class InstallationError {
 public:
  static InstallationError message(QString sentence) { return InstallationError(std::move(sentence)); }
  // The sentence, unchanged.
  const QString& errorDescription() const { return sentence_; }

  friend bool operator==(const InstallationError&, const InstallationError&) = default;

 private:
  explicit InstallationError(QString sentence) : sentence_(std::move(sentence)) {}
  QString sentence_;
};

// An installation error, or the system's error of a file operation, or the text of a reader that
// refused a file's content, each passed up unchanged; or the cancellation of a long operation.
class LauncherError {
 public:
  enum class Kind { Installation, System, Content, Cancelled };

  LauncherError(InstallationError error);  // NOLINT: an installation error is a launcher error
  // `action` names what failed ("read", "write", "remove"...) for the description:
  // "Could not read /path/prefs.json: No such file or directory".
  static LauncherError system(std::error_code code, std::string_view action,
                              const std::filesystem::path& path);
  static LauncherError content(QString text);
  // A long operation stopped because its task was cancelled.
  static LauncherError cancelled();

  Kind kind() const { return kind_; }
  const QString& description() const { return description_; }
  // The system's code for a system error; empty otherwise.
  std::error_code code() const { return code_; }
  bool isInstallationError(const QString& sentence) const {
    return kind_ == Kind::Installation && description_ == sentence;
  }
  bool isCancellation() const { return kind_ == Kind::Cancelled; }

  friend bool operator==(const LauncherError&, const LauncherError&) = default;

 private:
  LauncherError(Kind kind, QString description, std::error_code code)
      : kind_(kind), description_(std::move(description)), code_(code) {}

  Kind kind_;
  QString description_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, LauncherError>;

inline std::unexpected<LauncherError> fail(const QString& sentence) {
  return std::unexpected(LauncherError(InstallationError::message(sentence)));
}

inline std::unexpected<LauncherError> fail(LauncherError error) {
  return std::unexpected(std::move(error));
}

}  // namespace kyv::launcher
