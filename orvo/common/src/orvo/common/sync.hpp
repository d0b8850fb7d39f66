#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace orvo {

// A flag shared between threads without ordering: a store orders no other memory access.
class RelaxedAtomic {
 public:
  explicit RelaxedAtomic(bool value) : value_(value) {}
  void set(bool value) { value_.store(value, std::memory_order_relaxed); }
  bool value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> value_;
};

// Waits on `condition` while holding nothing: releases the write lock held through `guard`, waits
// for a notification, takes the write lock again and returns with `guard` valid. It tests no
// condition; the caller looks again at what it waited for.
//
// The condition variable's own mutex is taken before the write lock is released and is held until
// the wait begins, and every notify takes it too: a notification sent after the write lock is
// released is therefore never missed. A notifier that changes the awaited state under the lock
// (either side) and then notifies cannot slip in before the wait.
void wait_rwlock(std::condition_variable_any& condition, std::unique_lock<std::shared_mutex>& guard);

}  // namespace orvo
