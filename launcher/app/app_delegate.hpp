#pragma once

// Keeps a quit from cutting off the launcher's work. With nothing busy the application ends at
// once. A busy VR session is stopped and the application ends once the session is no longer busy:
// its clean-up has ended the children, put back the game's preferences and released the locks (at
// most kSessionQuitLimit later). A running setup command is ended through the setup runner's
// cancellation first, and the application ends once the setup model is no longer busy (at most
// kSetupCancelLimit later). Main thread only.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

#include "app/models.hpp"

namespace kyv::launcher {

class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  enum class TerminateReply { now, later };

  // Runs `then` once `delay` has passed on the monotonic clock, without blocking the thread.
  using Wait = std::function<void(std::chrono::milliseconds delay, std::function<void()> then)>;

  // The stop's grace is 3 s; the clean-up after it normally takes a fraction of a second.
  static constexpr std::chrono::milliseconds kSessionQuitLimit{10000};
  static constexpr std::chrono::milliseconds kSetupCancelLimit{10000};

  // `wait` empty: a single-shot precise timer.
  explicit AppDelegate(Wait wait = {}, QObject* parent = nullptr);

  // None until the window's content is first shown: a quit before that ends at once.
  void setSession(VRSessionModel* session);
  void setSetup(SetupModel* setup);
  VRSessionModel* session() const { return session_; }

  // Answers a quit request; after `later`, replyToApplicationShouldTerminate follows once.
  TerminateReply applicationShouldTerminate();

 Q_SIGNALS:
  void replyToApplicationShouldTerminate(bool terminate);

 private:
  void settle();

  Wait wait_;
  QPointer<VRSessionModel> session_;
  QPointer<SetupModel> setup_;
  bool waitingForSession_ = false;
  bool waitingForSetup_ = false;
  bool replied_ = false;
};

}  // namespace kyv::launcher
