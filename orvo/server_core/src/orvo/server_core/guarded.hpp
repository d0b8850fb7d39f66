#pragma once

// Values reached only through their lock: `Mutex<T>` (one holder at a time) and `RwLock<T>`
// (readers together, one writer alone). The guard that a lock call returns holds the lock until
// it goes out of scope.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvo_server_core {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Mutex;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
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
    ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // For waiting with the write lock released meanwhile (`orvo::wait_rwlock`).
    std::unique_lock<std::shared_mutex>& lock() { return lock_; }

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  // The value made in place, for values that cannot move.
  template <class... Args>
  explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  WriteGuard write() { return WriteGuard(mutex_, value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace orvo_server_core
