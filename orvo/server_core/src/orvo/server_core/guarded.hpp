#pragma once

// Values reached only through their lock: `Mutex<T>` (one holder at a time) and `RwLock<T>`
// (readers together, one writer alone). The guard that a lock call returns holds the lock until
// it goes out of scope. Every lock is made with its rank in the one lock order (lock_order.def) and
// takes part in the check of debug builds.

#include <mutex>
#include <shared_mutex>
#include <utility>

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

  explicit Mutex(LockRank rank) : rank_(rank) {}
  Mutex(T value, LockRank rank) : value_(std::move(value)), rank_(rank) {}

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

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& mutex, LockRank rank, T& value) : lock_(mutex, rank), value_(&value) {}
    detail::RankedLock<std::unique_lock<std::shared_mutex>> lock_;
    T* value_;
  };

  explicit RwLock(LockRank rank) : rank_(rank) {}
  RwLock(T value, LockRank rank) : value_(std::move(value)), rank_(rank) {}

  ReadGuard read() const { return ReadGuard(mutex_, rank_, value_); }
  WriteGuard write() { return WriteGuard(mutex_, rank_, value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
  LockRank rank_;
};

}  // namespace orvo_server_core
