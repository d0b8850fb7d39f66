// Start VR: the checks that refuse a session at once, then the launch task on the main thread:
// lock, game preferences (awaited on a worker), graphics mode, runtime, run directory, streamer,
// readiness (the only other waits), game.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/environment/adb_server.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/environment/normal_hair_preferences.hpp"
#include "core/session/session_process.hpp"
#include "core/session/streamer_readiness.hpp"
#include "core/session/vr_session_controller.hpp"
#include "kyv/bridge.hpp"
#include "kyv/contract.hpp"
#include "orvo/json/parse.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

const QString kStreamerEnded = QStringLiteral("Streamer failed to start. See streamer.log.");
// The ready file is one short object; a larger file is not one.
constexpr std::size_t kReadyFileLimit = 4096;

// The game as the player starts it, windowed at the size the VR mode expects.
const std::vector<std::string> kGameArguments = {
    contract::kGameProgram, "-vrmode", "OpenVR", "-screen-fullscreen", "0", "-screen-width", "1280",
    "-screen-height",       "720"};

std::string absolutePath(const fs::path& path) {
  std::error_code ec;
  const fs::path made = fs::absolute(path, ec);
  return (ec ? path : made).lexically_normal().string();
}

// The log of a child, made empty with 0600 and open for writing; the child gets a copy of the
// descriptor, the controller keeps this one until the clean-up.
Result<int> openLog(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(LauncherError::system({errno, std::generic_category()}, "create", path));
  // The launcher's umask must not widen or narrow it, and an existing file is made private too.
  (void)::fchmod(fd, 0600);
  return fd;
}

}  // namespace

bool streamerReady(const fs::path& bridgeFile, const fs::path& runDirectory, bool needsHardwareEncoder) {
  const auto text = readWholeFile(runDirectory / contract::kReadyFile, kReadyFileLimit);
  if (!text) return false;
  const auto ready = orvo::json::parse(*text);
  if (!ready || !ready->is_object()) return false;
  const auto version = ready->find(contract::kReadyBridgeVersion);
  const auto hardware = ready->find(contract::kReadyHardwareEncoder);
  if (version == ready->end() || !version->is_number_integer() || *version != bridge::kVersion) return false;
  if (hardware == ready->end() || !hardware->is_boolean()) return false;
  if (needsHardwareEncoder && !hardware->get<bool>()) return false;
  const auto head = BridgeSnapshot::readFrom(bridgeFile);
  return head && *head && !(*head)->stopped;
}

// What one accepted Start VR captured, and what its launch made on the way.
struct VRSessionController::LaunchPlan {
  QUuid session;
  DevelopmentConfiguration selected;
  fs::path sessionFolder;
  bool audio;
  std::map<std::string, std::string> streamerEnvironment;
  VRResolution resolution;
  // USB: the adb tool whose server the engine uses.
  std::optional<fs::path> adb;

  fs::path runDirectory;
  fs::path bridgeFile;
};

void VRSessionController::start(bool audio) {
  if (busy()) return;
  // The refusals' events carry this id although it never becomes the generation.
  const QUuid session = QUuid::createUuid();

  if (graphicsMode_ == VRGraphicsMode::hairCompatibility) {
    record(UsageEvent::Kind::error, session, QStringLiteral("configuration"));
    setState(State::failed(QStringLiteral(
        "Hair compatibility is unavailable with the current VR engine. Select Performance to play.")));
    return;
  }
  const DevelopmentConfiguration selected = selectedConfiguration();
  if (const QStringList missing = selected.missing(); !missing.isEmpty()) {
    record(UsageEvent::Kind::error, session, QStringLiteral("configuration"));
    setState(State::failed(QStringLiteral("Missing: ") + missing.join(QStringLiteral(", "))));
    return;
  }

  const VRResolution resolution = resolution_;
  std::map<std::string, std::string> environment = {
      {contract::kEyeSizeVariable, std::string(rawValue(resolution))}};
  if (transport_ == VRTransport::usb) {
    if (const auto issue = usbSetupIssue()) {
      record(UsageEvent::Kind::error, session, QStringLiteral("usb_setup"));
      setState(State::failed(*issue));
      return;
    }
    // Read again: the record may have changed since the check above.
    const auto device = QuestDevice::saved(selected.pairing());
    if (!device) {
      record(UsageEvent::Kind::error, session, QStringLiteral("usb_setup"));
      setState(
          State::failed(QStringLiteral("No Quest 3 is saved for USB. Open Setup and select your headset.")));
      return;
    }
    environment[contract::kAdbPathVariable] = absolutePath(selected.adb());
    environment[contract::kAdbSerialVariable] = device->serial;
  }
  const fs::path sessionFolder =
      transport_ == VRTransport::usb ? selected.pairing() / "USB" : selected.pairing();
  std::optional<fs::path> adb;
  if (transport_ == VRTransport::usb) adb = selected.adb();

  setState(State::starting());
  setSnapshot(std::nullopt);
  generation_ = session;
  launchTask_ = startTask(
      launch(Self(this),
             std::make_shared<LaunchPlan>(LaunchPlan{
                 session, selected, sessionFolder, audio, std::move(environment), resolution, adb, {}, {}})));
  publishBusy();
}

Task<void> VRSessionController::launch(Self self, std::shared_ptr<LaunchPlan> plan) {
  const auto cancellation = co_await currentCancellation();
  // The launch begins from the event loop: start() has returned by then.
  co_await sleepFor(std::chrono::milliseconds(0));
  // A stop or the quit path took over (they cancel the launch and renew the generation); what they
  // arranged stands.
  const auto superseded = [&] {
    return cancellation->cancelled() || !self || self->generation_ != plan->session;
  };
  if (superseded()) co_return;
  if (const auto failure = self->lockSession(*plan)) co_return self->launchFailed(plan->session, *failure);
  // The game's preferences are a file of any size: read and rewritten on a worker, the event loop
  // free meanwhile. A stop that comes then leaves the edit to finish; its clean-up waits for it.
  if (auto edit = self->preferenceEdit(*plan)) {
    const Result<void> edited = co_await onWorkerThread(std::move(edit));
    if (superseded()) co_return;
    if (!edited) co_return self->launchFailed(plan->session, edited.error().description());
  }
  // The engine's adb commands find adb's server running: one they started would be the streamer's,
  // and end with the session.
  if (plan->adb) {
    co_await startAdbServer(*plan->adb);
    if (superseded()) co_return;
  }
  if (const auto failure = self->startStreamer(*plan)) co_return self->launchFailed(plan->session, *failure);

  const bool needsHardwareEncoder = platform::readinessNeedsHardwareEncoder();
  // Each round asks `superseded()` before touching the controller: after a quit the controller may
  // be gone by the time a cancelled wait resumes.
  const int attempts = self->timing_.readinessAttempts;
  for (int waits = 0; waits < attempts; ++waits) {
    if (superseded()) co_return;
    if (!self->streamer_->running()) co_return self->launchFailed(plan->session, kStreamerEnded);
    if (streamerReady(plan->bridgeFile, plan->runDirectory, needsHardwareEncoder)) break;
    co_await sleepFor(self->timing_.readinessInterval);
  }
  if (superseded()) co_return;
  if (!streamerReady(plan->bridgeFile, plan->runDirectory, needsHardwareEncoder) ||
      !self->streamer_->running())
    co_return self->launchFailed(plan->session,
                                 QStringLiteral("Streamer did not create its private connection."));
  self->startGame(*plan);
}

std::optional<QString> VRSessionController::lockSession(LaunchPlan& plan) {
  const DevelopmentConfiguration& selected = plan.selected;
  vrConnectedRecorded_ = false;

  // The installation's own lock first: one session per installation root whichever environment it
  // plays in (a Normal-hair and a regular session share the game's preferences), and none while
  // another launcher changes the installation. Then the environment's, which setup takes too. The
  // environment is checked before its lock file is made: one made through a link would land in
  // someone else's folder.
  const fs::path root = InstallationLayout(configuration_).root();
  if (auto contained = InstallationLock::checkEnvironment(root, selected.prefix()); !contained)
    return contained.error().description();
  for (const fs::path& file : {root / "setup.lock", selected.prefix() / ".kyv-session.lock"}) {
    auto lock = LockFile::acquire(file);
    if (!lock) {
      return lock.error() == std::errc::operation_would_block
                 ? QStringLiteral("Another launcher is using this test environment.")
                 : QStringLiteral("Cannot lock the private Wine environment.");
    }
    sessionLocks_.push_back(std::move(*lock));
  }
  return std::nullopt;
}

std::function<Result<void>()> VRSessionController::preferenceEdit(const LaunchPlan& plan) {
  if (configuration_.appleRenderer()) return {};
  const DevelopmentConfiguration& selected = plan.selected;
  if (graphicsMode_ == VRGraphicsMode::normalHair) {
    activeHairRoot_ = selected.root();
    return [game = selected.game(), hairRoot = selected.root()] {
      return NormalHairPreferences::prepare(game, hairRoot);
    };
  }
  // Puts back what an earlier Normal-hair session left changed.
  return [game = selected.game(), hairRoot = DevelopmentConfiguration::normalHair(configuration_).root()] {
    return NormalHairPreferences::restore(game, hairRoot);
  };
}

std::optional<QString> VRSessionController::startStreamer(LaunchPlan& plan) {
  const QUuid session = plan.session;
  const DevelopmentConfiguration& selected = plan.selected;
  if (auto placed = selected.selectGraphicsMode(graphicsMode_); !placed) return placed.error().description();
  if (auto synchronized = selected.synchronizeBundledRuntime(); !synchronized)
    return synchronized.error().description();

  plan.runDirectory = selected.runs() / UsageEvent::uuidText(session).toStdString();
  if (auto guarded = guardManagedPath(plan.runDirectory, selected.root()); !guarded)
    return guarded.error().description();
  if (auto made = createFolders(plan.runDirectory, fs::perms::owner_all); !made)
    return made.error().description();
  runDirectory_ = plan.runDirectory;
  Q_EMIT runDirectoryChanged();

  plan.bridgeFile = plan.runDirectory / contract::kBridgeFile;
  std::vector<std::string> arguments(contract::kStreamerArguments);
  arguments[contract::kEngineLibraryArgument] =
      absolutePath(selected.engine() / platform::kEngineLibraryName);
  arguments[contract::kSessionFolderArgument] = absolutePath(plan.sessionFolder);
  arguments[contract::kBridgeFileArgument] = absolutePath(plan.bridgeFile);
  arguments[contract::kTransportArgument] =
      transport_ == VRTransport::usb ? contract::kTransportUsb : contract::kTransportWifi;
  if (plan.audio) {
    arguments.push_back(contract::kAudioPidFileOption);
    arguments.push_back(absolutePath(plan.runDirectory / contract::kGamePidFile));
  }
  const auto log = openLog(plan.runDirectory / "streamer.log");
  if (!log) return log.error().description();
  logHandles_.push_back(*log);

  orvo::StartOptions options;
  options.output_fd = *log;
  options.environment.set = plan.streamerEnvironment;
  options.working_directory = plan.runDirectory;
  auto streamer =
      SessionProcess::start(selected.engine() / "kyv-streamer", arguments, options, timing_.exitPoll);
  if (!streamer) return streamer.error().description();
  streamer_ = *streamer;
  streamer_->onTermination([controller = QPointer(this), session](int status) {
    if (controller) controller->streamerEnded(session, status);
  });
  publishBusy();
  return std::nullopt;
}

void VRSessionController::startGame(const LaunchPlan& plan) {
  const QUuid session = plan.session;
  const DevelopmentConfiguration& selected = plan.selected;

  orvo::StartOptions options;
  options.environment.set = selected.wineEnvironment(graphicsMode_);
  // Last, so that they replace what the mode's Wine environment carries.
  options.environment.set[contract::kBridgeVariable] = "Z:" + absolutePath(plan.bridgeFile);
  options.environment.set[contract::kEyeSizeVariable] = std::string(rawValue(plan.resolution));
  options.working_directory = selected.game();

  const auto log = openLog(plan.runDirectory / "game.log");
  if (!log) return launchFailed(session, log.error().description());
  logHandles_.push_back(*log);
  options.output_fd = *log;

  // From here on, Wine may be running in the prefix, whether or not the game itself starts.
  gameWine_ = GameWine{selected.wine(), options.environment.set};
  auto game = SessionProcess::start(selected.wine(), kGameArguments, options, timing_.exitPoll);
  if (!game) return launchFailed(session, game.error().description());
  game_ = *game;
  record(UsageEvent::Kind::gameStart, session);

  // Only the digits: the streamer reads the leading integer of this file.
  if (auto written =
          writeAtomically(plan.runDirectory / contract::kGamePidFile, std::to_string(game_->pid()));
      !written)
    return launchFailed(session, written.error().description());
  setAudioStatus(plan.audio ? QStringLiteral("Waiting for game audio / macOS permission")
                            : QStringLiteral("Off"));
  game_->onTermination([controller = QPointer(this), session](int status) {
    if (controller) controller->gameEnded(session, status);
  });
  // The streamer may have ended while the game was being started: its own report of that end would
  // only come once the session runs, and leave the game open. A streamer gone before the session
  // runs fails the launch, which ends the game as well, whenever its end is noticed.
  if (!streamer_->running()) return launchFailed(session, kStreamerEnded);
  setState(State::running());
  monitor_ = startTask(monitor(Self(this), session, plan.runDirectory, plan.audio));
  publishBusy();
}

void VRSessionController::launchFailed(const QUuid& session, const QString& sentence) {
  // A stop or the quit path took over: what it arranged stands.
  if (generation_ != session || state_.is(State::Kind::stopping)) return;
  // A failure already shown (the streamer's own end, reported first) is not counted twice.
  if (!state_.is(State::Kind::failed))
    record(UsageEvent::Kind::error, session, QStringLiteral("launch_failed"));
  stop();
  setState(State::failed(sentence));
}

}  // namespace kyv::launcher
