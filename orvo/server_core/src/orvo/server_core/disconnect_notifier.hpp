#pragma once

// The one signal that ends a connection. The pipeline waits for it with the session's write lock
// released; every notifier raises the flag under the session's read lock, so a notification can
// neither be missed (it cannot land between the pipeline's look at the flag and its wait) nor be
// imagined (a spurious wake-up finds the flag down and waits again).

#include <atomic>
#include <condition_variable>

#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {

class DisconnectNotifier {
 public:
  // Takes the session's read lock: the caller holds no lock ranked after it.
  void notify() {
    auto session = SESSION_MANAGER().read();
    requested_.store(true);
    condition_.notify_all();
  }
  // Returns, with the write lock held again, once a notification came.
  void wait(RwLock<ServerSessionManager>::WriteGuard& session) {
    while (!requested_.load()) session.wait(condition_);
  }
  bool requested() const { return requested_.load(); }
  // For tests: a wake-up that is no notification.
  void wake_without_notification() { condition_.notify_all(); }

 private:
  std::atomic<bool> requested_{false};
  std::condition_variable_any condition_;
};

}  // namespace orvo_server_core
