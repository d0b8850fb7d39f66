#pragma once

// Runs launcher tasks in tests: the event loop turns until the task has ended.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "core/base/task.hpp"

// Failures show texts as texts, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kyv::launcher::testing {

// Turns the event loop until `done` holds.
inline void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

// The same for a condition that no event of this program may announce (a file another process
// writes, a process that ends): the loop is also woken every 20 ms. False when `done` did not hold
// within `limit`, which only bounds a test that went wrong.
inline bool runUntilWithin(const std::function<bool()>& done,
                           std::chrono::seconds limit = std::chrono::seconds(120)) {
  QDeadlineTimer deadline(limit);
  QTimer wake;
  wake.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

template <class T>
T runTask(Task<T> task) {
  std::optional<T> result;
  startTask(std::move(task), std::function<void(T)>([&](T value) { result.emplace(std::move(value)); }));
  runUntil([&] { return result.has_value(); });
  return std::move(*result);
}

inline void runTask(Task<void> task) {
  bool finished = false;
  startTask(std::move(task), [&] { finished = true; });
  runUntil([&] { return finished; });
}

}  // namespace kyv::launcher::testing
