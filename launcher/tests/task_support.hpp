#pragma once

// Runs launcher tasks in tests: the event loop turns until the task has ended.

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>
#include <optional>
#include <ostream>

#include "core/task.hpp"

// Failures show texts as texts, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kyv::launcher::testing {

// Turns the event loop until `done` holds.
inline void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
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
