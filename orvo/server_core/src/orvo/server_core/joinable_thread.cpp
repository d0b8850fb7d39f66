/*
 * Runs a body on a std::thread and records its end in a Done flag shared with that thread, so
 * finished and join_until can see the end without joining. The thread holds its own share of the
 * flag, so the flag outlives a detached handle.
 */
#include "orvo/server_core/joinable_thread.hpp"

#include "orvo/common/log.hpp"

namespace orvo_server_core {

JoinableThread::JoinableThread(std::function<void()> body) : done_(std::make_shared<Done>()) {
  thread_ = std::thread([done = done_, body = std::move(body)] {
    const auto outcome = orvo::catch_errors(body);
    if (!outcome) orvo::log::error("orvo_server_core", "A server thread failed: {}", outcome.error());
    {
      std::lock_guard lock(done->mutex);
      done->value = true;
    }
    // Notified after the lock is released; join_until's waiter then rechecks value under the lock.
    done->ended.notify_all();
  });
}

JoinableThread::~JoinableThread() {
  if (thread_.joinable()) thread_.detach();
}

bool JoinableThread::finished() const {
  std::lock_guard lock(done_->mutex);
  return done_->value;
}

void JoinableThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool JoinableThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  bool ended;
  {
    std::unique_lock lock(done_->mutex);
    ended = done_->ended.wait_until(lock, deadline, [&] { return done_->value; });
  }
  if (ended) {
    thread_.join();
  } else {
    // A detached thread still holds its share of done and sets the flag when its body returns.
    thread_.detach();
  }
  return ended;
}

}  // namespace orvo_server_core
