#pragma once

// A bounded broadcast channel: every receiver gets its own copy of every value sent after it
// subscribed, in order. The channel keeps the last `capacity` values; a receiver that falls further
// behind loses the oldest ones it has not read and is told how many (`Lagged`), then goes on with the
// oldest value still kept.
//
// Sending never waits for a receiver: the value is stored once, under a lock held only to swap a
// pointer into the ring, and each receiver copies it after releasing that lock. A value sent while
// nobody subscribes is dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvo {

struct BroadcastRecvError {
  enum class Kind : std::uint8_t {
    Empty,   // nothing new (yet, or within the time-out)
    Lagged,  // `missed` values were lost; the next receive gives the oldest value kept
    Closed,  // every sender is gone and everything sent was received
  };
  Kind kind;
  std::uint64_t missed = 0;

  bool operator==(const BroadcastRecvError&) const = default;
};

namespace detail {

template <class T>
struct BroadcastShared {
  explicit BroadcastShared(std::size_t capacity) : ring(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::shared_ptr<const T>> ring;  // value n at ring[n % size] while it is kept
  std::uint64_t sent = 0;                      // values stored so far
  std::size_t senders = 0;
  std::atomic<std::size_t> receivers = 0;
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : shared_(std::make_shared<detail::BroadcastShared<T>>(capacity)) {
    shared_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->ready.notify_all();
  }

  // Hands the value to every current receiver; false, with the value dropped, when there is none.
  bool send(T value) const {
    auto& s = *shared_;
    if (s.receivers.load(std::memory_order_acquire) == 0) return false;
    auto item = std::make_shared<const T>(std::move(value));
    {
      std::lock_guard lock(s.mutex);
      if (s.receivers.load(std::memory_order_relaxed) == 0) return false;
      // The value it replaces is released after the lock, at the end of this function.
      item.swap(s.ring[s.sent % s.ring.size()]);
      ++s.sent;
    }
    s.ready.notify_all();
    return true;
  }

  // A new receiver, which gets the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(shared_); }

  std::size_t receiver_count() const { return shared_->receivers.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detail::BroadcastShared<T>> shared_;
};

template <class T>
class BroadcastReceiver {
 public:
  using Result = std::expected<T, BroadcastRecvError>;

  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receivers.fetch_sub(1, std::memory_order_release);
  }

  // The next value, or Empty at once when there is none.
  Result try_recv() {
    std::unique_lock lock(shared_->mutex);
    return take(lock);
  }

  // The next value, waiting at most `timeout` for one (Empty when none came).
  Result recv_timeout(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, timeout, [&] { return next_ != shared_->sent || shared_->senders == 0; });
    return take(lock);
  }

 private:
  friend class BroadcastSender<T>;

  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> shared)
      : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    next_ = shared_->sent;
    shared_->receivers.fetch_add(1, std::memory_order_release);
  }

  Result take(std::unique_lock<std::mutex>& lock) {
    auto& s = *shared_;
    const std::uint64_t size = s.ring.size();
    const std::uint64_t oldest = s.sent > size ? s.sent - size : 0;
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, missed});
    }
    if (next_ == s.sent)
      return std::unexpected(BroadcastRecvError{s.senders == 0 ? BroadcastRecvError::Kind::Closed
                                                               : BroadcastRecvError::Kind::Empty});
    std::shared_ptr<const T> item = s.ring[next_ % size];
    ++next_;
    lock.unlock();
    return T(*item);  // this receiver's own copy, made outside the lock
  }

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
  std::uint64_t next_ = 0;
};

// A sender and a first receiver of a new channel that keeps `capacity` values.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  BroadcastSender<T> sender(capacity);
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace orvo
