#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::test {

// How a ChildProcess runs.
struct ChildOptions {
  // "NAME=value" entries replacing or adding to this process's environment.
  std::vector<std::string> env{};
  // Where the output goes: standard output to `<output>.out` and standard error to `<output>.err`,
  // or both to `<output>` itself with `one_output_file`; the test's own streams when empty.
  std::filesystem::path output{};
  bool one_output_file = false;
};

// A program a test runs, in a process group of its own: everything it starts ends with it. Its
// standard input is /dev/null. It gets SIGTERM when the thread that started it ends, so that a test
// that dies takes its programs along: start it from a thread that outlives it (the test's own).
class ChildProcess {
 public:
  using Options = ChildOptions;

  // Starts argv[0] (looked up on PATH). A program that cannot be run ends with exit code 127.
  explicit ChildProcess(std::vector<std::string> argv, Options options = {});
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env,
               std::filesystem::path output = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the group as stop() does.
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // The exit code (128 + the signal's number for a program a signal ended), or nothing when it is
  // still running after `limit`. Waits on the process itself, not by polling.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Ends the whole group, what the program left behind included: SIGTERM, then SIGKILL for what
  // still runs after `grace`. Reaps the program.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  // What the program wrote so far: its standard output (both streams with `one_output_file`), its
  // standard error, and both.
  std::string out() const;
  std::string err() const;
  std::string output() const;
  // Whether `text` shows in the output within `limit`; false as soon as the program has ended
  // without it.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);

 private:
  std::optional<int> reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  bool group_ended_ = false;
  Options options_;
};

// Runs a program to its end: its exit code, or nothing when it still ran after `limit` (it is then
// ended).
std::optional<int> run_to_end(std::vector<std::string> argv, ChildProcess::Options options,
                              std::chrono::milliseconds limit);

// Whether a program of this name is in one of the system's program folders.
bool tool_installed(std::string_view tool);

}  // namespace kyv::test
