#pragma once

// The Hair Test build runs the game with the Apple renderer from an installation of its own, the
// test root, so that the user's regular installation is never changed. Its window's model prepares
// that private copy from the regular installation the user points it at: the renderer downloaded
// once and unpacked, the game, Windows environment, pairing and adb tools copied, the copied
// environment initialised for the renderer's Wine and marked, the runtime files, graphics DLLs and
// hair-quality preferences put in place. A stage whose result exists is skipped, so a failed or
// repeated run goes on from where the last one stopped.

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"
#include "core/environment/development_configuration.hpp"

namespace kyv::launcher {

// The window's folder chooser: a modal dialog for one folder (no files), or none when the user
// cancelled.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual std::optional<std::filesystem::path> chooseFolder(const QString& message,
                                                            const std::filesystem::path& startFolder) = 0;
};

class HairTestPreparation final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(QStringList missing READ missing NOTIFY missingChanged)
  Q_PROPERTY(bool verified READ verified NOTIFY verifiedChanged)

 public:
  // The run configuration as the window's VR session has it now.
  using ConfigurationSource = std::function<DevelopmentConfiguration()>;
  using Progress = std::function<void(const QString&)>;

  // The chooser must outlive the model.
  HairTestPreparation(ConfigurationSource configuration, FolderChooser& chooser, QObject* parent = nullptr);

  bool preparing() const { return preparing_; }
  // The last progress text, or the outcome.
  const QString& message() const { return message_; }
  // Labels of what the VR session still lacks, computed at the end of each preparation.
  const QStringList& missing() const { return missing_; }
  bool verified() const { return verified_; }

  // What the session still lacks, now: `missing` from the configuration, then `verified`.
  void refreshReadiness();

  // Asks for the regular installation folder and prepares the copy from it off the main thread,
  // publishing each progress text; nothing happens when the user cancels or while a preparation
  // runs.
  Task<void> prepare();

  // The pipeline, blocking the calling thread (never the main thread's event loop): `progress` is
  // called on that thread with each stage's text and returns before the pipeline goes on. The test
  // root's "setup.lock" is taken before anything changes and held to the end (while another window
  // prepares: "Stop VR or wait for the other setup window before changing this installation.").
  // What an interrupted run left (".engine-unpack-<UUID>", ".copy-<UUID>") is removed then; a stop
  // requested through `stop` ends the running program with everything it started before the locks
  // are released (the task's cancellation in `prepare` requests it).
  static Result<void> prepareFiles(const std::filesystem::path& source,
                                   const DevelopmentConfiguration& configuration, const Progress& progress,
                                   std::stop_token stop = {});

  // The Hair Test build's run configuration: the test root, the application's resources folder
  // and the renderer's wine64 in the test root.
  static DevelopmentConfiguration configuration(const std::filesystem::path& resources);
  // "Library/Application Support/KYV for Mac Launcher Hair Test" in the user's home folder.
  static std::filesystem::path testRoot();

 Q_SIGNALS:
  void preparingChanged();
  void messageChanged();
  void missingChanged();
  void verifiedChanged();

 private:
  void setPreparing(bool value);
  void setMessage(const QString& value);
  void setMissing(const QStringList& value);
  void setVerified(bool value);

  ConfigurationSource configuration_;
  FolderChooser& chooser_;
  bool preparing_ = false;
  QString message_ = QStringLiteral("Prepare a separate copy of your installed Kyv to begin.");
  QStringList missing_;
  bool verified_ = false;
};

}  // namespace kyv::launcher
