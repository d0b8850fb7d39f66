#pragma once

// Values reached only through their lock: `Mutex<T>` (one holder at a time) and `RwLock<T>`
// (readers together, one writer alone). The guard that a lock call returns holds the lock until
// it goes out of scope. A lock made with a rank takes part in the lock-order check of debug builds
// (lock_order.hpp).

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "orvo/common/sync.hpp"
#include "orvo/server_core/lock_order.hpp"

namespace orvo_server_core {

namespace detail {
// Holds a lock of type L and its place in the lock order.
template <class L>
class RankedLock {
 public:
  template <class M>
  RankedLock(M& mutex, LockRank rank) : rank_(rank) {
    lock_order::acquiring(rank_);
    lock_ = L(mutex);
  }
  RankedLock(RankedLock&&) noexcept = default;
  RankedLock& operator=(RankedLock&&) = delete;
  ~RankedLock() {
    if (lock_.owns_lock()) {
      lock_.unlock();
      lock_order::released(rank_);
    }
  }
  L& lock() { return lock_; }
  LockRank rank() const { return rank_; }

 private:
  L lock_;
  LockRank rank_;
};
}  // namespace detail

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Mutex;
    Guard(std::mutex& mutex, LockRank rank, T& value) : lock_(mutex, rank), value_(&value) {}
    detail::RankedLock<std::unique_lock<std::mutex>> lock_;
    T* value_;
  };

  explicit Mutex(LockRank rank = LockRank::Unranked) : rank_(rank) {}
  explicit Mutex(T value, LockRank rank = LockRank::Unranked) : value_(std::move(value)), rank_(rank) {}

  Guard lock() { return Guard(mutex_, rank_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
  LockRank rank_;
};

template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    ReadGuard(std::shared_mutex& mutex, LockRank rank, const T& value) : lock_(mutex, rank), value_(&value) {}
    detail::RankedLock<std::shared_lock<std::shared_mutex>> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // Waits for one notification of `condition` with the write lock released meanwhile
    // (`orvo::wait_rwlock`); tests nothing, so the caller looks again at what it waits for.
    void wait(std::condition_variable_any& condition) {
      lock_order::released(lock_.rank());
      orvo::wait_rwlock(condition, lock_.lock());
      lock_order::acquiring(lock_.rank());
    }

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& mutex, LockRank rank, T& value) : lock_(mutex, rank), value_(&value) {}
    detail::RankedLock<std::unique_lock<std::shared_mutex>> lock_;
    T* value_;
  };

  explicit RwLock(LockRank rank = LockRank::Unranked) : rank_(rank) {}
  explicit RwLock(T value, LockRank rank = LockRank::Unranked) : value_(std::move(value)), rank_(rank) {}
  // The value made in place, for values that cannot move.
  template <class... Args>
  explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...), rank_(LockRank::Unranked) {}

  ReadGuard read() const { return ReadGuard(mutex_, rank_, value_); }
  WriteGuard write() { return WriteGuard(mutex_, rank_, value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
  LockRank rank_;
};

}  // namespace orvo_server_core
