#pragma once

// Long operations of the launcher's models as coroutines on the main thread: a `Task<T>` runs when
// it is awaited (`co_await`) or started (`startTask`), suspends only at its own awaits (a timer, a
// download, another task) and resumes on the main thread, so models change their state there and
// views stay responsive in between.
//
// A started task carries one `Cancellation` that every task it awaits shares: cancelling it ends
// the sleeps at once and lets the operations that watch it (the setup runner, downloads) stop.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kyv::launcher {

// Whether a started task was asked to stop; handlers run on the main thread when it is.
class Cancellation {
 public:
  bool cancelled() const { return cancelled_; }
  // Sets the flag and runs each registered handler once; later calls do nothing.
  void cancel();
  // Runs `handler` when the task is cancelled (at once when it already is); the id removes it.
  std::uint64_t onCancel(std::function<void()> handler);
  void removeHandler(std::uint64_t id);

 private:
  bool cancelled_ = false;
  std::uint64_t nextId_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers_;
};

namespace task_detail {

struct PromiseBase {
  std::shared_ptr<Cancellation> cancellation;
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      if (auto next = done.promise().continuation) return next;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  // Lazy: the body starts when the task is awaited or started.
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  void return_value(T result) { value.emplace(std::move(result)); }
  T take() { return std::move(*value); }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() {}
  void take() {}
};

}  // namespace task_detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : task_detail::Promise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting runs the task to its end within the awaiting one, sharing its cancellation.
  bool await_ready() const noexcept { return false; }
  template <class CallerPromise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<CallerPromise> caller) noexcept {
    handle_.promise().continuation = caller;
    handle_.promise().cancellation = caller.promise().cancellation;
    return handle_;
  }
  T await_resume() {
    if (handle_.promise().exception) std::rethrow_exception(handle_.promise().exception);
    return handle_.promise().take();
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// What the starter of a task keeps: its cancellation and whether it has ended.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::shared_ptr<Cancellation> cancellation, std::shared_ptr<bool> finished)
      : cancellation_(std::move(cancellation)), finished_(std::move(finished)) {}
  void cancel() const {
    if (cancellation_) cancellation_->cancel();
  }
  bool finished() const { return !finished_ || *finished_; }

 private:
  std::shared_ptr<Cancellation> cancellation_;
  std::shared_ptr<bool> finished_;
};

namespace task_detail {

// The root of a started task: owns itself and ends by destroying its frame.
struct Detached {
  struct promise_type {
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    Detached get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    // An exception that reaches a started task's root has no one to go to.
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
Detached runDetached(Task<T> task, std::function<void(T)> done, std::shared_ptr<bool> finished) {
  T result = co_await std::move(task);
  *finished = true;
  if (done) done(std::move(result));
}

inline Detached runDetached(Task<void> task, std::function<void()> done, std::shared_ptr<bool> finished) {
  co_await std::move(task);
  *finished = true;
  if (done) done();
}

}  // namespace task_detail

// Starts `task` now on the calling (main) thread: it runs until its first suspension before this
// returns. `done` gets its result when it ends; the handle can cancel it.
template <class T>
TaskHandle startTask(Task<T> task, std::function<void(T)> done = {}) {
  auto finished = std::make_shared<bool>(false);
  auto root = task_detail::runDetached<T>(std::move(task), std::move(done), finished);
  TaskHandle handle(root.handle.promise().cancellation, finished);
  root.handle.resume();
  return handle;
}

inline TaskHandle startTask(Task<void> task, std::function<void()> done = {}) {
  auto finished = std::make_shared<bool>(false);
  auto root = task_detail::runDetached(std::move(task), std::move(done), finished);
  TaskHandle handle(root.handle.promise().cancellation, finished);
  root.handle.resume();
  return handle;
}

// The cancellation of the task that awaits this (never suspends).
struct CurrentCancellation {
  std::shared_ptr<Cancellation> cancellation;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> caller) noexcept {
    cancellation = caller.promise().cancellation;
    return false;
  }
  std::shared_ptr<Cancellation> await_resume() noexcept { return std::move(cancellation); }
};
inline CurrentCancellation currentCancellation() {
  return {};
}

// Suspends the awaiting task for `duration` on a main-thread timer; true when the time passed,
// false when the task was cancelled (then it resumes at once, from the event loop). An uncancellable
// sleep always lasts its time: a grace period that cancellation must not cut short.
class Sleep {
 public:
  enum class Kind { cancellable, uncancellable };
  explicit Sleep(std::chrono::milliseconds duration, Kind kind = Kind::cancellable)
      : duration_(duration), kind_(kind) {}
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> caller) {
    suspend(caller, kind_ == Kind::cancellable ? caller.promise().cancellation : nullptr);
  }
  bool await_resume() const noexcept { return *elapsed_; }

 private:
  void suspend(std::coroutine_handle<> caller, const std::shared_ptr<Cancellation>& cancellation);

  std::chrono::milliseconds duration_;
  Kind kind_;
  std::shared_ptr<bool> elapsed_ = std::make_shared<bool>(false);
};
inline Sleep sleepFor(std::chrono::milliseconds duration, Sleep::Kind kind = Sleep::Kind::cancellable) {
  return Sleep(duration, kind);
}

// Resumes `caller` on the main thread from the event loop; safe from any thread.
void resumeOnMainThread(std::coroutine_handle<> caller);

// Runs `work` on the main thread and returns once it has run: from a worker thread it waits for the
// event loop to run it; on the main thread it runs at once.
void runOnMainThreadAndWait(const std::function<void()>& work);

// Awaits blocking work (programs waited for, files copied) on a thread of its own; the awaiting task
// resumes on the main thread with its result. The work is not cancelled with the task.
template <class T>
class WorkerThread {
 public:
  explicit WorkerThread(std::function<T()> work) : work_(std::move(work)) {}
  WorkerThread(WorkerThread&&) = default;
  ~WorkerThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> caller) {
    thread_ = std::thread([this, caller] {
      result_.emplace(work_());
      resumeOnMainThread(caller);
    });
  }
  T await_resume() {
    // The thread ends right after handing over.
    thread_.join();
    return std::move(*result_);
  }

 private:
  std::function<T()> work_;
  std::optional<T> result_;
  std::thread thread_;
};
template <class T>
WorkerThread<T> onWorkerThread(std::function<T()> work) {
  return WorkerThread<T>(std::move(work));
}

}  // namespace kyv::launcher
