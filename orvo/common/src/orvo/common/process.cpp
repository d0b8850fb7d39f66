#include "orvo/common/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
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
  int release() { return std::exchange(fd_, -1); }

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
  bool end_with_caller = false;
};

// What becomes of every descriptor from a number up, in a forked child before its execution.
enum class DescriptorsFrom { closed, closed_at_execution };

// Closes, or marks close-on-exec, every descriptor from `first` up. close_range does it in one call,
// but its close-on-exec flag needs Linux 5.11, the call itself 5.9, and some container profiles
// refuse it: then the open descriptors are read from /proc/self/fd, as glibc's own fallback does,
// and where even that cannot be opened every number below the descriptor limit is tried.
// Async-signal-safe: only system calls, nothing allocated. Returns 0 or the errno of the failure.
int handle_descriptors_from(int first, DescriptorsFrom what) {
  const bool close_them = what == DescriptorsFrom::closed;
  if (::close_range(static_cast<unsigned>(first), ~0U, close_them ? 0 : CLOSE_RANGE_CLOEXEC) == 0) return 0;
  auto handle = [&](int fd) { close_them ? ::close(fd) : ::fcntl(fd, F_SETFD, FD_CLOEXEC); };
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < limit.rlim_cur; ++fd) handle(static_cast<int>(fd));
    return 0;
  }
  // Closing while reading the folder can hide entries from the reading in progress: read it again
  // until a pass finds nothing left to close.
  for (bool again = true; again;) {
    again = false;
    alignas(dirent64) char entries[1024];
    for (;;) {
      const ssize_t n = ::getdents64(folder, entries, sizeof entries);
      if (n < 0) {
        const int error = errno;
        ::close(folder);
        return error;
      }
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        if (*digit == '\0') continue;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (*digit != '\0' || fd < first || fd == folder) continue;
        handle(fd);
        again = close_them;
      }
    }
    if (again && ::lseek(folder, 0, SEEK_SET) != 0) {
      const int error = errno;
      ::close(folder);
      return error;
    }
  }
  ::close(folder);
  return 0;
}

// Everything posix_spawn needs, made before the start: a keeper process (below) starts the program
// after a fork, where nothing may allocate.
class PreparedSpawn {
 public:
  PreparedSpawn(const PreparedSpawn&) = delete;
  PreparedSpawn& operator=(const PreparedSpawn&) = delete;
  ~PreparedSpawn() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  static Result<std::unique_ptr<PreparedSpawn>> make(const SpawnRequest& request) {
    if (auto checked = check_texts(request.arguments, request.environment); !checked)
      return std::unexpected(std::move(checked.error()));
    return std::unique_ptr<PreparedSpawn>(new PreparedSpawn(request));
  }

  // The one place a program is started. The error is the system's code; callers add what fits
  // their messages. Safe after a fork: it allocates nothing.
  int launch(pid_t& pid) const {
    if (end_with_caller_) return launch_ending_with_caller(pid);
    return ::posix_spawn(&pid, program_.c_str(), &actions_, &attributes_, argv_.data(),
                         has_environment_ ? envp_.data() : environ);
  }

 private:
  // posix_spawn cannot give the program a parent-death signal (a fork clears it, and only the child
  // can set it): this start forks, sets it in the child, does there what the file actions and
  // attributes say, and executes the program. A failure before the program runs comes back through
  // a pipe that the execution closes.
  int launch_ending_with_caller(pid_t& pid) const {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    // Above the standard descriptors, which the child replaces.
    Fd failure_read(::fcntl(ends[0], F_DUPFD_CLOEXEC, 3));
    Fd failure_write(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    ::close(ends[0]);
    ::close(ends[1]);
    if (!failure_read.open() || !failure_write.open()) return EMFILE;
    // No handler of the caller may run in the child before the usual actions are back.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t caller = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      int code = become_program(caller);
      while (::write(failure_write.get(), &code, sizeof code) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    failure_write.reset();
    if (child < 0) return fork_error;
    int code = 0;
    ssize_t n;
    while ((n = ::read(failure_read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (n == sizeof code) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      return code;
    }
    pid = child;
    return 0;
  }

  // In the forked child: only async-signal-safe calls. Returns only on a failure, with its errno.
  int become_program(pid_t caller) const {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    // A caller that ended before that call sent nothing: the program must not start.
    if (::getppid() != caller) return ESRCH;
    // The file actions, in posix_spawn's order.
    for (const auto& [from, to] : {std::pair{out_, 1}, std::pair{err_, 2}}) {
      const int rc = from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to);
      if (rc < 0) return errno;
    }
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0) return errno;
    if (nothing != 0) {
      if (::dup2(nothing, 0) < 0) return errno;
      ::close(nothing);
    }
    // Closed at the execution, as every other descriptor from 3 up: the failure pipe stays open
    // until then.
    if (const int error = handle_descriptors_from(3, DescriptorsFrom::closed_at_execution); error != 0)
      return error;
    if (!working_directory_.empty() && ::chdir(working_directory_.c_str()) != 0) return errno;
    if (own_group_ && ::setpgid(0, 0) != 0) return errno;
    // The attributes: the usual action for the listed signals and every signal the caller catches,
    // then no signal blocked.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction current {};
      if (::sigaction(s, nullptr, &current) != 0) continue;
      if (sigismember(&defaults_, s) == 1 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
        ::sigaction(s, &usual, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program_.c_str(), argv_.data(), has_environment_ ? envp_.data() : environ);
    return errno;
  }

  explicit PreparedSpawn(const SpawnRequest& request)
      : program_(request.program.string()),
        out_(request.out),
        err_(request.err),
        own_group_(request.own_group),
        end_with_caller_(request.end_with_caller) {
    if (request.working_directory != nullptr) working_directory_ = request.working_directory->string();
    texts_.push_back(program_);
    texts_.insert(texts_.end(), request.arguments.begin(), request.arguments.end());
    argv_ = pointers(texts_);
    if (request.environment != nullptr) {
      has_environment_ = true;
      env_texts_ = environment_entries(*request.environment);
      envp_ = pointers(env_texts_);
    }

    posix_spawn_file_actions_init(&actions_);
    // The outputs first, so that an output descriptor 0 is copied before standard input replaces it.
    posix_spawn_file_actions_adddup2(&actions_, request.out, 1);
    posix_spawn_file_actions_adddup2(&actions_, request.err, 2);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    // Whatever the caller's threads opened without close-on-exec stays behind.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (request.working_directory != nullptr && !request.working_directory->empty())
      posix_spawn_file_actions_addchdir_np(&actions_, request.working_directory->c_str());

    // The program starts with no signal blocked and the usual actions for the signals a host
    // process may have changed, whatever thread of the host runs it.
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigemptyset(&defaults_);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults_, s);
    posix_spawnattr_setsigdefault(&attributes_, &defaults_);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.own_group) {
      posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }

  std::string program_;
  int out_;
  int err_;
  std::string working_directory_;
  bool own_group_;
  bool end_with_caller_;
  sigset_t defaults_;
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
  bool has_environment_ = false;
  std::vector<std::string> env_texts_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

Result<pid_t> spawn(const SpawnRequest& request) {
  auto prepared = PreparedSpawn::make(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  pid_t pid = -1;
  if (const int rc = (*prepared)->launch(pid); rc != 0) return std::unexpected(system_error(rc));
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

// What both kinds of start check and open first: bad options are refused before the output file is
// made; the program's path as it must be given to posix_spawn; the output descriptor.
struct StartPlan {
  std::filesystem::path resolved;
  Fd opened;
  int out = -1;
};

Result<void> plan_start(const std::filesystem::path& program, std::span<const std::string> arguments,
                        const StartOptions& options, StartPlan& plan) {
  const std::string name = program.filename().string();
  if (auto checked = check_texts(arguments, &options.environment); !checked)
    return fail(fmt::format("Cannot start {}: {}", name, checked.error().message()));

  // posix_spawn changes folder before it looks for the program: a relative path is made absolute
  // first, and a missing folder is told apart from a missing program.
  plan.resolved = program;
  if (!options.working_directory.empty()) {
    if (program.is_relative()) {
      std::error_code ec;
      plan.resolved = std::filesystem::absolute(program, ec);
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
  auto out = output_descriptor(options, plan.opened);
  if (!out) return std::unexpected(std::move(out.error()));
  plan.out = *out;
  return {};
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         std::span<const std::string> arguments,
                                         const StartOptions& options) {
  StartPlan plan;
  if (auto planned = plan_start(program, arguments, options, plan); !planned)
    return std::unexpected(std::move(planned.error()));
  auto pid = spawn({.program = plan.resolved,
                    .arguments = arguments,
                    .out = plan.out,
                    .err = plan.out,
                    .environment = &options.environment,
                    .working_directory = &options.working_directory,
                    .own_group = options.own_process_group,
                    .end_with_caller = options.end_with_caller});
  if (!pid)
    return fail(fmt::format("Cannot start {}: {}", program.filename().string(), pid.error().message()));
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

// The keeper of a ContainedProcess. It talks with its owner over one sequenced-packet socket pair:
// the owner sends commands, the keeper reports the program's start and end.
namespace {

struct KeeperReport {
  std::int32_t kind;
  std::int32_t value;
  std::int32_t adopts;
};
// The program runs (value: its pid), could not start (value: the error number), has ended (value:
// its wait status).
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kStartFailed = 2;
constexpr std::int32_t kProgramEnded = 3;
// A command is a signal number for everything, a negated one for the program alone, or this: kill
// everything until nothing is left.
constexpr std::int32_t kKillAll = 0;

// The keeper's descriptors after its fork.
constexpr int kKeeperSocket = 3;
constexpr int kKeeperOutput = 4;

// From here to the end of keep(): what runs in the keeper after the fork, where only the forking
// thread came along, so nothing may allocate or take a lock. Only async-signal-safe calls.

void keeper_report(std::int32_t kind, std::int32_t value, std::int32_t adopts) {
  const KeeperReport report{kind, value, adopts};
  while (::send(kKeeperSocket, &report, sizeof report, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Calls `each` with the pid of every child of the keeper, read from /proc.
template <class Each>
void for_each_child(Each each) {
  char path[64] = "/proc/self/task/";
  std::size_t at = 16;
  char digits[16];
  std::size_t count = 0;
  // The keeper has one thread: its task id is its pid.
  for (pid_t id = ::getpid(); id > 0 && count < sizeof digits; id /= 10)
    digits[count++] = char('0' + id % 10);
  while (count > 0) path[at++] = digits[--count];
  for (const char* rest = "/children"; *rest != '\0'; ++rest) path[at++] = *rest;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  pid_t child = 0;
  bool inside = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        child = child * 10 + (buffer[i] - '0');
        inside = true;
      } else if (inside) {
        each(child);
        child = 0;
        inside = false;
      }
    }
  }
  if (inside) each(child);
  ::close(fd);
}

// Once its owner has gone, the keeper asks everything in its care to end (SIGTERM) and kills what is
// left this long after, as a stopped setup command gets: a server that saves its state when asked
// to end (Wine's writes its registry, otherwise only every 30 s) keeps it. It stops waiting as soon
// as nothing is left.
constexpr std::int64_t kOwnerGoneGraceMs = 2000;
// Meanwhile it looks this often for processes newly in its care.
constexpr std::int64_t kAdoptionLookMs = 50;

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The keeper's children it has asked to end, so that each is asked once. Fixed in size: nothing may
// allocate in the keeper; a child past the last place is not asked, and is killed at the end.
class AskedToEnd {
 public:
  bool contains(pid_t pid) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (pids_[i] == pid) return true;
    return false;
  }
  bool add(pid_t pid) {
    if (count_ == std::size(pids_)) return false;
    pids_[count_++] = pid;
    return true;
  }
  void forget(pid_t pid) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (pids_[i] == pid) {
        pids_[i] = pids_[--count_];
        return;
      }
    }
  }

 private:
  pid_t pids_[256] = {};
  std::size_t count_ = 0;
};

[[noreturn]] void keep(const PreparedSpawn& prepared) {
  // Only the owner ends the keeper: a terminal's or a group's signal must not leave the program
  // without it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(s, &ignore, nullptr);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &usual, nullptr);
  sigset_t ended;
  sigemptyset(&ended);
  sigaddset(&ended, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &ended, nullptr);
  const int ended_fd = ::signalfd(-1, &ended, SFD_CLOEXEC | SFD_NONBLOCK);
  // Orphans of the program's descendants come to the keeper rather than to init.
  const bool adopts = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;

  pid_t program = -1;
  if (const int rc = prepared.launch(program); rc != 0) {
    keeper_report(kStartFailed, rc, adopts);
    ::_exit(127);
  }
  keeper_report(kStarted, program, adopts);

  bool collected = false;
  bool killing = false;
  // Once the owner has gone: the time at which what is left is killed, and what has been asked to
  // end by then.
  std::int64_t kill_at = -1;
  bool group_asked = false;
  AskedToEnd asked;
  // The group only while the program's pid is still its own (not yet collected): after that a
  // new process could have it. Adopted processes are signalled as the keeper's children, which
  // cannot be collected by anyone else.
  auto signal_everything = [&](int signal_number) {
    const bool group = !collected || !adopts;
    if (group) ::kill(-program, signal_number);
    // Once each: what is in the program's group (the program itself, while not collected) has it
    // from the group already, and to some programs a second SIGTERM means "now, without cleaning
    // up".
    if (adopts)
      for_each_child([&](pid_t child) {
        if (!group || ::getpgid(child) != program) ::kill(child, signal_number);
      });
  };
  // SIGTERM, once, to whatever is in the keeper's care and has not had it: also to an orphan adopted
  // since the last look (a process whose parent has just ended at its own SIGTERM).
  auto ask_to_end = [&] {
    if (!group_asked && (!collected || !adopts)) {
      ::kill(-program, SIGTERM);
      group_asked = true;
    }
    if (adopts)
      for_each_child([&](pid_t child) {
        if (group_asked && ::getpgid(child) == program) return;
        if (!asked.contains(child) && asked.add(child)) ::kill(child, SIGTERM);
      });
  };
  // Collects what has ended; false once the keeper has no child left.
  auto collect = [&](bool block) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, block ? 0 : WNOHANG);
      if (done > 0) {
        // Its pid may come back as another process.
        asked.forget(done);
        if (done == program) {
          collected = true;
          keeper_report(kProgramEnded, status, adopts);
        }
        if (block) return true;
        continue;
      }
      if (done == 0) return true;
      if (errno == EINTR) continue;
      return false;
    }
  };

  for (;;) {
    const bool children = collect(false);
    // Without adoption, what is left of the program's group is known only by the group itself.
    const bool group_left = !adopts && collected && ::kill(-program, 0) == 0;
    // Everything has ended: also a grace after the owner's end lasts no longer.
    if (!children && collected && !group_left) ::_exit(0);
    if (!killing && kill_at >= 0) {
      if (monotonic_ms() >= kill_at) {
        killing = true;
      } else {
        ask_to_end();
      }
    }
    if (killing) {
      signal_everything(SIGKILL);
      if (children) {
        (void)collect(true);
      } else {
        ::poll(nullptr, 0, 10);
      }
      continue;
    }
    // The owner's socket while it is there; after its end only the ends and the clock.
    pollfd fds[2] = {{kill_at < 0 ? kKeeperSocket : -1, POLLIN, 0}, {ended_fd, POLLIN, 0}};
    const bool watch_by_time = !adopts || ended_fd < 0;
    std::int64_t timeout = watch_by_time ? 100 : -1;
    if (kill_at >= 0)
      timeout = std::min<std::int64_t>(std::max<std::int64_t>(kill_at - monotonic_ms(), 0), kAdoptionLookMs);
    if (::poll(fds, 2, static_cast<int>(timeout)) < 0 && errno != EINTR) killing = true;
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(ended_fd, &info, sizeof info) > 0) {
      }
    }
    if (fds[0].revents != 0) {
      std::int32_t command = 0;
      const ssize_t n = ::recv(kKeeperSocket, &command, sizeof command, MSG_DONTWAIT);
      if (n == sizeof command) {
        if (command == kKillAll) {
          killing = true;
        } else if (command < 0) {
          // Its pid is the program's only until the keeper has collected it.
          if (!collected) ::kill(program, -command);
        } else {
          signal_everything(command);
        }
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The owner is gone: nothing of its program may outlive it. It is asked to end first, as a
        // stopped setup command is, and killed after the grace.
        kill_at = monotonic_ms() + kOwnerGoneGraceMs;
      }
    }
  }
}

// Moves `fds` to 3, 4, ... in order (through numbers above them all, so none is overwritten) and
// closes every other descriptor from 3 up. Async-signal-safe.
void arrange_descriptors(std::initializer_list<int> fds) {
  int moved[8];
  int count = 0;
  const int first_free = 3 + static_cast<int>(fds.size());
  for (int fd : fds) moved[count++] = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
  for (int i = 0; i < count; ++i) ::dup3(moved[i], 3 + i, O_CLOEXEC);
  handle_descriptors_from(first_free, DescriptorsFrom::closed);
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

struct ContainedProcess::Keeper {
  std::string name;
  pid_t pid = -1;
  Fd pidfd;
  Fd socket;
  // The program's own descriptor, opened once the keeper reported its start: none when the program
  // had already gone by then.
  Fd program;
  bool waited_for_report = false;

  // Whether the program has ended, as its descriptor tells at once; the keeper's report of its status
  // follows as soon as the keeper has collected it.
  bool program_ended() const {
    if (!program.open()) return false;
    pollfd fd{program.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }
  // Waits at most `limit` for something to read from the keeper.
  void wait_for_report(std::chrono::milliseconds limit) const {
    pollfd fd{socket.get(), POLLIN, 0};
    while (::poll(&fd, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
  }

  // Sends a command; a keeper that has gone needs none.
  void send(std::int32_t command) const {
    while (::send(socket.get(), &command, sizeof command, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
           errno == EINTR) {
    }
  }
  // Waits at most `limit` for the keeper's end without collecting it.
  bool wait_for_end(std::chrono::milliseconds limit) const {
    if (pidfd.open()) {
      pollfd fd{pidfd.get(), POLLIN, 0};
      int rc;
      while ((rc = ::poll(&fd, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
      }
      return rc > 0;
    }
    // Without a pidfd: the pid is ours until collected, so a signal 0 tells whether it still runs
    // (a zombie answers too, hence the state from /proc).
    const auto deadline = Clock::now() + limit;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        return true;
      if (Clock::now() >= deadline) return false;
      ::poll(nullptr, 0, 10);
    }
  }
};

namespace {

std::vector<std::weak_ptr<ContainedProcess::Keeper>>& registry() {
  static std::vector<std::weak_ptr<ContainedProcess::Keeper>> keepers;
  return keepers;
}

}  // namespace

Result<ContainedProcess> ContainedProcess::start(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments,
                                                 const StartOptions& options) {
  const std::string name = program.filename().string();
  StartPlan plan;
  if (auto planned = plan_start(program, arguments, options, plan); !planned)
    return std::unexpected(std::move(planned.error()));
  auto prepared = PreparedSpawn::make({.program = plan.resolved,
                                       .arguments = arguments,
                                       .out = kKeeperOutput,
                                       .err = kKeeperOutput,
                                       .environment = &options.environment,
                                       .working_directory = &options.working_directory,
                                       .own_group = true});
  if (!prepared) return fail(fmt::format("Cannot start {}: {}", name, prepared.error().message()));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return fail(fmt::format("Cannot start {}: {}", name, system_error(errno).message()));
  Fd ours(pair[0]);
  Fd theirs(pair[1]);

  const pid_t keeper = ::fork();
  if (keeper < 0) return fail(fmt::format("Cannot start {}: {}", name, system_error(errno).message()));
  if (keeper == 0) {
    arrange_descriptors({theirs.get(), plan.out});
    keep(**prepared);
  }
  theirs.reset();

  auto shared = std::make_shared<Keeper>();
  shared->name = name;
  shared->pid = keeper;
  shared->pidfd.take(open_pidfd(keeper));
  KeeperReport first{};
  ssize_t n;
  while ((n = ::recv(ours.get(), &first, sizeof first, 0)) < 0 && errno == EINTR) {
  }
  if (n != sizeof first || first.kind != kStarted) {
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = n == sizeof first && first.kind == kStartFailed ? first.value : ECHILD;
    return fail(fmt::format("Cannot start {}: {}", name, system_error(code).message()));
  }
  shared->socket.take(ours.release());
  // The pid is the program's until the keeper collects it; should that have happened already, the
  // descriptor is of another process or none, and the keeper's report comes first all the same.
  shared->program.take(open_pidfd(first.value));
  {
    std::lock_guard lock(registry_mutex());
    std::erase_if(registry(), [](const auto& entry) { return entry.expired(); });
    registry().push_back(shared);
  }
  return ContainedProcess(std::move(shared), first.value, first.adopts != 0);
}

ContainedProcess::ContainedProcess(std::shared_ptr<Keeper> keeper, pid_t pid, bool adopts)
    : keeper_(std::move(keeper)), pid_(pid), adopts_(adopts) {}

ContainedProcess::ContainedProcess(ContainedProcess&& other) noexcept
    : keeper_(std::move(other.keeper_)),
      pid_(std::exchange(other.pid_, -1)),
      adopts_(other.adopts_),
      exit_(std::move(other.exit_)),
      keeper_ended_(other.keeper_ended_) {}

ContainedProcess& ContainedProcess::operator=(ContainedProcess&& other) noexcept {
  if (this != &other) {
    release();
    keeper_ = std::move(other.keeper_);
    pid_ = std::exchange(other.pid_, -1);
    adopts_ = other.adopts_;
    exit_ = std::move(other.exit_);
    keeper_ended_ = other.keeper_ended_;
  }
  return *this;
}

ContainedProcess::~ContainedProcess() {
  release();
}

void ContainedProcess::release() {
  if (!keeper_) return;
  if (!keeper_ended_) {
    keeper_->send(kKillAll);
    (void)keeper_->wait_for_end(std::chrono::seconds(1));
    collect_keeper(false);
  }
  {
    std::lock_guard lock(registry_mutex());
    std::erase_if(registry(), [this](const auto& entry) {
      const auto held = entry.lock();
      return !held || held == keeper_;
    });
  }
  keeper_.reset();
}

void ContainedProcess::read_reports() {
  if (!keeper_) return;
  for (;;) {
    KeeperReport report{};
    const ssize_t n = ::recv(keeper_->socket.get(), &report, sizeof report, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof report) return;
    if (report.kind == kProgramEnded) exit_ = exit_status(report.value);
  }
}

void ContainedProcess::collect_keeper(bool block) {
  if (!keeper_ || keeper_ended_) return;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(keeper_->pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  // Someone else collected it (ECHILD): it has ended all the same.
  if (done == keeper_->pid || done < 0) keeper_ended_ = true;
}

Result<std::optional<ExitStatus>> ContainedProcess::poll() {
  if (exit_ || !keeper_) return exit_;
  read_reports();
  // An ended program is seen as ended at once: its status is a moment away. A keeper that does not
  // send it is waited for once only.
  if (!exit_ && !keeper_->waited_for_report && keeper_->program_ended()) {
    keeper_->waited_for_report = true;
    keeper_->wait_for_report(std::chrono::seconds(1));
    read_reports();
  }
  if (exit_) return exit_;
  collect_keeper(false);
  if (keeper_ended_) {
    // Its last report may have come just before its end.
    read_reports();
    if (!exit_)
      return fail(fmt::format("The keeper of {} (process {}) ended before the program", keeper_->name, pid_));
  }
  return exit_;
}

bool ContainedProcess::anything_running() {
  read_reports();
  collect_keeper(false);
  return keeper_ && !keeper_ended_;
}

Result<std::optional<ExitStatus>> ContainedProcess::wait(std::chrono::milliseconds limit,
                                                         std::stop_token stop) {
  if (!keeper_) return exit_;
  const auto deadline = Clock::now() + limit;
  // A stop request wakes the wait through a descriptor of its own; the callback is gone before it.
  Fd woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  struct Wake {
    int fd;
    void operator()() const noexcept {
      const std::uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
  };
  std::optional<std::stop_callback<Wake>> on_stop;
  if (woken.open()) on_stop.emplace(stop, Wake{woken.get()});
  for (;;) {
    auto polled = poll();
    if (!polled || *polled) return polled;
    if (stop.stop_requested()) return std::optional<ExitStatus>();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    // The keeper reports the program's end on its socket, and closes it when it ends itself.
    std::array<pollfd, 3> fds{};
    std::size_t count = 0;
    fds[count++] = {keeper_->socket.get(), POLLIN, 0};
    if (keeper_->pidfd.open()) fds[count++] = {keeper_->pidfd.get(), POLLIN, 0};
    if (woken.open()) fds[count++] = {woken.get(), POLLIN, 0};
    // Without a wake-up descriptor the stop is looked for every 10 ms.
    const long long most = woken.open() ? 60'000 : 10;
    if (::poll(fds.data(), count, static_cast<int>(std::min<long long>(left.count(), most))) < 0 &&
        errno != EINTR)
      return std::unexpected(system_error(errno).context("waiting for " + keeper_->name));
  }
}

Result<void> ContainedProcess::signal_all(int signal_number) {
  if (signal_number <= 0) return fail(fmt::format("No signal {}", signal_number));
  if (keeper_ && !keeper_ended_) keeper_->send(signal_number);
  return {};
}

Result<void> ContainedProcess::signal_program(int signal_number) {
  if (signal_number <= 0) return fail(fmt::format("No signal {}", signal_number));
  if (keeper_ && !keeper_ended_) keeper_->send(-signal_number);
  return {};
}

Result<void> ContainedProcess::kill_all() {
  if (keeper_ && !keeper_ended_) keeper_->send(kKillAll);
  return {};
}

bool ContainedProcess::wait_all(std::chrono::milliseconds limit) {
  if (!keeper_ || keeper_ended_) return true;
  if (keeper_->wait_for_end(limit)) collect_keeper(true);
  read_reports();
  return keeper_ended_;
}

void end_every_contained_process(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<ContainedProcess::Keeper>> keepers;
  {
    std::lock_guard lock(registry_mutex());
    for (const auto& entry : registry())
      if (auto keeper = entry.lock()) keepers.push_back(std::move(keeper));
  }
  for (const auto& keeper : keepers) keeper->send(kKillAll);
  const auto deadline = Clock::now() + limit;
  for (const auto& keeper : keepers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    (void)keeper->wait_for_end(std::max(left, std::chrono::milliseconds(0)));
  }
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
