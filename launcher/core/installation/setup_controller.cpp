/*
 * Holds the setup model of one installation. The constructor loads the saved record and, when
 * "game-switch.json" exists in the root, recovers that switch under the installation lock; if
 * either fails, the record is marked untrusted and the reason is shown. A step runs beginStep,
 * then mark on success or failed on error, then endStep. Every record write goes through
 * changeSavedRecord, which reloads the saved file, applies one change and writes only when
 * something differs, so another launcher's write in between survives.
 */
#include "core/installation/setup_controller.hpp"

#include "core/base/files.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/game_transaction.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

SetupController::SetupController(InstallationLayout layout, QObject* parent)
    : QObject(parent), layout_(std::move(layout)) {
  auto loaded = InstallationRecord::load(layout_.state());
  // Invoked at once so every early exit lands in one check below. Any error leaves recordValid_
  // false with its sentence shown, and completed_ and local presence are never computed.
  auto startUp = [&]() -> Result<void> {
    if (!loaded) {
      // Only a load error is kept. A failed recovery leaves loadFailure_ empty, so mark, failed
      // and clearFailureOf still write while recordValid_ is false.
      loadFailure_ = loaded.error();
      return fail(loaded.error());
    }
    record_ = std::move(*loaded);
    // The journal file's presence alone decides whether recovery runs; the lock is released before
    // the constructor returns.
    if (fileExists(layout_.root() / "game-switch.json")) {
      auto lock = InstallationLock::acquire(layout_, true);
      if (!lock) return fail(lock.error());
      auto recovered = GameTransaction(layout_).recover();
      lock->release();
      if (!recovered) return recovered;
    }
    return {};
  }();
  if (!startUp) {
    recordValid_ = false;
    untrustedReason_ = startUp.error().description();
    setMessage(untrustedReason_);
    return;
  }
  // completed_ starts as the recorded set and is then narrowed by what is really on disk; the
  // saved record is not touched.
  setCompleted(record_.completed);
  refreshLocalPresence();
  // Both fields are needed for the prefixed form. Verify's joined failure list has no step, so it
  // is shown as saved.
  if (record_.failure && record_.failureStep) {
    // Under its step's row, and named: a sentence such as "The operation was cancelled." says
    // nothing of which operation on its own.
    setStatusStep(record_.failureStep);
    setMessage(QStringLiteral("%1: %2").arg(title(*record_.failureStep), *record_.failure));
  } else {
    setMessage(record_.failure.value_or(QStringLiteral(
        "Saved installation status loaded. Verify checks local components without downloading.")));
  }
}

bool SetupController::refuseWhileRecordUntrusted() {
  if (recordValid_) return false;
  setMessage(untrustedReason_);
  return true;
}

// Only removes steps, never adds them. For example, with whisky, windows and game recorded and
// Kyv.exe gone, the published set keeps whisky and windows. The Windows step needs both an
// executable Wine and the prefix's system.reg.
void SetupController::refreshLocalPresence() {
  auto present = completed_;
  if (!isExecutableFile(layout_.whisky() / "Contents/MacOS/Whisky")) present.erase(InstallationStep::whisky);
  if (!isExecutableFile(layout_.wine()) || !fileExists(layout_.prefix() / "system.reg"))
    present.erase(InstallationStep::windows);
  if (!fileExists(layout_.game() / "Kyv.exe")) present.erase(InstallationStep::game);
  setCompleted(std::move(present));
  setConfiguredQuest(hasQuestConfiguration(layout_.pairing()));
}

QString SetupController::status(InstallationStep step) const {
  // Checked first, so a running step reads "In progress" even when it is already completed.
  if (busy_ && activeStep_ == step) return QStringLiteral("In progress");
  if (completed_.contains(step)) {
    if (step == InstallationStep::mac) return QStringLiteral("Compatible");
    if (step == InstallationStep::connection) return QStringLiteral("Verified");
    return QStringLiteral("Installed");
  }
  // An uncompleted connection step never reads "Not verified". An uncompleted quest step reads
  // "Configured" when pairing exists.
  if (step == InstallationStep::connection) return QStringLiteral("Test in Play");
  if (step == InstallationStep::quest && configuredQuest_) return QStringLiteral("Configured");
  return QStringLiteral("Not verified");
}

bool SetupController::ready(InstallationStep step) const {
  // A quest paired through Wi-Fi counts as done even without the quest step in the record.
  return completed_.contains(step) || (step == InstallationStep::quest && configuredQuest_);
}

void SetupController::beginStep(InstallationStep step) {
  setBusy(true);
  setActiveStep(step);
  // The status step is set too, so the row stays highlighted after endStep clears the active step.
  setStatusStep(step);
  setProgress(0.0);
  setCommandElapsed(0);
  setCommandOutput(QString());
  setLatestCommandLog(std::nullopt);
}

void SetupController::endStep() {
  setBusy(false);
  setActiveStep(std::nullopt);
}

void SetupController::failed(const LauncherError& error) {
  setMessage(error.description());
  if (loadFailure_) return;
  // Copied before the write, so the failure is tied to the step that was running; message_ already
  // holds the error's sentence. A failed write is ignored.
  const std::optional<InstallationStep> step = activeStep_;
  (void)changeSavedRecordLocking([&](InstallationRecord& record) {
    record.failure = message_;
    record.failureStep = step;
  });
}

// record_ changes only after a successful save, so on a save error completed_ keeps its earlier
// value.
Result<void> SetupController::mark(InstallationStep step) {
  if (loadFailure_) return fail(*loadFailure_);
  if (auto changed = changeSavedRecord([&](InstallationRecord& record) {
        record.completed.insert(step);
        record.failure.reset();
        record.failureStep.reset();
      });
      !changed)
    return changed;
  setCompleted(record_.completed);
  if (step == InstallationStep::quest) setConfiguredQuest(hasQuestConfiguration(layout_.pairing()));
  return {};
}

void SetupController::clearFailureOf(InstallationStep step) {
  if (loadFailure_) return;
  (void)changeSavedRecordLocking([&](InstallationRecord& record) {
    // Only this step's own failure is cleared; another step's failure stays saved.
    if (record.failure && record.failureStep == step) {
      record.failure.reset();
      record.failureStep.reset();
    }
  });
}

Result<void> SetupController::changeSavedRecord(const std::function<void(InstallationRecord&)>& change) {
  // Reads the file instead of using record_, so fields another launcher changed since start-up are
  // kept. On a load or save error, record_ is left as it was.
  auto saved = InstallationRecord::load(layout_.state());
  if (!saved) return fail(saved.error());
  InstallationRecord changed = *saved;
  change(changed);
  if (changed != *saved) {
    if (auto written = changed.save(layout_.state()); !written) return written;
  }
  // Also taken when nothing changed, so record_ picks up the other launcher's state.
  record_ = std::move(changed);
  return {};
}

Result<void> SetupController::changeSavedRecordLocking(
    const std::function<void(InstallationRecord&)>& change) {
  auto lock = InstallationLock::acquire(layout_, false);
  // When the lock cannot be taken, its error is returned and nothing is written.
  if (!lock) return fail(lock.error());
  return changeSavedRecord(change);
}

Result<void> SetupController::resetInstallationAfterRemoval() {
  record_ = InstallationRecord{};
  // Set before the save, so steps may run again even when the save below fails and its error is
  // returned.
  recordValid_ = true;
  loadFailure_.reset();
  setCompleted({});
  setConfiguredQuest(false);
  setRosettaRequired(false);
  setCommandOutput(QString());
  setLatestCommandLog(std::nullopt);
  return record_.save(layout_.state());
}

// Setters: each announces a change, and only a change.
#define KYV_SETTER(name, member, type, signal) \
  void SetupController::name(type value) {     \
    if (member == value) return;               \
    member = std::move(value);                 \
    Q_EMIT signal();                           \
  }
KYV_SETTER(setCompleted, completed_, std::set<InstallationStep>, completedChanged)
KYV_SETTER(setBusy, busy_, bool, busyChanged)
KYV_SETTER(setProgress, progress_, double, progressChanged)
KYV_SETTER(setActiveStep, activeStep_, std::optional<InstallationStep>, activeStepChanged)
KYV_SETTER(setStatusStep, statusStep_, std::optional<InstallationStep>, statusStepChanged)
KYV_SETTER(setRosettaRequired, rosettaRequired_, bool, rosettaRequiredChanged)
KYV_SETTER(setCommandElapsed, commandElapsed_, int, commandElapsedChanged)
KYV_SETTER(setLatestCommandLog, latestCommandLog_, std::optional<std::filesystem::path>,
           latestCommandLogChanged)
KYV_SETTER(setConfiguredQuest, configuredQuest_, bool, configuredQuestChanged)
#undef KYV_SETTER

void SetupController::setMessage(const QString& value) {
  if (message_ == value) return;
  message_ = value;
  Q_EMIT messageChanged();
}

void SetupController::setCommandOutput(const QString& value) {
  if (commandOutput_ == value) return;
  commandOutput_ = value;
  Q_EMIT commandOutputChanged();
}

}  // namespace kyv::launcher
