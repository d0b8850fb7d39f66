#pragma once

// The one model of an installation's setup, on the main thread: the saved record and the published
// state that the Setup tab shows, the bookkeeping every setup step shares (beginStep, then mark or
// failed), pinned downloads into "Downloads" and the runner through which every setup command goes.
// The steps are further members, each in a file of its own.
//
// Each change of a published property is announced by its change signal after it took effect (the
// views redraw from the new value).

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"
#include "core/download/pinned_artifact.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/quest_device.hpp"
#include "core/installation/installation_record.hpp"
#include "core/installation/installation_step.hpp"

namespace kyv::launcher {

// The runner's usual accepted exit codes. A named set: GCC 12 cannot keep the array behind a braced
// list (a default argument included) alive across a co_await.
inline const std::set<int> kExitCodeZero{0};

class SetupController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(bool rosettaRequired READ rosettaRequired NOTIFY rosettaRequiredChanged)
  Q_PROPERTY(QString commandOutput READ commandOutput NOTIFY commandOutputChanged)
  Q_PROPERTY(int commandElapsed READ commandElapsed NOTIFY commandElapsedChanged)
  Q_PROPERTY(bool configuredQuest READ configuredQuest NOTIFY configuredQuestChanged)

 public:
  // Loads "installation.json" and, when a game switch was interrupted, recovers it under the
  // installation lock. Never fails: a failure makes the record invalid and shows its sentence.
  explicit SetupController(InstallationLayout layout, QObject* parent = nullptr);

  // Published state.
  const std::set<InstallationStep>& completed() const { return completed_; }
  bool busy() const { return busy_; }
  double progress() const { return progress_; }
  const QString& message() const { return message_; }
  std::optional<InstallationStep> activeStep() const { return activeStep_; }
  std::optional<InstallationStep> statusStep() const { return statusStep_; }
  bool rosettaRequired() const { return rosettaRequired_; }
  const QString& commandOutput() const { return commandOutput_; }
  int commandElapsed() const { return commandElapsed_; }
  const std::optional<std::filesystem::path>& latestCommandLog() const { return latestCommandLog_; }
  bool configuredQuest() const { return configuredQuest_; }

  const InstallationLayout& layout() const { return layout_; }
  // False once the start-up load of the record, or the recovery of a game switch, failed; the Mac
  // check and Verify then do nothing. True again after the installation is removed.
  bool recordValid() const { return recordValid_; }
  const InstallationRecord& record() const { return record_; }

  // The status word of a step's row and whether the step counts as done.
  QString status(InstallationStep step) const;
  bool ready(InstallationStep step) const;

  // Step bookkeeping. beginStep: busy, the step active and shown, progress and command state reset.
  void beginStep(InstallationStep step);
  // Shows the error's sentence and saves it as the record's failure of the active step, under the
  // installation's setup lock taken for the write (a failed save is ignored; while another launcher
  // holds the lock nothing is written). While the saved record could not be loaded, only shows it:
  // a record this launcher cannot read (one of a newer launcher) is never replaced by a step.
  void failed(const LauncherError& error);
  // Records the step as complete and clears the failure, in the record as saved now (another
  // launcher's changes are kept), and saves; the caller holds the installation's setup lock. A save
  // error is returned and `completed` stays as it was. While the saved record could not be loaded,
  // returns that load error and saves nothing.
  Result<void> mark(InstallationStep step);
  // After the installation was removed: a fresh record, valid, saved (the save error is returned).
  Result<void> resetInstallationAfterRemoval();

  // Fetches the pinned file into the installation's "Downloads" (or verifies the copy there) with
  // the message "Downloading and verifying <name>…", publishing its progress; the verified file.
  Task<Result<std::filesystem::path>> download(PinnedArtifact artifact);

  // Runs one outside program for a setup step (the program and arguments as given, no shell): its
  // two outputs into a new "setup-command-<UUID>.log" (0600) in the root, the caller's variables
  // over the launcher's environment, under a keeper that ends everything the program starts
  // (orvo's ContainedProcess). While it runs, the elapsed seconds and the cleaned last 4096 bytes
  // of its output are published every second. The log keeps at most CommandLog's head and tail of
  // the output. At the program's end, a command given a WINEPREFIX has that prefix's Wine server
  // ended and waited for (which saves the registry), whether or not anything of the command still
  // runs; what it left running is then ended (SIGTERM, 2 seconds, SIGKILL); the log is replaced by
  // its cleaned text, read back on a worker thread, which is returned when the exit code is
  // accepted. At the deadline or on cancellation everything gets SIGTERM, 2 seconds later SIGKILL,
  // and a command given a WINEPREFIX then has that prefix's Wine server ended; the log stays raw.
  Task<Result<QString>> command(std::filesystem::path program, std::vector<std::string> arguments,
                                std::map<std::string, std::string> environment,
                                std::chrono::milliseconds timeout,
                                std::optional<std::filesystem::path> directory = std::nullopt,
                                std::set<int> acceptedExitCodes = kExitCodeZero);

  // Whether the folder's "session.json" holds a trusted client connection. Read at start-up on the
  // main thread: a larger file than kSessionFileLimit is not the engine's and counts as none.
  static bool hasQuestConfiguration(const std::filesystem::path& folder);
  // The engine's session file with its settings and clients is some tens of KiB. It is parsed whole
  // on the main thread at start, so a foreign file much larger must not be.
  static constexpr std::size_t kSessionFileLimit = 256u << 10;
  // A dotted IPv4 address without surrounding white space in 10.0.0.0/8, 172.16.0.0/12,
  // 192.168.0.0/16 or 169.254.0.0/16.
  static bool validLANAddress(const QString& address);

  // The Mac check (mac_setup.cpp), run to its end at once: the system version and the free space
  // of the installation's volume, then the steps whose components are gone taken out of the record.
  // Reports through `message` only. Does nothing while the saved record could not be loaded.
  void checkMac();
  // The Whisky step (whisky_setup.cpp): the pinned disk image, its signature, the app copied into
  // the installation and checked. Only after the Mac check.
  Task<void> installWhisky();
  // Rosetta 2 through softwareupdate, then proof that an x86-64 program runs (rosetta_setup.cpp).
  Task<void> installRosetta(bool licenseAccepted);

  // The Windows environment step (windows_setup.cpp): Rosetta check, Wine libraries, the prefix,
  // graphics DLLs, .NET 4.8, Visual C++, fonts, registry values and the OpenXR runtime on drive C.
  // `resources` is the application's resources folder (it holds "Engine").
  Task<void> prepareWindows(std::filesystem::path resources);
  // The installation's Wine build and graphics libraries from the pinned archive, never changing a
  // Libraries folder that exists (wine_libraries.cpp). Part of the Windows step: the caller holds
  // the step and the lock.
  Task<Result<void>> installWineLibraries();
  // The value of the first REG_DWORD entry of `reg query` output ("0x80ea8" or decimal), if valid.
  static std::optional<std::uint32_t> registryDWORD(const QString& output);

  // Checks installed steps on the local disk without downloading or repairing anything, and brings
  // the record in line (verification.cpp): the given step, or mac to quest in order.
  Task<void> verify(std::filesystem::path resources, std::optional<InstallationStep> step = std::nullopt);

  // Removes what the launcher manages inside its root, under the locks of both Windows
  // environments, then resets the record (uninstall.cpp).
  Task<void> uninstallManagedInstallation();

  // Where the runner reads the time (tests move it past a deadline).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // The headset step. scanQuests (quest_scan.cpp): the pinned Android platform tools installed in
  // "Android" once, their version checked, and the Quest 3 headsets on USB that allow debugging, in
  // adb's order; empty after a failure. Never completes the step.
  Task<std::vector<QuestDevice>> scanQuests(bool sdkAccepted);
  // installQuest (quest_install.cpp): the pinned client app on the picked headset, the Wi-Fi and
  // USB session folders prepared by the streamer in `resources` + "Engine", the headset saved as
  // "device.json", the step completed. Nothing happens for an invalid device.
  Task<void> installQuest(QuestDevice device, std::filesystem::path resources);
  // The address becomes the one trusted client of the Wi-Fi "session.json"; the step stays as it
  // was (a Wi-Fi setup counts through configuredQuest).
  Task<void> trustWiFi(QString address, std::filesystem::path resources);

  // The game step (game_setup.cpp): a verified copy of the game into the game folder, from the
  // official updater (no import, no update), from a folder elsewhere (`importing`), or the
  // installed game updated (`update`), switched in by the journaled game switch. `resources` is the
  // application's resources folder.
  Task<void> installGame(std::filesystem::path resources, std::optional<std::filesystem::path> importing,
                         bool update);
  // The newest staging folder left by an earlier run that holds a valid game, if any.
  std::optional<std::filesystem::path> recoverableGameStaging() const;
  // No link anywhere below the folder, the pinned game files inside it and matching their pins, the
  // plugins folder present.
  static Result<void> validateGame(const std::filesystem::path& folder);

  // The game's menu fonts in the Windows environment (game_fonts.cpp): the four pinned Arial files
  // from the pinned installer, Wine's Tahoma, and their five registry values. The caller holds the
  // installation lock and runs the step; `environment` selects the prefix for the Wine commands.
  Task<Result<void>> installGameFonts(std::map<std::string, std::string> environment);
  // The Setup tab's "Repair fonts": installGameFonts as a step of its own under the lock.
  Task<void> repairGameFonts(std::filesystem::path resources);

 Q_SIGNALS:
  void completedChanged();
  void busyChanged();
  void progressChanged();
  void messageChanged();
  void activeStepChanged();
  void statusStepChanged();
  void rosettaRequiredChanged();
  void commandOutputChanged();
  void commandElapsedChanged();
  void latestCommandLogChanged();
  void configuredQuestChanged();

 private:
  void refreshLocalPresence();
  // While the saved record could not be trusted at start-up, no step may start: the reason is shown
  // again and true is returned, before anything is changed.
  bool refuseWhileRecordUntrusted();
  // Applies `change` to the record as it is saved now and saves it when it changed, so that a write
  // of another launcher in between is kept; `record_` becomes the result. The caller holds the
  // installation's setup lock.
  Result<void> changeSavedRecord(const std::function<void(InstallationRecord&)>& change);
  // The same for a caller that holds no lock: the setup lock is taken for the write, and while
  // another launcher holds it nothing is written (its error is returned).
  Result<void> changeSavedRecordLocking(const std::function<void(InstallationRecord&)>& change);
  // A step that ended well takes its own earlier failure out of the record (no lock held).
  void clearFailureOf(InstallationStep step);
  // The Mac check; `lockHeld` when the caller (Verify) holds the installation's setup lock.
  void runMacCheck(bool lockHeld);
  // The runner's own form: the output as written instead of cleaned (a reader that must see every
  // line), and a log shared by several commands of one operation, each appending to it.
  enum class CommandText { cleaned, asWritten };
  Task<Result<QString>> runCommand(std::filesystem::path program, std::vector<std::string> arguments,
                                   std::map<std::string, std::string> environment,
                                   std::chrono::milliseconds timeout,
                                   std::optional<std::filesystem::path> directory,
                                   std::set<int> acceptedExitCodes, CommandText text,
                                   std::optional<std::filesystem::path> sharedLog);
  Task<Result<std::vector<QuestDevice>>> scanQuestsLocked();
  Task<Result<void>> installQuestLocked(QuestDevice device, std::filesystem::path resources);
  Task<Result<void>> trustWiFiLocked(QString address, std::filesystem::path resources);
  // Runs the streamer with "--prepare-only" for the Wi-Fi (pairing) or USB ("USB") session folder.
  Task<Result<void>> prepareQuestConfiguration(std::filesystem::path resources, bool usb);
  // Ends a step: busy off, no active step (the status step keeps its row).
  void endStep();
  Task<Result<void>> installGameLocked(std::filesystem::path resources,
                                       std::optional<std::filesystem::path> importing, bool update);
  Task<Result<void>> placeArialFonts(std::map<std::string, std::string> environment);
  Result<void> checkMacNow(bool lockHeld);
  Task<Result<void>> installWhiskyLocked();
  Task<Result<void>> prepareWindowsLocked(std::filesystem::path resources);
  Task<Result<void>> wineCheck();
  // What a passing check means for the record: the step is marked, or (a trusted headset without
  // the quest step, and the connection step) left as it was.
  enum class Passed { mark, keep };
  Task<Result<Passed>> verifyStep(InstallationStep step, std::filesystem::path resources);

  void setCompleted(std::set<InstallationStep> value);
  void setBusy(bool value);
  void setProgress(double value);
  void setMessage(const QString& value);
  void setActiveStep(std::optional<InstallationStep> value);
  void setStatusStep(std::optional<InstallationStep> value);
  void setRosettaRequired(bool value);
  void setCommandOutput(const QString& value);
  void setCommandElapsed(int value);
  void setLatestCommandLog(std::optional<std::filesystem::path> value);
  void setConfiguredQuest(bool value);

  InstallationLayout layout_;
  InstallationRecord record_;
  bool recordValid_ = true;
  // The error of the start-up load while the saved record could not be read.
  std::optional<LauncherError> loadFailure_;
  // Why the record could not be trusted at start-up (a failed load or game-switch recovery).
  QString untrustedReason_;

  std::set<InstallationStep> completed_;
  bool busy_ = false;
  double progress_ = 0.0;
  QString message_ = QStringLiteral("Check your Mac to begin.");
  std::optional<InstallationStep> activeStep_;
  std::optional<InstallationStep> statusStep_;
  bool rosettaRequired_ = false;
  QString commandOutput_;
  int commandElapsed_ = 0;
  std::optional<std::filesystem::path> latestCommandLog_;
  bool configuredQuest_ = false;

  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace kyv::launcher
