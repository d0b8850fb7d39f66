// The watch of a running session: the bridge head and the audio line once a second, and what the
// end of each child means. The monitor never stops anything itself.

#include "core/base/files.hpp"
#include "core/session/session_process.hpp"
#include "core/session/vr_session_controller.hpp"
#include "kyv/contract.hpp"
#include "orvo/text/utf8.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// One status line; a larger file is not read.
constexpr std::size_t kAudioStatusLimit = 64 * 1024;

std::optional<QString> audioStatusLine(const fs::path& runDirectory) {
  const auto text = readWholeFile(runDirectory / "audio-status.txt", kAudioStatusLimit);
  if (!text || !orvo::valid_utf8(*text)) return std::nullopt;
  return QString::fromStdString(*text).trimmed();
}

}  // namespace

Task<void> VRSessionController::monitor(Self self, QUuid session, fs::path runDirectory, bool audio) {
  const auto cancellation = co_await currentCancellation();
  // From the start of the game, without a first wait, until a stop cancels it.
  while (!cancellation->cancelled() && self && self->generation_ == session) {
    self->monitorPass(session, runDirectory, audio);
    co_await sleepFor(self->timing_.monitorInterval);
  }
}

void VRSessionController::monitorPass(const QUuid& session, const fs::path& runDirectory, bool audio) {
  // Nothing read keeps the last reading; bytes that are not a bridge head drop it.
  if (const auto head = BridgeSnapshot::readFrom(runDirectory / contract::kBridgeFile))
    setSnapshot(*head ? std::optional(**head) : std::nullopt);

  if (!vrConnectedRecorded_ && snapshot_ && snapshot_->connected && snapshot_->framesWritten != 0 &&
      snapshot_->framesEncoded != 0) {
    vrConnectedRecorded_ = true;
    record(UsageEvent::Kind::vrConnected, session);
  }
  if (audio) {
    if (auto status = audioStatusLine(runDirectory)) setAudioStatus(std::move(*status));
  }
}

void VRSessionController::streamerEnded(const QUuid& session, int status) {
  publishBusy();
  if (generation_ != session || state_.is(State::Kind::stopping)) return;
  // While starting, the launch answers for the streamer's end: it fails and stops the whole session.
  // "The game has been left open" would be untrue there.
  if (state_.is(State::Kind::starting)) return;
  record(UsageEvent::Kind::error, session, QStringLiteral("streamer_exit"));
  // The game stays open, the monitor goes on and the lock stays: the user ends it with Stop VR.
  setState(
      State::failed(QStringLiteral("VR streamer stopped (code %1). The game has been left open. Use Stop VR "
                                   "to close it.")
                        .arg(status)));
}

void VRSessionController::gameEnded(const QUuid& session, int status) {
  publishBusy();
  if (generation_ != session || state_.is(State::Kind::stopping)) return;
  if (status == 0) {
    stop();
    return;
  }
  record(UsageEvent::Kind::error, session, QStringLiteral("game_exit"));
  stop();
  setState(State::failed(QStringLiteral("Kyv exited (code %1). See game.log.").arg(status)));
}

}  // namespace kyv::launcher
