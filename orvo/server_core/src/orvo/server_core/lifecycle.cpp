#include "orvo/server_core/lifecycle.hpp"

#include <mutex>

namespace orvo_server_core {

using orvo::LifecycleState;

LifecycleState Lifecycle::get() const {
  std::shared_lock lock(mutex_);
  return state_;
}

void Lifecycle::set(LifecycleState state) {
  {
    std::unique_lock lock(mutex_);
    state_ = state;
  }
  changed_.notify_all();
}

bool Lifecycle::wait_for_stopping(std::chrono::nanoseconds timeout) const {
  std::shared_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ == LifecycleState::Stopping; });
}

}  // namespace orvo_server_core
