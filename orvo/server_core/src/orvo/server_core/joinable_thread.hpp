#pragma once

// A thread that can be waited for with a deadline. Its body runs under a guard (no exception leaves
// the thread); a thread that has not ended by the deadline is left to end on its own, so whoever
// waits for it always goes on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo_server_core {

class JoinableThread {
 public:
  explicit JoinableThread(std::function<void()> body);
  JoinableThread(JoinableThread&&) noexcept = default;
  JoinableThread& operator=(JoinableThread&&) noexcept = default;
  // Dropping a handle leaves the thread running, as a detached thread.
  ~JoinableThread();

  // Waits for the thread to end.
  void join();
  // True once the body has returned (the thread is about to end or has ended).
  bool finished() const;
  // Joins the thread when it ends before `deadline`; otherwise detaches it. True when it ended.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable ended;
    bool value = false;
  };
  std::shared_ptr<Done> done_;
  std::thread thread_;
};

}  // namespace orvo_server_core
