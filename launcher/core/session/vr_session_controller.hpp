#pragma once

// The model behind the Play tab: Start VR and Stop VR, the transport, resolution and graphics-mode
// pickers, the session's state, the live bridge counters and the audio line. One controller lives
// on the main thread for the life of the application; it owns everything a session creates (the
// streamer and the game under Wine, the run directory and its logs, the lock on the Windows
// environment, a pending restore of the game's preferences).
//
// Start VR locks the Windows environment, prepares the graphics mode and the runtime, starts the
// streamer, waits for it to be ready and starts the game; the running session is read once a second;
// Stop VR (or the end of the game) asks both processes to end and a clean-up three seconds later
// kills what is left, puts back the game's preferences, ends the Wine server of the game's prefix
// with every program it still serves, ends whatever else the children started and releases the
// lock. Both children run under keepers: nothing of a session outlives its launcher. Nothing here
// blocks:
// the launch, the monitor and the clean-up are main-thread tasks (core/task.hpp) whose waits are
// timers, and every resumption compares the session generation it was made for with the current
// one, so work of a stopped session ends without touching anything.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/task.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/graphics_mode.hpp"
#include "core/environment/quest_device.hpp"
#include "core/session/bridge_snapshot.hpp"
#include "core/session/vr_session_state.hpp"
#include "core/usage/usage_event.hpp"

namespace kyv::launcher {

class SessionProcess;

class VRSessionController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(kyv::launcher::VRTransport transport READ transport WRITE setTransport NOTIFY transportChanged)
  Q_PROPERTY(
      kyv::launcher::VRResolution resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
  Q_PROPERTY(kyv::launcher::VRGraphicsMode graphicsMode READ graphicsMode WRITE setGraphicsMode NOTIFY
                 graphicsModeChanged)
  Q_PROPERTY(kyv::launcher::VRSessionState state READ state NOTIFY stateChanged)
  Q_PROPERTY(std::optional<kyv::launcher::BridgeSnapshot> snapshot READ snapshot NOTIFY snapshotChanged)
  Q_PROPERTY(std::optional<std::filesystem::path> runDirectory READ runDirectory NOTIFY runDirectoryChanged)
  Q_PROPERTY(QString audioStatus READ audioStatus NOTIFY audioStatusChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  using State = VRSessionState;

  // The session's waits. Tests shorten them; the application keeps these.
  struct Timing {
    std::chrono::milliseconds readinessInterval{50};
    int readinessAttempts = 100;
    std::chrono::milliseconds monitorInterval{1000};
    std::chrono::milliseconds stopGrace{3000};
    // How often a running child is polled for its end.
    std::chrono::milliseconds exitPoll{100};
  };

  // Reads the saved pickers from the user preferences (QSettings); touches no installation file.
  // `usage` receives the session's usage events; none records nothing.
  VRSessionController(DevelopmentConfiguration configuration, std::shared_ptr<UsageRecording> usage,
                      QObject* parent = nullptr);
  VRSessionController(DevelopmentConfiguration configuration, std::shared_ptr<UsageRecording> usage,
                      Timing timing, QObject* parent = nullptr);
  // Releases the members only: processes keep running. The session's locks are given up once its
  // children have ended, never before (a task of their own when a child still runs).
  ~VRSessionController() override;

  // Not saved: every launcher run starts on Wi-Fi.
  VRTransport transport() const { return transport_; }
  void setTransport(VRTransport transport);
  // Every assignment saves the raw value as "vrEyeResolution".
  VRResolution resolution() const { return resolution_; }
  void setResolution(VRResolution resolution);
  // Every assignment saves the raw value as "vrGraphicsMode".
  VRGraphicsMode graphicsMode() const { return graphicsMode_; }
  void setGraphicsMode(VRGraphicsMode mode);

  const State& state() const { return state_; }
  // The last reading of the bridge head while a session runs; none before and after.
  const std::optional<BridgeSnapshot>& snapshot() const { return snapshot_; }
  // The run directory of the last launch, kept after it ends.
  const std::optional<std::filesystem::path>& runDirectory() const { return runDirectory_; }
  const QString& audioStatus() const { return audioStatus_; }

  const DevelopmentConfiguration& configuration() const { return configuration_; }
  // What Start VR would use: the Normal-hair variant in that mode on a regular configuration.
  DevelopmentConfiguration selectedConfiguration() const;
  // A clean-up pending, a child running, or starting or stopping. The Setup tab is disabled while
  // busy and Start VR does nothing.
  bool busy() const;
  // Why a USB session cannot start (adb missing, no valid saved headset), or nothing.
  std::optional<QString> usbSetupIssue() const;

  // Refuses with a failed state (hair compatibility, missing files, USB not set up) or accepts and
  // launches; nothing while busy. `audio` asks the streamer to capture the game's sound.
  void start(bool audio);
  // Ends the session at once from the user's side; the clean-up follows after the grace. While a
  // clean-up is pending a stop joins it: the session stays stopping until that clean-up is done.
  void stop();
  // Quitting: the processes are asked to end; no clean-up, the lock ends with the launcher.
  void terminateForAppExit();
  // Sets the game's render scale back to "1"; refused while busy. The game's file may be large, so
  // it is read and rewritten on a worker; the task ends on the main thread.
  Task<Result<void>> resetGameRenderScale();

 Q_SIGNALS:
  void transportChanged();
  void resolutionChanged();
  void graphicsModeChanged();
  void stateChanged();
  void snapshotChanged();
  void runDirectoryChanged();
  void audioStatusChanged();
  void busyChanged();

 private:
  struct LaunchPlan;
  using Self = QPointer<VRSessionController>;
  // What the game was started with: the clean-up ends that prefix's Wine server with it.
  struct GameWine {
    std::filesystem::path wine;
    std::map<std::string, std::string> environment;
  };

  // The three tasks of a session. Each holds the controller weakly and, after every suspension,
  // ends when it is gone or its session is no longer the current generation.
  static Task<void> launch(Self self, std::shared_ptr<LaunchPlan> plan);
  static Task<void> monitor(Self self, QUuid session, std::filesystem::path runDirectory, bool audio);
  static Task<void> cleanup(Self self, QUuid generation, std::optional<std::filesystem::path> hairRoot,
                            QUuid stoppedSession, std::vector<LockFile> locks,
                            std::vector<std::shared_ptr<SessionProcess>> processes,
                            std::optional<GameWine> gameWine, std::chrono::milliseconds grace);
  // The locks of a released controller, given up once its children have ended, and what they left
  // with them.
  static Task<void> releaseWhenEnded(std::vector<LockFile> locks,
                                     std::vector<std::shared_ptr<SessionProcess>> processes,
                                     std::chrono::milliseconds poll);
  // Waits while `runs` holds for one of the processes, at most 2 seconds.
  static Task<void> whileAny(std::vector<std::shared_ptr<SessionProcess>> processes,
                             bool (SessionProcess::*runs)());

  // The launch's steps between its waits: the locks, the game preferences' edit for a worker
  // (none on the Apple renderer), up to the streamer (a failure's sentence, or none), and from the
  // game to `running`.
  std::optional<QString> lockSession(LaunchPlan& plan);
  std::function<Result<void>()> preferenceEdit(const LaunchPlan& plan);
  std::optional<QString> startStreamer(LaunchPlan& plan);
  void startGame(const LaunchPlan& plan);
  void launchFailed(const QUuid& session, const QString& sentence);

  // One pass of the monitor, and the ends of the children.
  void monitorPass(const QUuid& session, const std::filesystem::path& runDirectory, bool audio);
  void streamerEnded(const QUuid& session, int status);
  void gameEnded(const QUuid& session, int status);

  // The clean-up's parts that need the controller: the preferences and the logs once the children
  // have ended, while the locks are still held, then the state once they are free.
  void restoreFailed(const QUuid& stoppedSession, const LauncherError& error);
  void closeSessionLogs();
  void finishCleanup();

  void record(UsageEvent::Kind kind, const QUuid& session, const QString& errorCode = {});
  void setState(State state);
  void setSnapshot(std::optional<BridgeSnapshot> snapshot);
  void setAudioStatus(QString status);
  void setCleanupInProgress(bool inProgress);
  void publishBusy();

  DevelopmentConfiguration configuration_;
  std::shared_ptr<UsageRecording> usage_;
  Timing timing_;

  VRTransport transport_ = VRTransport::wifi;
  VRResolution resolution_ = VRResolution::balanced;
  VRGraphicsMode graphicsMode_ = VRGraphicsMode::performance;
  State state_;
  std::optional<BridgeSnapshot> snapshot_;
  std::optional<std::filesystem::path> runDirectory_;
  QString audioStatus_ = QStringLiteral("Off");
  bool cleanupInProgress_ = false;
  bool lastBusy_ = false;

  bool vrConnectedRecorded_ = false;
  std::shared_ptr<SessionProcess> game_;
  // Set once the game is being started; the stop hands it to the clean-up.
  std::optional<GameWine> gameWine_;
  std::shared_ptr<SessionProcess> streamer_;
  // The launch and the monitor in progress; cancelling one ends its waits at once.
  TaskHandle launchTask_;
  TaskHandle monitor_;
  QUuid generation_ = QUuid::createUuid();
  std::vector<int> logHandles_;
  // The installation root's setup lock, then the Windows environment's session lock.
  std::vector<LockFile> sessionLocks_;
  std::optional<std::filesystem::path> activeHairRoot_;
};

}  // namespace kyv::launcher

Q_DECLARE_METATYPE(kyv::launcher::VRTransport)
Q_DECLARE_METATYPE(kyv::launcher::VRResolution)
Q_DECLARE_METATYPE(kyv::launcher::VRGraphicsMode)
Q_DECLARE_METATYPE(kyv::launcher::VRSessionState)
Q_DECLARE_METATYPE(std::optional<kyv::launcher::BridgeSnapshot>)
Q_DECLARE_METATYPE(std::optional<std::filesystem::path>)
