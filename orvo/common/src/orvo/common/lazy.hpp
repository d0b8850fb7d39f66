#pragma once

// A process-wide constant built on first use. The build runs once, safely against a concurrent
// first use (the other thread waits for it); afterwards reads take no lock.

namespace orvo {

template <class T, T (*Build)()>
struct Lazy {
  const T& get() const {
    static const T value = Build();
    return value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
};

}  // namespace orvo
