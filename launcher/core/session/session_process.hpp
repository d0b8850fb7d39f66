#pragma once

// A child process of a VR session (the streamer or the game), watched from the main thread: a timer
// polls for its end, so it is reaped as soon as it ends, and its termination handler then runs once
// as a main-thread task of its own.

#include <sys/types.h>

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "orvo/common/process.hpp"

namespace kyv::launcher {

class SessionProcess {
 public:
  // The exit code, or the number of the signal that ended the process.
  using TerminationHandler = std::function<void(int status)>;

  // Starts the program (orvo's ChildProcess: no shell, no inherited descriptor). The error's text
  // is the system's sentence ("Cannot start kyv-streamer: Permission denied").
  static Result<std::shared_ptr<SessionProcess>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       const orvo::StartOptions& options,
                                                       std::chrono::milliseconds pollInterval);
  ~SessionProcess() = default;
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  // Polls now; false once the end has been seen.
  bool running();
  // SIGTERM and SIGKILL, to the process alone and only while it has not been reaped.
  void terminate();
  void kill();

  // Called once when the process has ended (also when it ended before this call).
  void onTermination(TerminationHandler handler);

 private:
  SessionProcess(orvo::ChildProcess child, std::chrono::milliseconds pollInterval);
  void check();
  void report();

  orvo::ChildProcess child_;
  QTimer poll_;
  std::optional<int> status_;
  TerminationHandler handler_;
};

}  // namespace kyv::launcher
