#include "loopback_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace kyv::system_test {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `overrides` replacing or adding entries.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  auto put = [&](const std::string& entry) {
    const size_t equals = entry.find('=');
    entries[entry.substr(0, equals)] = entry;
  };
  for (char** e = environ; *e != nullptr; ++e) put(*e);
  for (const auto& entry : overrides) put(entry);
  std::vector<std::string> result;
  for (auto& [name, entry] : entries) result.push_back(std::move(entry));
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& output)
    : output_(output) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = merged_environment(env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(environment);
  const std::string out = output.string() + ".out";
  const std::string err = output.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data()) !=
      0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

bool Child::running() {
  if (pid_ < 1 || reaped_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int Child::wait(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (running()) {
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped_ || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

Child::~Child() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (wait(5) == -1 && running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& output, double seconds) {
  Child child(argv, env, output);
  return child.wait(seconds);
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& folder) {
  // Xvfb picks a free display and writes its number into the pipe given by -displayfd.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  server_ =
      std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                                       "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                              std::vector<std::string>{}, folder / "xvfb");
  ::close(pipe_fds[1]);
  std::string number;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() = default;

WinePrefix::WinePrefix(const std::string& display) : folder_("kyv-wine"), display_(display) {
  if (display_.empty() || folder_.path().empty()) return;
  // A persistent wineserver, started before anything else of the prefix, spares each program of
  // the test the server's start (seconds each).
  std::error_code ec;
  std::filesystem::create_directory(folder_.path() / "prefix", ec);
  ready_ = !ec && run_to_end({"wineserver", "-p"}, environment(), folder_.path() / "wineserver", 30) == 0 &&
           run_to_end({"wineboot", "-i"}, environment(), folder_.path() / "wineboot", 120) == 0;
}

WinePrefix::~WinePrefix() {
  if (!folder_.path().empty())
    run_to_end({"wineserver", "-k"}, environment(), folder_.path() / "wineserver", 30);
}

std::vector<std::string> WinePrefix::environment() const {
  return {"WINEPREFIX=" + (folder_.path() / "prefix").string(), "DISPLAY=" + display_, "WINEDEBUG=-all",
          // No Mono or Gecko installer prompts in a test prefix.
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

std::string WinePrefix::boot_log() const {
  return read_file(folder_.path() / "wineboot.out") + read_file(folder_.path() / "wineboot.err");
}

std::filesystem::path WinePrefix::drive_c() const {
  return folder_.path() / "prefix" / "drive_c";
}

bool WinePrefix::register_runtime(const std::filesystem::path& dll,
                                  const std::filesystem::path& manifest) const {
  std::error_code ec;
  for (const auto& file : {dll, manifest}) {
    std::filesystem::copy_file(file, drive_c() / file.filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return run_to_end({"wine", "reg", "add", "HKLM\\Software\\Khronos\\OpenXR\\1", "/v", "ActiveRuntime", "/t",
                     "REG_SZ", "/d", "C:\\" + manifest.filename().string(), "/f"},
                    environment(), folder_.path() / "register", 120) == 0;
}

std::string windows_path(const std::filesystem::path& path) {
  return "Z:" + path.string();
}

}  // namespace kyv::system_test
