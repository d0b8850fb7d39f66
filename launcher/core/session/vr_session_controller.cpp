// The session model: construction and the pickers, the read-only queries, Stop VR with its
// clean-up, the quit path and the render-scale reset. The launch is in vr_session_launch.cpp, the
// watch of a running session in vr_session_monitor.cpp.

#include "core/session/vr_session_controller.hpp"

#include <unistd.h>

#include <QSettings>
#include <QtGlobal>

#include <algorithm>

#include "core/environment/normal_hair_preferences.hpp"
#include "core/environment/wine_server.hpp"
#include "core/session/session_process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr char kResolutionKey[] = "vrEyeResolution";
constexpr char kGraphicsModeKey[] = "vrGraphicsMode";

// A saved preference as text; none when absent or of another type.
std::optional<std::string> savedText(const char* key) {
  const QVariant value = QSettings().value(QString::fromLatin1(key));
  if (value.metaType().id() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

void save(const char* key, std::string_view raw) {
  QSettings().setValue(QString::fromLatin1(key), QString::fromLatin1(raw.data(), qsizetype(raw.size())));
}

bool executableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

VRSessionController::VRSessionController(DevelopmentConfiguration configuration,
                                         std::shared_ptr<UsageRecording> usage, QObject* parent)
    : VRSessionController(std::move(configuration), std::move(usage), Timing{}, parent) {}

VRSessionController::VRSessionController(DevelopmentConfiguration configuration,
                                         std::shared_ptr<UsageRecording> usage, Timing timing,
                                         QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), usage_(std::move(usage)), timing_(timing) {
  if (const auto saved = savedText(kResolutionKey)) {
    if (const auto resolution = resolutionFromRawValue(*saved)) resolution_ = *resolution;
  }
  if (!configuration_.appleRenderer()) {
    if (const auto saved = savedText(kGraphicsModeKey)) {
      // Hair compatibility cannot play: a launcher run never starts on it.
      const auto mode = graphicsModeFromRawValue(*saved);
      if (mode && *mode != VRGraphicsMode::hairCompatibility) setGraphicsMode(*mode);
    }
  }
}

VRSessionController::~VRSessionController() {
  for (const int fd : logHandles_) ::close(fd);
  // A child still running (a quit asked it to end, or nothing did), or something it started, keeps
  // the session's locks: no other session or setup step may start on the environment while it is
  // there.
  std::vector<std::shared_ptr<SessionProcess>> running;
  for (const auto& process : {game_, streamer_}) {
    if (process && process->anythingRunning()) running.push_back(process);
  }
  if (!sessionLocks_.empty() && !running.empty())
    (void)startTask(releaseWhenEnded(std::move(sessionLocks_), std::move(running), timing_.exitPoll));
}

Task<void> VRSessionController::releaseWhenEnded(std::vector<LockFile> locks,
                                                 std::vector<std::shared_ptr<SessionProcess>> processes,
                                                 std::chrono::milliseconds poll) {
  while (
      std::any_of(processes.begin(), processes.end(), [](const auto& process) { return process->running(); }))
    co_await sleepFor(poll, Sleep::Kind::uncancellable);
  // What the children left ends with them.
  for (const auto& process : processes) process->killEverything();
  co_await whileAny(processes, &SessionProcess::anythingRunning);
  locks.clear();
}

void VRSessionController::setTransport(VRTransport transport) {
  if (transport_ == transport) return;
  transport_ = transport;
  Q_EMIT transportChanged();
}

void VRSessionController::setResolution(VRResolution resolution) {
  save(kResolutionKey, rawValue(resolution));
  if (resolution_ == resolution) return;
  resolution_ = resolution;
  Q_EMIT resolutionChanged();
}

void VRSessionController::setGraphicsMode(VRGraphicsMode mode) {
  save(kGraphicsModeKey, rawValue(mode));
  if (graphicsMode_ == mode) return;
  graphicsMode_ = mode;
  Q_EMIT graphicsModeChanged();
}

DevelopmentConfiguration VRSessionController::selectedConfiguration() const {
  if (graphicsMode_ == VRGraphicsMode::normalHair && !configuration_.appleRenderer())
    return DevelopmentConfiguration::normalHair(configuration_);
  return configuration_;
}

bool VRSessionController::busy() const {
  return cleanupInProgress_ || (game_ && game_->running()) || (streamer_ && streamer_->running()) ||
         state_.is(State::Kind::starting) || state_.is(State::Kind::stopping);
}

std::optional<QString> VRSessionController::usbSetupIssue() const {
  const DevelopmentConfiguration selected = selectedConfiguration();
  if (!executableFile(selected.adb())) {
    return QStringLiteral(
        "USB tools are missing. Open Setup, accept the Android SDK license and choose Find USB headsets. "
        "Then "
        "select your Quest 3 and choose Install Orvo.");
  }
  if (!QuestDevice::saved(selected.pairing())) {
    return QStringLiteral(
        "No Quest 3 is saved for USB. Connect your headset, allow USB debugging inside it, then open Setup, "
        "choose Find USB headsets, select your Quest 3 and choose Install Orvo.");
  }
  return std::nullopt;
}

void VRSessionController::stop() {
  // The pending clean-up holds everything of the session (nothing can start while it runs). A second
  // stop joins it rather than starting one of its own, which would report idle while the first
  // still holds the lock for its Wine server's end.
  if (cleanupInProgress_) return;
  const QUuid stoppedSession = generation_;
  generation_ = QUuid::createUuid();
  launchTask_.cancel();
  monitor_.cancel();
  std::vector<std::shared_ptr<SessionProcess>> processes;
  for (const auto& process : {game_, streamer_}) {
    if (process) processes.push_back(process);
  }
  setState(State::stopping());
  setCleanupInProgress(true);
  std::vector<LockFile> locks = std::exchange(sessionLocks_, {});
  std::optional<fs::path> hairRoot = std::exchange(activeHairRoot_, std::nullopt);
  std::optional<GameWine> gameWine = std::exchange(gameWine_, std::nullopt);
  for (const auto& process : processes) process->terminate();
  game_.reset();
  streamer_.reset();
  setSnapshot(std::nullopt);
  setAudioStatus(QStringLiteral("Off"));
  // Nothing keeps or cancels the clean-up: it runs its course also for a released controller.
  (void)startTask(cleanup(Self(this), generation_, std::move(hairRoot), stoppedSession, std::move(locks),
                          std::move(processes), std::move(gameWine), timing_.stopGrace));
  publishBusy();
}

Task<void> VRSessionController::cleanup(Self self, QUuid generation, std::optional<fs::path> hairRoot,
                                        QUuid stoppedSession, std::vector<LockFile> locks,
                                        std::vector<std::shared_ptr<SessionProcess>> processes,
                                        std::optional<GameWine> gameWine, std::chrono::milliseconds grace) {
  co_await sleepFor(grace, Sleep::Kind::uncancellable);
  for (const auto& process : processes) process->kill();
  co_await whileAny(processes, &SessionProcess::running);
  const auto current = [&] { return self && self->generation_ == generation; };
  // The game has ended: its preferences are put back at once, while the environment is still
  // locked and before its Wine server's end, which may take its time (a quit waits for all of it,
  // but not for ever).
  // The file is read and rewritten on a worker, as at Start VR: the event loop turns meanwhile.
  if (current() && hairRoot) {
    std::function<Result<void>()> restore = [game = self->configuration_.game(), root = *hairRoot] {
      return NormalHairPreferences::restore(game, root);
    };
    const Result<void> restored = co_await onWorkerThread(std::move(restore));
    if (current() && !restored) self->restoreFailed(stoppedSession, restored.error());
  }
  if (current()) self->closeSessionLogs();
  // The game's end leaves the prefix's own Wine programs (server, services, desktop) running. A
  // server that cannot be ended does not hold up the rest.
  if (gameWine) {
    std::vector<fs::path> wines{gameWine->wine};
    if (auto ended = co_await endWineServer(gameWine->environment, std::move(wines)); !ended) {
      const auto prefix = gameWine->environment.find("WINEPREFIX");
      qWarning("The Wine programs of %s may still be running: %s",
               prefix == gameWine->environment.end() ? "the game's prefix" : prefix->second.c_str(),
               qUtf8Printable(ended.error().description()));
    }
  }
  // Whatever the children started and the server did not end goes with them.
  for (const auto& process : processes) process->killEverything();
  co_await whileAny(processes, &SessionProcess::anythingRunning);
  // The locks are the last of the session to go; only then is the session idle, so a Start VR it
  // allows finds them free.
  locks.clear();
  if (current()) self->finishCleanup();
}

Task<void> VRSessionController::whileAny(std::vector<std::shared_ptr<SessionProcess>> processes,
                                         bool (SessionProcess::*runs)()) {
  // A killed process is gone once it has been reaped; the clean-up waits for that, but not forever.
  constexpr std::chrono::milliseconds kPoll{10};
  constexpr int kPolls = 200;
  const auto any = [&] {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const auto& process) { return (*process.*runs)(); });
  };
  for (int polls = 0; any() && polls < kPolls; ++polls) co_await sleepFor(kPoll, Sleep::Kind::uncancellable);
}

void VRSessionController::restoreFailed(const QUuid& stoppedSession, const LauncherError& error) {
  record(UsageEvent::Kind::error, stoppedSession, QStringLiteral("restore_settings"));
  setState(
      State::failed(QStringLiteral("Kyv graphics settings could not be restored: ") + error.description()));
}

void VRSessionController::closeSessionLogs() {
  for (const int fd : logHandles_) ::close(fd);
  logHandles_.clear();
}

void VRSessionController::finishCleanup() {
  setCleanupInProgress(false);
  if (state_.is(State::Kind::stopping)) setState(State::idle());
  publishBusy();
}

void VRSessionController::terminateForAppExit() {
  generation_ = QUuid::createUuid();
  launchTask_.cancel();
  monitor_.cancel();
  if (game_) game_->terminate();
  if (streamer_) streamer_->terminate();
}

Task<Result<void>> VRSessionController::resetGameRenderScale() {
  if (busy()) co_return fail(QStringLiteral("Stop VR before resetting the game render scale."));
  // Nothing of the controller is touched after the wait: it may be gone by then.
  std::function<Result<void>()> reset = [game = configuration_.game()] {
    return GameRenderScale::reset(game);
  };
  co_return co_await onWorkerThread(std::move(reset));
}

void VRSessionController::record(UsageEvent::Kind kind, const QUuid& session, const QString& errorCode) {
  if (usage_) usage_->record(kind, session, errorCode);
}

void VRSessionController::setState(State state) {
  if (state_ == state) return;
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

void VRSessionController::setSnapshot(std::optional<BridgeSnapshot> snapshot) {
  // Every reading is announced, also an unchanged one: the Play tab shows the counters of each second.
  snapshot_ = snapshot;
  Q_EMIT snapshotChanged();
}

void VRSessionController::setAudioStatus(QString status) {
  if (audioStatus_ == status) return;
  audioStatus_ = std::move(status);
  Q_EMIT audioStatusChanged();
}

void VRSessionController::setCleanupInProgress(bool inProgress) {
  cleanupInProgress_ = inProgress;
}

void VRSessionController::publishBusy() {
  const bool now = busy();
  if (now == lastBusy_) return;
  lastBusy_ = now;
  Q_EMIT busyChanged();
}

}  // namespace kyv::launcher
