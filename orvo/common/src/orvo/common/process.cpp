#include "orvo/common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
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
// Reads what is waiting, and stops once `into` holds more than `limit` bytes.
void drain(Fd& fd, std::string& into, std::size_t limit = std::string::npos) {
  std::array<char, 8192> buffer;
  while (fd.open() && into.size() <= limit) {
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

ExitStatus exit_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

std::string duration_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return fmt::format("{} s", timeout.count() / 1000);
  return fmt::format("{} ms", timeout.count());
}

bool holds_nul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// Texts that a C string would cut short, and names that would make another variable.
Result<void> check_texts(std::span<const std::string> arguments, const ProcessEnvironment* environment) {
  for (const auto& a : arguments)
    if (holds_nul(a)) return fail("A program argument holds a NUL character");
  if (environment == nullptr) return {};
  for (const auto& [name, value] : environment->set) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name))
      return fail("An environment variable name is empty or holds '=' or a NUL character");
    if (holds_nul(value)) return fail(fmt::format("The value of {} holds a NUL character", name));
  }
  return {};
}

// "NAME=value" texts: the inherited variables that `environment.set` does not replace, then those.
std::vector<std::string> environment_entries(const ProcessEnvironment& environment) {
  std::vector<std::string> entries;
  if (environment.inherit) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!environment.set.contains(std::string(entry.substr(0, entry.find('=')))))
        entries.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : environment.set) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::span<std::string> texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct SpawnRequest {
  const std::filesystem::path& program;
  std::span<const std::string> arguments;
  int out;
  int err;
  // None: the caller's own environment as it is.
  const ProcessEnvironment* environment = nullptr;
  const std::filesystem::path* working_directory = nullptr;
  bool own_group = false;
};

// The one place a program is started. The error is the system's text alone; callers add what
// fits their messages.
Result<pid_t> spawn(const SpawnRequest& request) {
  if (auto checked = check_texts(request.arguments, request.environment); !checked)
    return std::unexpected(std::move(checked.error()));

  std::vector<std::string> texts;
  texts.push_back(request.program.string());
  texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointers(texts);

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (request.environment != nullptr) {
    env_texts = environment_entries(*request.environment);
    envp = pointers(env_texts);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The outputs first, so that an output descriptor 0 is copied before standard input replaces it.
  posix_spawn_file_actions_adddup2(&actions, request.out, 1);
  posix_spawn_file_actions_adddup2(&actions, request.err, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Whatever the caller's threads opened without close-on-exec stays behind.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.working_directory != nullptr && !request.working_directory->empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory->c_str());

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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(),
                               request.environment != nullptr ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(system_error(rc));
  return pid;
}

// The process's own descriptor: signals through it never reach a later process that got the same
// pid, and it tells a poll when the process ends. -1 where the kernel has none.
// (The system calls directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.)
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_through_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

Result<int> output_descriptor(const StartOptions& options, Fd& opened) {
  if (options.output_fd >= 0 && !options.output_file.empty())
    return fail("Give the program's output either a descriptor or a file, not both");
  if (options.output_fd >= 0) {
    const int mode = ::fcntl(options.output_fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
      return fail(fmt::format("The output descriptor {} is not open for writing", options.output_fd));
    return options.output_fd;
  }
  const std::filesystem::path path = options.output_file.empty() ? "/dev/null" : options.output_file;
  opened.take(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!opened.open())
    return fail(fmt::format("Cannot open {}: {}", path.string(), system_error(errno).message()));
  return opened.get();
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         std::span<const std::string> arguments,
                                         const StartOptions& options) {
  const std::string name = program.filename().string();
  // Bad options are refused before the output file is made.
  if (auto checked = check_texts(arguments, &options.environment); !checked)
    return fail(fmt::format("Cannot start {}: {}", name, checked.error().message()));

  // posix_spawn changes folder before it looks for the program: a relative path is made absolute
  // first, and a missing folder is told apart from a missing program.
  std::filesystem::path resolved = program;
  if (!options.working_directory.empty()) {
    if (program.is_relative()) {
      std::error_code ec;
      resolved = std::filesystem::absolute(program, ec);
      if (ec) return fail(fmt::format("Cannot start {}: {}", name, ec.message()));
    }
    struct stat folder;
    const int code = ::stat(options.working_directory.c_str(), &folder) != 0 ? errno
                     : S_ISDIR(folder.st_mode)                               ? 0
                                                                             : ENOTDIR;
    if (code != 0)
      return fail(fmt::format("Cannot start {} in {}: {}", name, options.working_directory.string(),
                              system_error(code).message()));
  }
  Fd opened;
  auto out = output_descriptor(options, opened);
  if (!out) return std::unexpected(std::move(out.error()));

  auto pid = spawn({.program = resolved,
                    .arguments = arguments,
                    .out = *out,
                    .err = *out,
                    .environment = &options.environment,
                    .working_directory = &options.working_directory,
                    .own_group = options.own_process_group});
  if (!pid) return fail(fmt::format("Cannot start {}: {}", name, pid.error().message()));
  return ChildProcess(*pid, open_pidfd(*pid), options.own_process_group);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      own_group_(other.own_group_),
      exit_(std::move(other.exit_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    own_group_ = other.own_group_;
    exit_ = std::move(other.exit_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  // A program that has already ended is collected now rather than left as a zombie.
  if (pid_ > 0 && !exit_) {
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

Result<std::optional<ExitStatus>> ChildProcess::poll() {
  if (exit_ || pid_ <= 0) return exit_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0)
    return std::unexpected(
        system_error(errno).context("collecting the exit of process " + std::to_string(pid_)));
  if (done == pid_) exit_ = exit_status(status);
  return exit_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (exit_) return *exit_;
  if (pid_ <= 0) return fail("No process to wait for");
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0)
    return std::unexpected(
        system_error(errno).context("collecting the exit of process " + std::to_string(pid_)));
  exit_ = exit_status(status);
  return *exit_;
}

Result<void> ChildProcess::signal(int signal_number) {
  if (exit_ || pid_ <= 0) return {};
  const int rc = pidfd_ >= 0 ? send_through_pidfd(pidfd_, signal_number) : ::kill(pid_, signal_number);
  // ESRCH: it has ended and waits to be collected.
  if (rc != 0 && errno != ESRCH)
    return std::unexpected(system_error(errno).context("signalling process " + std::to_string(pid_)));
  return {};
}

Result<void> ChildProcess::signal_group(int signal_number) {
  if (pid_ <= 0) return fail("No process to signal");
  if (!own_group_) return fail(fmt::format("Process {} has no process group of its own", pid_));
  if (::kill(-pid_, signal_number) != 0 && errno != ESRCH)
    return std::unexpected(system_error(errno).context("signalling process group " + std::to_string(pid_)));
  return {};
}

Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  std::span<const std::string> arguments, std::chrono::milliseconds timeout,
                                  std::size_t output_limit) {
  const auto deadline = Clock::now() + timeout;
  Fd out_read, out_write, err_read, err_write;
  if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
  if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());

  auto pid =
      spawn({.program = program, .arguments = arguments, .out = out_write.get(), .err = err_write.get()});
  if (!pid) return std::unexpected(pid.error());
  ChildProcess child(*pid, open_pidfd(*pid), false);
  out_write.reset();
  err_write.reset();

  // The process's own descriptor tells when it ends; without one (an old kernel) the wait polls.
  ProcessOutput output;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      (void)child.signal(SIGKILL);
      (void)child.wait();
      return fail(
          fmt::format("{} did not finish within {}", program.filename().string(), duration_text(timeout)));
    }
    std::vector<pollfd> fds;
    if (out_read.open()) fds.push_back({out_read.get(), POLLIN, 0});
    if (err_read.open()) fds.push_back({err_read.get(), POLLIN, 0});
    if (child.pidfd_ >= 0) fds.push_back({child.pidfd_, POLLIN, 0});
    const int wait_ms = child.pidfd_ >= 0 ? static_cast<int>(std::min<long long>(left.count(), 60'000))
                                          : static_cast<int>(std::min<long long>(left.count(), 10));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      const int code = errno;
      (void)child.signal(SIGKILL);
      (void)child.wait();
      return std::unexpected(system_error(code));
    }
    drain(out_read, output.standard_output, output_limit);
    drain(err_read, output.standard_error, output_limit);
    if (output.standard_output.size() > output_limit || output.standard_error.size() > output_limit) {
      (void)child.signal(SIGKILL);
      (void)child.wait();
      return fail(
          fmt::format("{} wrote more than {} bytes of output", program.filename().string(), output_limit));
    }

    auto ended = child.poll();
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (*ended) {
      static_cast<ExitStatus&>(output) = **ended;
      break;
    }
  }
  // What the program wrote before it ended is in the pipes now.
  drain(out_read, output.standard_output, output_limit);
  drain(err_read, output.standard_error, output_limit);
  if (output.standard_output.size() > output_limit || output.standard_error.size() > output_limit)
    return fail(
        fmt::format("{} wrote more than {} bytes of output", program.filename().string(), output_limit));
  return output;
}

}  // namespace orvo
