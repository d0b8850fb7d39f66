#pragma once

// Runs launcher tasks in tests: the event loop turns, with a limit, until the task has ended.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/base/task.hpp"

// Failures show texts as texts, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kyv::launcher::testing {

// The launcher's tests wait by turning the Qt event loop until `done` holds, here and nowhere else:
// it is the event loop's counterpart of kyv::test::eventually (tests/support). The loop sleeps until
// an event comes, and is woken every 20 ms besides for a condition that no event of this program
// announces (a file another process writes, a process that ends). False when `done` did not hold
// within `limit`, which only keeps a test that went wrong from hanging: choose it generous, and below
// the test's own time-out (120 s for a unit test), so that the failure names the wait.
inline bool runUntilWithin(const std::function<bool()>& done,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  QDeadlineTimer deadline(limit);
  QTimer wake;
  wake.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

namespace task_detail {

// A task that did not end within its limit is cancelled, and given a little time to end; the test
// then fails with an exception (the caller has no result to go on with).
inline void awaitTaskEnd(const TaskHandle& handle, std::chrono::seconds limit) {
  if (runUntilWithin([&] { return handle.finished(); }, limit)) return;
  handle.cancel();
  const bool ended = runUntilWithin([&] { return handle.finished(); }, std::chrono::seconds(10));
  throw std::runtime_error("the task did not end within " + std::to_string(limit.count()) + " s" +
                           (ended ? " (it ended once cancelled)" : ", nor once cancelled"));
}

}  // namespace task_detail

// Runs a task to its end on the event loop: its result. A task still running after `limit` fails
// the test.
template <class T>
T runTask(Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // Shared with the task's end, which may come after a failed test returned.
  auto result = std::make_shared<std::optional<T>>();
  const TaskHandle handle = startTask(
      std::move(task), std::function<void(T)>([result](T value) { result->emplace(std::move(value)); }));
  task_detail::awaitTaskEnd(handle, limit);
  return std::move(**result);
}

inline void runTask(Task<void> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  task_detail::awaitTaskEnd(startTask(std::move(task)), limit);
}

}  // namespace kyv::launcher::testing
