#pragma once

// The one way the engine and the launcher start outside programs: the program and its arguments as
// they are (no shell, so no argument can change the command), standard input closed, and no
// descriptor of the caller other than the output inherited (a wineserver holding an inherited lock
// descriptor would keep the lock after its launcher has gone).
//
// `run_process` runs a program to its end with both outputs captured. `ChildProcess` starts one that
// outlives the call (the launcher's session children and setup commands): both outputs into a file,
// a chosen environment and working folder, optionally a process group of its own; its exit is
// polled without blocking, so a main-thread timer can watch it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "orvo/common/error.hpp"

namespace orvo {

// How a program ended.
struct ExitStatus {
  // The exit code; none when a signal ended the program.
  std::optional<int> exit_code;
  // The signal that ended the program, 0 when it exited.
  int signal = 0;

  bool success() const { return exit_code == 0; }
  // One number for both ways: the exit code, or the number of the signal that ended the program.
  int code() const { return exit_code ? *exit_code : signal; }
};

struct ProcessOutput : ExitStatus {
  std::string standard_output;
  std::string standard_error;
};

// What `run_process` keeps of each output unless told otherwise.
inline constexpr std::size_t DEFAULT_OUTPUT_LIMIT = 16u << 20;

// Runs `program` with `arguments` and waits for it, at most `timeout`. Errors: the program cannot
// be started (the system's text), it ran past the deadline, or it wrote more than `output_limit`
// bytes to one of its outputs (either way it is killed and the error says so). Output still held by
// a program's own children once it has ended is not waited for.
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  std::span<const std::string> arguments, std::chrono::milliseconds timeout,
                                  std::size_t output_limit = DEFAULT_OUTPUT_LIMIT);

struct ProcessEnvironment {
  // Start from the caller's own variables; otherwise `set` is the whole environment.
  bool inherit = true;
  // Added to the inherited variables, replacing one of the same name.
  std::map<std::string, std::string> set;
};

struct StartOptions {
  // Standard output and standard error both go, in the order the program writes them, to
  // `output_fd` when it is 0 or more (a descriptor the caller opened for writing; it stays the
  // caller's), else to `output_file` when one is named (appended to, created with mode 0600 when
  // missing), else nowhere.
  int output_fd = -1;
  std::filesystem::path output_file;
  ProcessEnvironment environment;
  // Empty: the caller's working folder. A relative program path still names the caller's file.
  std::filesystem::path working_directory;
  // The program leads a new process group, so that `signal_group` reaches everything it started.
  bool own_process_group = false;
  // The program gets SIGKILL when the thread that started it ends, and so with the caller's process
  // however it ends (its exit, SIGKILL): a command that must not outlive its caller although what it
  // starts may (what the program forks does not inherit this, so a server it puts in the background
  // stays). Start it from a thread that lasts as long as the process (the main thread).
  // ChildProcess only: a ContainedProcess ends with its owner through its keeper.
  bool end_with_caller = false;
};

// A started program. Movable, not copyable; all of it is meant for one thread. Dropping the handle
// neither signals nor waits for the program; a program that ends after its handle is gone stays a
// zombie until the caller exits, so keep the handle until `poll` has seen the end.
class ChildProcess {
 public:
  // Errors: bad options (output, environment names, NUL characters), an output file that cannot be
  // opened, and a failed start, as "Cannot start <file name>: <the system's text>".
  static Result<ChildProcess> start(const std::filesystem::path& program,
                                    std::span<const std::string> arguments, const StartOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool has_own_group() const { return own_group_; }

  // Never blocks: the exit once the program has ended (then and ever after), none while it runs.
  // An error only when the status cannot be collected (someone else reaped the program).
  Result<std::optional<ExitStatus>> poll();
  // Blocks until the program has ended.
  Result<ExitStatus> wait();
  // False once the end has been seen, or when it cannot be collected.
  bool running() {
    auto polled = poll();
    return polled && !*polled;
  }

  // Sends `signal_number` to the program; nothing once its end has been collected (its pid may
  // belong to another process by then).
  Result<void> signal(int signal_number);
  // Sends `signal_number` to every process of the program's own group, including what it left
  // running after its own end. An error for a program started without a group of its own.
  Result<void> signal_group(int signal_number);

 private:
  ChildProcess(pid_t pid, int pidfd, bool own_group) : pid_(pid), pidfd_(pidfd), own_group_(own_group) {}
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> exit_;

  friend Result<ProcessOutput> run_process(const std::filesystem::path&, std::span<const std::string>,
                                           std::chrono::milliseconds, std::size_t);
};

// A program run together with everything it starts. A keeper process stands between the caller
// and the program (which leads a process group of its own) and adopts whatever the program leaves
// behind: on Linux it is a child subreaper, so a grandchild that left the group or the session (a
// daemon, a `setsid` child) still ends up in its care. All of it can be signalled and killed through
// the keeper, and nothing of it outlives its owner: the handle dropped, the keeper kills all of it;
// the caller ended (even by SIGKILL), it asks all of it to end (SIGTERM: a server then saves its
// state) and kills what is left 2 s later, or ends as soon as nothing is left. Where the system has
// no subreaper (`adopts` false), the keeper reaches the program's process group only.
class ContainedProcess {
 public:
  // As ChildProcess::start; the program always leads a process group of its own.
  static Result<ContainedProcess> start(const std::filesystem::path& program,
                                        std::span<const std::string> arguments,
                                        const StartOptions& options = {});

  ContainedProcess(ContainedProcess&& other) noexcept;
  ContainedProcess& operator=(ContainedProcess&& other) noexcept;
  ContainedProcess(const ContainedProcess&) = delete;
  ContainedProcess& operator=(const ContainedProcess&) = delete;
  // Kills whatever still runs and collects the keeper (waiting at most a second for it).
  ~ContainedProcess();

  // The program's pid.
  pid_t pid() const { return pid_; }
  bool adopts() const { return adopts_; }

  // The program's exit once it has ended (what it started may still run), none while it runs. An
  // error when the keeper ended without telling the program's end. It does not wait, but for the
  // moment between the program's end, seen at once, and the keeper's report of its status (at most
  // a second, once).
  Result<std::optional<ExitStatus>> poll();
  bool running() {
    auto polled = poll();
    return polled && !*polled;
  }
  // Never blocks: whether the program or anything it started still runs.
  bool anything_running();
  // Blocks until the program has ended (what it started may still run), at most `limit`, and no
  // longer once `stop` is requested (from any thread): the program's exit, or none when the limit
  // passed or the stop came first.
  Result<std::optional<ExitStatus>> wait(std::chrono::milliseconds limit, std::stop_token stop = {});

  // Sends the signal to the program's process group (while the program has not been collected, or
  // always where nothing is adopted) and to every process the keeper adopted.
  Result<void> signal_all(int signal_number);
  // Sends the signal to the program alone, while the keeper has not collected it; what the program
  // started is left as it is (for a later signal_all or kill_all).
  Result<void> signal_program(int signal_number);
  // SIGKILL to all of it, repeated until nothing is left; returns at once (see wait_all).
  Result<void> kill_all();
  // Blocks until nothing of it runs any more, at most `limit`; false when something still runs.
  bool wait_all(std::chrono::milliseconds limit);

  // The owner's side of the keeper (process.cpp).
  struct Keeper;

 private:
  explicit ContainedProcess(std::shared_ptr<Keeper> keeper, pid_t pid, bool adopts);
  void read_reports();
  void collect_keeper(bool block);
  void release();

  std::shared_ptr<Keeper> keeper_;
  pid_t pid_ = -1;
  bool adopts_ = false;
  std::optional<ExitStatus> exit_;
  bool keeper_ended_ = false;
};

// Kills everything of every ContainedProcess still running in this process and waits, at most
// `limit`, until it has gone: a program's end before its caller's exit (and the locks it releases).
// Any thread.
void end_every_contained_process(std::chrono::milliseconds limit);

}  // namespace orvo
