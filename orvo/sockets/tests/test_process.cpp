/*
 * Runs external tools for the system tests. tool_installed looks for an executable in four fixed
 * folders. Process forks a child into a process group of its own, with stdout and stderr sent to a
 * file. wait polls waitpid and caches the status, stop signals the whole group, and
 * wait_for_output rereads the file until the text shows up or the child ends.
 */
#include "test_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace orvo_sockets::testing {

namespace fs = std::filesystem;

// Only these four folders are searched, not PATH, so a tool installed anywhere else counts as
// missing.
bool tool_installed(const std::string& tool) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

Process::Process(const std::vector<std::string>& argv, const fs::path& output) : output_(output) {
  std::vector<char*> args;
  // execvp takes non-const pointers; the strings stay alive because the child execs before the
  // constructor returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // When fork fails, pid_ is -1, so wait returns nothing and stop does nothing.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its children along
    // If the file can't be opened, the child keeps the test's own stdout and stderr. O_CLOEXEC
    // closes only this descriptor at exec; the copies that dup2 makes on 1 and 2 don't carry the
    // flag, so the program still writes to the file.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ > 0) ::setpgid(pid_, pid_);  // either side may win the race; both set the same group
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), output_(std::move(other.output_)) {}

Process::~Process() {
  stop();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A cached status is returned without calling waitpid again, because the child has already been
  // reaped.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A normal exit gives its code and a signal gives 128 plus its number, so a child ended by
      // SIGTERM (15) reports 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Process::stop() {
  if (pid_ <= 0) return;
  // The whole group, leftovers of a process that has ended included: asked first, so that they can
  // finish their files, then killed.
  ::kill(-pid_, SIGTERM);
  if (!wait(std::chrono::seconds(3))) ::kill(-pid_, SIGKILL);
  wait(std::chrono::seconds(3));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Signal 0 only probes: it succeeds while any process is left in the group, and the loop gives
  // those leftovers up to 2 s.
  while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(-pid_, SIGKILL);
  // A second stop, such as the destructor's after an explicit one, returns at once.
  pid_ = -1;
}

std::string Process::output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    // The output is read one last time after the child ends, since the text may have been written
    // between the check above and the exit.
    if (wait(std::chrono::milliseconds(0))) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace orvo_sockets::testing
