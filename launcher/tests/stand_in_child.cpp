// A stand-in for the children of a VR session in the controller's tests. Installed as the engine
// folder's "kyv-streamer" and as the configuration's "wine" (or "wine64"), it records how it was
// started and plays the part that its folder ($KYV_STAND_IN_FOLDER) describes for its role, the
// name it was started by ("kyv-streamer", or "wine" for both Wine names):
//
//   <role>.args, <role>.env, <role>.cwd   written at start: arguments and environment one per line,
//                                         the working folder
//   <role>.head     copied to the bridge file (the third argument)
//   <role>.ready    copied to "streamer-ready.json" beside the bridge file
//   <role>.audio    copied to "audio-status.txt" beside the bridge file
//   <role>.exit     exit at once with the code it holds
//   <role>.ignore-term   SIGTERM is recorded and otherwise ignored
//   <role>.start    a shell command run to its end before the pid is written, as Wine starts its
//                   server (with "setsid -f", the server leaves the stand-in's session)
//   <role>.pid      written last: the stand-in has done its start
//
// Every SIGTERM appends "TERM" to <role>.signals, then ends the stand-in with 0 unless ignored,
// at once, also while the stand-in still does its start (a launch that gives up early, a stop's
// short grace); SIGUSR1 ends it with the code in <role>.usr1 (8 without it). It prints one line on
// each output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int codeIn(const fs::path& path, int otherwise) {
  if (!fs::exists(path)) return otherwise;
  return std::atoi(readText(path).c_str());
}

// What the SIGTERM handler needs, made before it is installed: it may only make async-signal-safe
// calls.
std::string signalsFile;
std::string ignoreTermFile;

void answerTerm(int) {
  const int fd = ::open(signalsFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "TERM\n", 5);
    ::close(fd);
  }
  if (::access(ignoreTermFile.c_str(), F_OK) != 0) ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* folderText = std::getenv("KYV_STAND_IN_FOLDER");
  if (folderText == nullptr) {
    std::fprintf(stderr, "KYV_STAND_IN_FOLDER is not set\n");
    return 70;
  }
  // SIGUSR1 waits its turn in sigwaitinfo below, also when it comes during the start; SIGTERM is
  // answered at once, whatever the stand-in is doing.
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGUSR1);
  sigprocmask(SIG_BLOCK, &handled, nullptr);

  const fs::path folder = folderText;
  std::string role = fs::path(argv[0]).filename().string();
  if (role == "wine64") role = "wine";
  const auto file = [&](const char* suffix) { return folder / (role + suffix); };
  signalsFile = file(".signals").string();
  ignoreTermFile = file(".ignore-term").string();
  struct sigaction term {};
  term.sa_handler = answerTerm;
  term.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &term, nullptr);

  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(argv[i]) + "\n";
  writeText(file(".args"), arguments);
  std::string environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment += std::string(*entry) + "\n";
  writeText(file(".env"), environment);
  writeText(file(".cwd"), fs::current_path().string());

  if (argc > 3) {
    const fs::path bridge = argv[3];
    if (fs::exists(file(".head"))) writeText(bridge, readText(file(".head")));
    if (fs::exists(file(".ready")))
      writeText(bridge.parent_path() / "streamer-ready.json", readText(file(".ready")));
    if (fs::exists(file(".audio")))
      writeText(bridge.parent_path() / "audio-status.txt", readText(file(".audio")));
  }
  std::printf("%s stand-in started\n", role.c_str());
  std::fprintf(stderr, "%s stand-in standard error\n", role.c_str());
  std::fflush(stdout);
  if (fs::exists(file(".exit"))) return codeIn(file(".exit"), 0);
  if (fs::exists(file(".start"))) {
    // With no signal blocked, as a program starts.
    const std::string command = readText(file(".start"));
    char* startArguments[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                              const_cast<char*>(command.c_str()), nullptr};
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t started = -1;
    if (posix_spawn(&started, "/bin/sh", nullptr, &attributes, startArguments, environ) == 0) {
      while (waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    posix_spawnattr_destroy(&attributes);
  }
  // Whole or not at all: a test reads it as soon as it is there.
  writeText(file(".pid.new"), std::to_string(::getpid()));
  fs::rename(file(".pid.new"), file(".pid"));

  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&handled, &info) == SIGUSR1) return codeIn(file(".usr1"), 8);
  }
}
