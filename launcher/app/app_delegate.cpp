/*
 * Answers a quit request either at once or later. When the session or the setup model is busy, it
 * asks that model to stop, listens for its busyChanged, and sets a fallback timer for it. Each
 * waiting flag is cleared by whichever comes first, the model going idle or its timer, and settle
 * sends the single reply once both flags are clear. After that, replied_ makes late timers and
 * signals do nothing.
 */
#include "app/app_delegate.hpp"

#include <QTimer>

namespace kyv::launcher {

// With no wait given, a precise single-shot timer is used with this object as its context, so a
// pending timeout is dropped if the delegate is destroyed first.
AppDelegate::AppDelegate(Wait wait, QObject* parent) : QObject(parent), wait_(std::move(wait)) {
  if (!wait_) {
    wait_ = [this](std::chrono::milliseconds delay, std::function<void()> then) {
      QTimer::singleShot(delay, Qt::PreciseTimer, this, std::move(then));
    };
  }
}

void AppDelegate::setSession(VRSessionModel* session) {
  session_ = session;
}

void AppDelegate::setSetup(SetupModel* setup) {
  setup_ = setup;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  const bool sessionBusy = session_ && session_->busy();
  const bool setupBusy = setup_ && setup_->busy();
  if (!sessionBusy && !setupBusy) return TerminateReply::now;

  // Cleared for each request, so a later quit can reply again.
  replied_ = false;
  if (sessionBusy) {
    waitingForSession_ = true;
    // Connected before stop() is called, so a busyChanged emitted while stopping is still caught.
    connect(session_.data(), &VRSessionModel::busyChanged, this, [this] {
      if (waitingForSession_ && !(session_ && session_->busy())) {
        waitingForSession_ = false;
        settle();
      }
    });
    // A clean-up that does not end is not allowed to hold the quit for ever.
    wait_(kSessionQuitLimit, [this] {
      waitingForSession_ = false;
      settle();
    });
    session_->stop();
  }
  if (setupBusy) {
    waitingForSetup_ = true;
    connect(setup_.data(), &SetupModel::busyChanged, this, [this] {
      if (waitingForSetup_ && !(setup_ && setup_->busy())) {
        waitingForSetup_ = false;
        settle();
      }
    });
    // A command that does not end is not allowed to hold the quit for ever.
    wait_(kSetupCancelLimit, [this] {
      waitingForSetup_ = false;
      settle();
    });
    setup_->cancelForQuit();
  }
  return TerminateReply::later;
}

void AppDelegate::settle() {
  // Returns while either model is still awaited or once the reply has gone out, so whichever of
  // signal and timer comes second does nothing.
  if (replied_ || waitingForSession_ || waitingForSetup_) return;
  replied_ = true;
  if (session_) disconnect(session_.data(), &VRSessionModel::busyChanged, this, nullptr);
  if (setup_) disconnect(setup_.data(), &SetupModel::busyChanged, this, nullptr);
  // Always true: a timeout ends the quit the same way an idle model does.
  Q_EMIT replyToApplicationShouldTerminate(true);
}

}  // namespace kyv::launcher
