/*
 * Guards the state with a reader-writer lock, each access inside a RankedScope so debug builds
 * check the lock order; set wakes every wait_for_stopping.
 */
#include "orvo/server_core/lifecycle.hpp"

#include <mutex>

#include "orvo/server_core/lock_order.hpp"

namespace orvo_server_core {

using orvo::LifecycleState;

LifecycleState Lifecycle::get() const {
  const RankedScope ranked(LockRank::Lifecycle);
  std::shared_lock lock(mutex_);
  return state_;
}

void Lifecycle::set(LifecycleState state) {
  {
    const RankedScope ranked(LockRank::Lifecycle);
    std::unique_lock lock(mutex_);
    state_ = state;
  }
  // Notified after unlocking; each waiter rechecks the state under its shared lock.
  changed_.notify_all();
}

bool Lifecycle::wait_for_stopping(std::chrono::nanoseconds timeout) const {
  const RankedScope ranked(LockRank::Lifecycle);
  std::shared_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ == LifecycleState::Stopping; });
}

}  // namespace orvo_server_core
