#pragma once

// The engine's channel between threads: many senders, one receiver, unbounded (`channel`) or with a
// capacity (`bounded_channel`, whose full channel refuses a send at once: nothing ever waits to
// send). Either end notices when the other is gone: a send fails once the receiver is dropped, a
// receive reports Disconnected once every sender is dropped and the channel is empty. The storage
// is a ring that only grows, so a channel in steady use allocates nothing.
//
// (`broadcast.hpp` is the other kind: every receiver gets every item, a slow one loses the oldest.)

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "orvo/common/connection_result.hpp"

namespace orvo {

enum class TrySendError : std::uint8_t { Full, Disconnected };
enum class TryRecvError : std::uint8_t { Empty, Disconnected };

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
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  Ring<T> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Puts the item in without waiting; on failure the item is dropped.
  std::expected<void, TrySendError> try_send(T item) const {
    if (!state_) return std::unexpected(TrySendError::Disconnected);
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(TrySendError::Disconnected);
      if (state_->items.size() >= state_->capacity) return std::unexpected(TrySendError::Full);
      state_->items.push(std::move(item));
    }
    state_->ready.notify_one();
    return {};
  }
  // False (and the item dropped) when it could not be put in.
  bool send(T item) const { return try_send(std::move(item)).has_value(); }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    detach();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { detach(); }

  // The next item if one is waiting; Disconnected once none is and every sender is gone.
  std::expected<T, TryRecvError> try_recv() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) return state_->items.pop();
    return std::unexpected(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  // The next item; Timeout after `timeout`, Disconnected once the channel is empty and every sender
  // is gone.
  std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    const bool ready =
        state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) return state_->items.pop();
    return std::unexpected(ready ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
  }

 private:
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(state), Receiver<T>(state)};
}

// A capacity of 0 is taken as 1: a channel that can never hold an item would refuse every one.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvo
