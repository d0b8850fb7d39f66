#include "orvo/common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace orvo {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void take(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error system_error(int code) {
  return Error(std::error_code(code, std::generic_category()));
}

Result<void> make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  read_end.take(fds[0]);
  write_end.take(fds[1]);
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  return {};
}

// Reads what the pipe holds now; closes it at its end.
void drain(Fd& fd, std::string& into) {
  std::array<char, 8192> buffer;
  while (fd.open()) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) fd.reset();
      return;
    }
  }
}

void store_status(int status, ProcessOutput& output) {
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
}

std::string duration_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return fmt::format("{} s", timeout.count() / 1000);
  return fmt::format("{} ms", timeout.count());
}

Result<pid_t> spawn(const std::filesystem::path& program, std::span<const std::string> arguments, int out,
                    int err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);

  // The program starts with no signal blocked and the usual actions for the signals a host
  // process may have changed, whatever thread of the host runs it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(system_error(rc));
  return pid;
}

}  // namespace

Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  std::span<const std::string> arguments, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Fd out_read, out_write, err_read, err_write;
  if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
  if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());

  auto pid = spawn(program, arguments, out_write.get(), err_write.get());
  if (!pid) return std::unexpected(pid.error());
  out_write.reset();
  err_write.reset();

  // The process's own descriptor tells when it ends; without one (an old kernel) the wait polls.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  ProcessOutput output;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return fail(
          fmt::format("{} did not finish within {}", program.filename().string(), duration_text(timeout)));
    }
    std::vector<pollfd> fds;
    if (out_read.open()) fds.push_back({out_read.get(), POLLIN, 0});
    if (err_read.open()) fds.push_back({err_read.get(), POLLIN, 0});
    if (exit_fd.open()) fds.push_back({exit_fd.get(), POLLIN, 0});
    const int wait_ms = exit_fd.open() ? static_cast<int>(std::min<long long>(left.count(), 60'000))
                                       : static_cast<int>(std::min<long long>(left.count(), 10));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      const int code = errno;
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
      return std::unexpected(system_error(code));
    }
    drain(out_read, output.standard_output);
    drain(err_read, output.standard_error);

    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      store_status(status, output);
      ended = true;
    } else if (done < 0 && errno != EINTR) {
      return std::unexpected(system_error(errno));
    }
  }
  // What the program wrote before it ended is in the pipes now.
  drain(out_read, output.standard_output);
  drain(err_read, output.standard_error);
  return output;
}

}  // namespace orvo
