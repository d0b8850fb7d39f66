#pragma once

// The engine's one way to run an outside program: the program and its arguments as they are (no
// shell, so no argument can change the command), the engine's own environment and working folder,
// standard input closed, standard output and standard error captured, and a deadline after which
// the program is killed so that no caller waits without end.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "orvo/common/error.hpp"

namespace orvo {

struct ProcessOutput {
  // The exit code; none when a signal ended the program.
  std::optional<int> exit_code;
  // The signal that ended the program, 0 when it exited.
  int signal = 0;
  std::string standard_output;
  std::string standard_error;

  bool success() const { return exit_code == 0; }
};

// Runs `program` with `arguments` and waits for it, at most `timeout`. Errors: the program cannot
// be started (the system's text), or it ran past the deadline (it is killed and the error says
// so). Output still held by a program's own children once it has ended is not waited for.
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  std::span<const std::string> arguments, std::chrono::milliseconds timeout);

}  // namespace orvo
