#pragma once

// Child processes of the system tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo_sockets::testing {

// Whether the tool is in one of the system's program folders.
bool tool_installed(const std::string& tool);

// A child process in a process group of its own, its output in a file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::filesystem::path& output);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  // The exit status, or nothing when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the whole group (its descendants too): terminate, then kill what is left after 3 s.
  void stop();
  std::string output() const;
  // Waits until the output holds `text`; false at the time-out or when the process ended first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

}  // namespace orvo_sockets::testing
