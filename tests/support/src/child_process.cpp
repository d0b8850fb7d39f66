#include "kyv/test_support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"

extern char** environ;

namespace kyv::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// This process's environment with `overrides` replacing or adding entries.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  auto put = [&](const std::string& entry) { entries[entry.substr(0, entry.find('='))] = entry; };
  for (char** e = environ; *e != nullptr; ++e) put(*e);
  for (const auto& entry : overrides) put(entry);
  std::vector<std::string> result;
  for (auto& [name, entry] : entries) result.push_back(std::move(entry));
  return result;
}

// The program's path as the environment's PATH finds it; the name itself when it holds a slash or
// is found nowhere (the exec then fails and the child ends with 127).
std::string program_path(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : environment)
    if (entry.starts_with("PATH=")) path = entry.substr(5);
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > begin ? path.substr(begin, end - begin) : ".";
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return name;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// Whether a process of the group still runs (a zombie has ended: it only waits to be reaped, and
// whoever adopted it may take its time), read from /proc.
bool group_runs(pid_t group) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    long parent = 0, process_group = 0;
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %ld %ld", &state, &parent, &process_group) != 3)
      continue;
    if (process_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, fs::path output)
    : ChildProcess(std::move(argv), Options{.env = std::move(env), .output = std::move(output)}) {}

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) : options_(std::move(options)) {
  if (argv.empty()) return;
  // Everything the child needs is made before the fork: in a test with threads, the child may only
  // make async-signal-safe calls until its exec.
  std::vector<std::string> environment = merged_environment(options_.env);
  const std::string program = program_path(argv[0], environment);
  auto arg_pointers = pointers(argv);
  auto env_pointers = pointers(environment);
  const bool redirected = !options_.output.empty();
  const std::string out_path =
      options_.one_output_file ? options_.output.string() : options_.output.string() + ".out";
  const std::string err_path = options_.output.string() + ".err";
  // The output files are made (emptied) here, before the fork, not in the child: a test that starts
  // programs in turn on one output path must never read the previous program's output as this one's,
  // also not in the moment before the child got to run. The child only takes the descriptors over.
  const int out = redirected ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  const int err = !redirected || options_.one_output_file
                      ? out
                      : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    if (redirected) {
      if (out < 0 || err < 0) ::_exit(127);
      // dup2 leaves the copies open across the exec; the originals close there.
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
    }
    ::execve(program.c_str(), arg_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (err >= 0 && err != out) ::close(err);
  if (pid_ < 0) return;
  ::setpgid(pid_, pid_);  // either side may set the group first; both set the same one
  // A descriptor that becomes readable when the program ends: waits block on it instead of polling.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(other.status_),
      group_ended_(other.group_ended_),
      options_(std::move(other.options_)) {}

ChildProcess::~ChildProcess() {
  stop(std::chrono::seconds(5));
}

std::optional<int> ChildProcess::reap(bool block) {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) status_ = exit_code(status);
  return status_;
}

bool ChildProcess::running() {
  return pid_ > 0 && !reap(false);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || status_) return status_;
  if (pidfd_ < 0) {
    eventually([&] { return reap(false).has_value(); }, limit);
    return status_;
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (reap(false)) return status_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ended{.fd = pidfd_, .events = POLLIN, .revents = 0};
    ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || group_ended_) return;
  // The whole group, what an ended program left behind included: asked first, so that they can
  // finish their files, then killed.
  ::kill(-pid_, SIGTERM);
  if (!wait(grace)) {
    ::kill(-pid_, SIGKILL);
    reap(true);
  }
  if (!eventually([&] { return !group_runs(pid_); }, grace)) ::kill(-pid_, SIGKILL);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  group_ended_ = true;
}

std::string ChildProcess::out() const {
  if (options_.output.empty()) return "";
  return read_file(options_.one_output_file ? options_.output : fs::path(options_.output.string() + ".out"));
}

std::string ChildProcess::err() const {
  if (options_.output.empty() || options_.one_output_file) return "";
  return read_file(options_.output.string() + ".err");
}

std::string ChildProcess::output() const {
  std::string text = out();
  const std::string errors = err();
  if (!text.empty() && !errors.empty() && !text.ends_with('\n')) text += '\n';
  return text + errors;
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  // Each look decides on one reading of the output: whether the program had ended is asked first,
  // so a reading taken after its end holds all it wrote.
  bool found = false;
  eventually(
      [&] {
        const bool ended = !running();
        found = output().find(text) != std::string::npos;
        return found || ended;
      },
      limit);
  return found;
}

std::optional<int> run_to_end(std::vector<std::string> argv, ChildProcess::Options options,
                              std::chrono::milliseconds limit) {
  ChildProcess child(std::move(argv), std::move(options));
  return child.wait(limit);
}

bool tool_installed(std::string_view tool) {
  for (const char* folder : {"/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (::access((std::string(folder) + "/" + std::string(tool)).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace kyv::test
