#pragma once

// The lifecycle of the server core context, shared with the threads that follow it (the handshake
// loop, the connections' watchers). It only moves forward: Created, Running, Stopping.

#include <chrono>
#include <condition_variable>
#include <shared_mutex>

#include "orvo/common/states.hpp"

namespace orvo_server_core {

class Lifecycle {
 public:
  orvo::LifecycleState get() const;
  void set(orvo::LifecycleState state);

  // Waits up to `timeout` for the state to become Stopping, so that a loop's pause ends as soon as
  // the context stops; true when it is Stopping.
  bool wait_for_stopping(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::shared_mutex mutex_;
  mutable std::condition_variable_any changed_;
  orvo::LifecycleState state_ = orvo::LifecycleState::Created;
};

}  // namespace orvo_server_core
