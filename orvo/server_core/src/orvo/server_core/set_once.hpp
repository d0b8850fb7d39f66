#pragma once

// A process-wide value that is set at most once and then read without a lock for the rest of the
// process (it is never destroyed, so readers on other threads never see it go).

#include <atomic>
#include <utility>

namespace orvo_server_core {

template <class T>
class SetOnce {
 public:
  constexpr SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // False, and nothing changes, when a value was set before.
  bool set(T value) {
    const T* fresh = new T(std::move(value));
    const T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }
  // Null until set.
  const T* get() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> value_{nullptr};
};

}  // namespace orvo_server_core
