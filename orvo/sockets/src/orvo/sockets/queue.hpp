#pragma once

// An unbounded queue between threads, many senders and one receiver. Either end notices when the
// other is gone: a send fails once the receiver is dropped, a receive reports Disconnected once
// every sender is dropped and the queue is empty. The storage is a ring that only grows, so a
// queue in steady use allocates nothing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orvo/common/connection_result.hpp"

namespace orvo_sockets {

namespace detail {

template <class T>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  void push(T&& item) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(item);
    ++count_;
  }
  T pop() {
    T item = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return item;
  }
  void clear() {
    slots_.clear();
    head_ = count_ = 0;
  }

 private:
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <class T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable ready;
  Ring<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

enum class TryRecvError : std::uint8_t { Empty, Disconnected };

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }
  QueueSender(const QueueSender& other) : state_(other.state_) { attach(); }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // False (and the item dropped) when the receiver is gone.
  bool send(T item) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push(std::move(item));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    detach();
    state_ = std::move(other.state_);
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { detach(); }

  // The next item if one is waiting; Disconnected once none is and every sender is gone.
  std::expected<T, TryRecvError> try_recv() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) return state_->items.pop();
    return std::unexpected(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  std::expected<T, orvo::RecvTimeoutError> recv_timeout(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) return state_->items.pop();
    return std::unexpected(ready ? orvo::RecvTimeoutError::Disconnected : orvo::RecvTimeoutError::Timeout);
  }

 private:
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace orvo_sockets
