#pragma once

// A bounded queue between threads, many senders and one receiver: a send never waits (a full queue
// refuses the item), a receive waits up to a time-out. Either end notices when the other is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "orvo/common/connection_result.hpp"

namespace orvo_server_core {

enum class TrySendError : std::uint8_t { Full, Disconnected };

namespace detail {
template <class T>
struct BoundedState {
  explicit BoundedState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {
    attach();
  }
  BoundedSender(const BoundedSender& other) : state_(other.state_) { attach(); }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BoundedSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Puts the item in without waiting; on failure the item is dropped.
  std::expected<void, TrySendError> try_send(T item) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(TrySendError::Disconnected);
      if (state_->items.size() >= state_->capacity) return std::unexpected(TrySendError::Full);
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return {};
  }

 private:
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) = delete;
  ~BoundedReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // The next item; Timeout after `timeout`, Disconnected once the queue is empty and every sender gone.
  std::expected<T, orvo::RecvTimeoutError> recv_timeout(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    return std::unexpected(state_->senders == 0 ? orvo::RecvTimeoutError::Disconnected
                                                : orvo::RecvTimeoutError::Timeout);
  }

 private:
  std::shared_ptr<detail::BoundedState<T>> state_;
};

// A capacity of 0 is taken as 1: a queue that can never hold a frame would drop every one.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace orvo_server_core
