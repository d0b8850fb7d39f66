#include "core/base/task.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace kyv::launcher {

void Cancellation::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // A handler may register or remove others; each one present now runs once.
  auto handlers = std::move(handlers_);
  handlers_.clear();
  for (auto& [id, handler] : handlers) handler();
}

std::uint64_t Cancellation::onCancel(std::function<void()> handler) {
  const std::uint64_t id = ++nextId_;
  if (cancelled_) {
    handler();
  } else {
    handlers_.emplace_back(id, std::move(handler));
  }
  return id;
}

void Cancellation::removeHandler(std::uint64_t id) {
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void resumeOnMainThread(std::coroutine_handle<> caller) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [caller] { caller.resume(); }, Qt::QueuedConnection);
}

void runOnMainThreadAndWait(const std::function<void()>& work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application->thread() == QThread::currentThread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

namespace {

struct SleepState {
  std::coroutine_handle<> caller;
  std::shared_ptr<Cancellation> cancellation;
  std::uint64_t handler = 0;
  bool resumed = false;
};

}  // namespace

void Sleep::suspend(std::coroutine_handle<> caller, const std::shared_ptr<Cancellation>& cancellation) {
  auto state = std::make_shared<SleepState>();
  state->caller = caller;
  state->cancellation = cancellation;
  auto elapsed = elapsed_;
  QTimer::singleShot(duration_, QCoreApplication::instance(), [state, elapsed] {
    if (state->resumed) return;
    state->resumed = true;
    if (state->cancellation) state->cancellation->removeHandler(state->handler);
    *elapsed = true;
    state->caller.resume();
  });
  if (cancellation) {
    // Resumed from the event loop, not from inside cancel(), so that the canceller's own code ends
    // first. The timer still fires later and then finds the sleep over.
    state->handler = cancellation->onCancel([state] {
      if (state->resumed) return;
      state->resumed = true;
      resumeOnMainThread(state->caller);
    });
  }
}

}  // namespace kyv::launcher
