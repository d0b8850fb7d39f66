#pragma once

// A child process of a VR session (the streamer or the game), watched from the main thread: a timer
// polls for its end, and its termination handler then runs once as a main-thread task of its own.
// The program runs under a keeper (orvo's ContainedProcess), like the setup commands: whatever it
// starts (a Wine server and its programs, a daemon that left its session) stays within reach, and
// all of it ends with the launcher, even one killed outright.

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

  // Starts the program (no shell, no inherited descriptor, a process group of its own). The error's
  // text is the system's sentence ("Cannot start kyv-streamer: Permission denied").
  static Result<std::shared_ptr<SessionProcess>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       const orvo::StartOptions& options,
                                                       std::chrono::milliseconds pollInterval);
  ~SessionProcess() = default;
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  // Polls now; false once the program's end has been seen (what it started may still run).
  bool running();
  // SIGTERM and SIGKILL, to the program alone and only while it has not been reaped.
  void terminate();
  void kill();
  // Whether the program or anything it started still runs.
  bool anythingRunning();
  // SIGKILL to the program and everything it started, until nothing is left; returns at once.
  void killEverything();

  // Called once when the process has ended (also when it ended before this call).
  void onTermination(TerminationHandler handler);

 private:
  SessionProcess(orvo::ContainedProcess child, std::chrono::milliseconds pollInterval);
  void check();
  void report();

  orvo::ContainedProcess child_;
  QTimer poll_;
  std::optional<int> status_;
  TerminationHandler handler_;
};

}  // namespace kyv::launcher
