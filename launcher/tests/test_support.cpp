/*
 * Helpers shared by the launcher's tests: files and scripts, process searches over /proc,
 * environment overrides, and fixtures that run child programs. forEachLivingProcess parses each
 * /proc/<pid>/stat and serves processesOfPrefix, processesRunning, childProcesses and
 * descendantProcesses. endEverythingOfPrefix combines "wineserver -k" with processesOfPrefix to
 * clear a Wine prefix; a ready WinePrefixCopy calls it when destroyed. HeldCopy installs a "cp"
 * script that parks its first copy on a FIFO until release(). HttpsTestServer makes a self-signed
 * certificate with openssl, starts a Python server on port 443 and reads its logs back. runProgram
 * gives every program a five-minute limit.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace kyv::launcher::testing {

namespace fs = std::filesystem;

// Moves this process into a new network namespace, then reads the flags of "lo", adds IFF_UP and
// IFF_RUNNING, and writes them back. False if unshare, the socket or either ioctl fails; after a
// successful unshare the process stays in the new namespace even when false is returned.
bool takeOwnLoopback() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // The request is zero-initialised and at most IFNAMSIZ-1 bytes are copied, so the name always
  // ends in a NUL.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  // Flags are written only if reading them succeeded, so flags from a failed read are never
  // applied.
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

fs::path writeFile(const fs::path& path, std::string_view contents) {
  kyv::test::write_file(path, contents);
  return path;
}

// Prepends the shell line and makes the file executable (0755); returns the path for use in a
// command.
fs::path executable(const fs::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms(0755));
  return file;
}

namespace {

// Whether one of the NUL-separated entries of a /proc file is `wanted` (or, with `part`, holds it).
bool hasEntry(const std::string& entries, std::string_view wanted, bool part) {
  // Example: "A=1\0B=2" gives "A=1", then "B=2": when no NUL follows, min clamps npos to the size
  // so the last entry is still checked. A trailing NUL moves `start` to the size and ends the loop
  // with no empty entry.
  for (std::size_t start = 0; start < entries.size();) {
    const std::size_t end = std::min(entries.find('\0', start), entries.size());
    const std::string_view entry = std::string_view(entries).substr(start, end - start);
    if (part ? entry.find(wanted) != std::string_view::npos : entry == wanted) return true;
    start = end + 1;
  }
  return false;
}

// Calls `visit(pid, parent, folder)` for each living process (zombies left out), `folder` its
// /proc entry.
template <typename Visit>
void forEachLivingProcess(Visit visit) {
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    // Only all-digit names are processes; entries such as "self" are skipped, which also keeps the
    // stoi below from failing.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(process.path() / "stat");
    // The command name in parentheses may itself hold spaces or ')', so the last ')' is used.
    // Example: "42 (a) b) S 1 ..." leaves "S 1 ...". Text with no ')' or nothing after it is
    // skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == "Z") continue;
    visit(static_cast<pid_t>(std::stoi(name)), parent, process.path());
  }
}

}  // namespace

std::vector<pid_t> processesOfPrefix(const fs::path& prefix) {
  // A match is the exact environment entry "WINEPREFIX=<prefix>" or any command line argument that
  // contains the prefix path.
  const std::string entry = "WINEPREFIX=" + prefix.string();
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  forEachLivingProcess([&](pid_t pid, pid_t, const fs::path& folder) {
    // Excluded because the test's own environment or arguments may name the prefix.
    if (pid == self) return;
    if (hasEntry(readFile(folder / "environ"), entry, false) ||
        hasEntry(readFile(folder / "cmdline"), prefix.string(), true))
      found.push_back(pid);
  });
  return found;
}

std::vector<pid_t> processesRunning(const std::string& words) {
  std::vector<pid_t> found;
  forEachLivingProcess([&](pid_t pid, pid_t, const fs::path& folder) {
    std::string line = readFile(folder / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    // Padding with spaces makes the match whole words: "sleep 1" matches "sleep 1 x" but not
    // "sleep 10". The trailing NUL of cmdline becomes a trailing space, which keeps this working.
    if ((" " + line + " ").find(" " + words + " ") != std::string::npos) found.push_back(pid);
  });
  return found;
}

void endEverythingOfPrefix(const fs::path& prefix) {
  // A program killed while it started a new server is caught in the next round.
  for (int round = 0; round < 3; ++round) {
    runProgram({"wineserver", "-k"}, {"WINEPREFIX=" + prefix.string()});
    const auto left = processesOfPrefix(prefix);
    if (left.empty()) return;
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

std::string commandLinesOf(const std::vector<pid_t>& processes) {
  std::string lines;
  for (const pid_t pid : processes) {
    std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    lines += std::to_string(pid) + " " + line + "\n";
  }
  return lines;
}

// Remembers whether the variable was set at all, not only its value, so the destructor can unset a
// variable that was absent instead of leaving it empty.
EnvironmentVariable::EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
  if (const char* before = std::getenv(name)) previous_ = before;
  ::setenv(name, value.c_str(), 1);
}

EnvironmentVariable::~EnvironmentVariable() {
  if (previous_)
    ::setenv(name_, previous_->c_str(), 1);
  else
    ::unsetenv(name_);
}

std::map<pid_t, fs::path> childProcesses() {
  std::map<pid_t, fs::path> children;
  const pid_t self = ::getpid();
  forEachLivingProcess([&](pid_t pid, pid_t parent, const fs::path& folder) {
    // Only direct children count; an unreadable exe link leaves an empty path.
    if (parent != self) return;
    std::error_code unreadable;
    children[pid] = fs::read_symlink(folder / "exe", unreadable);
  });
  return children;
}

std::map<pid_t, Descendant> descendantProcesses() {
  std::map<pid_t, Descendant> all;
  forEachLivingProcess([&](pid_t pid, pid_t parent, const fs::path& folder) {
    // After the name in parentheses: state, parent, process group, session.
    const std::string stat = readFile(folder / "stat");
    std::istringstream rest(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
    std::string state;
    Descendant process;
    rest >> state >> process.parent >> process.group >> process.session;
    // The parent from forEachLivingProcess replaces the parsed one; both come from the same stat
    // field.
    process.parent = parent;
    std::error_code unreadable;
    process.program = fs::read_symlink(folder / "exe", unreadable);
    all[pid] = process;
  });
  std::map<pid_t, Descendant> below;
  const pid_t self = ::getpid();
  for (const auto& [pid, process] : all) {
    // Up the chain of parents to this program, or to a process that is not below it.
    for (pid_t up = process.parent; up > 1;) {
      if (up == self) {
        below[pid] = process;
        break;
      }
      const auto next = all.find(up);
      if (next == all.end()) break;
      up = next->second.parent;
    }
  }
  return below;
}

std::uint64_t inodeOf(const fs::path& path) {
  struct stat info {};
  // lstat describes a symlink itself, not its target; 0 stands for a path that cannot be read.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

std::string modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  std::ostringstream text;
  // Permission bits, including setuid, setgid and sticky, in octal without a leading zero, e.g.
  // "755" or "4755".
  text << std::oct << (info.st_mode & 07777);
  return text.str();
}

// Keys are paths relative to `folder`: folders end in "/" with no content, symlinks read "->
// target", and files hold their contents. An error ends the walk and leaves a partial map.
std::map<std::string, std::string> treeContents(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).string();
    // Checked before is_directory(), which follows links, so a link to a folder is recorded as a
    // link and not entered.
    if (it->is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = readFile(it->path());
    }
  }
  return tree;
}

int runProgram(std::vector<std::string> argv, const std::vector<std::string>& env) {
  constexpr auto kLimit = std::chrono::minutes(5);
  // The name is taken before `argv` is moved away, for the failure message.
  const std::string program = argv.empty() ? "" : argv.front();
  const auto code = kyv::test::run_to_end(std::move(argv), {.env = env}, kLimit);
  if (!code) ADD_FAILURE() << program << " did not end within " << kLimit.count() << " minutes";
  return code.value_or(-1);
}

// flock(1) takes the lock, then runs a shell that says so and waits until it is ended.
FlockHolder::FlockHolder(const fs::path& file)
    : holder_({"flock", "-x", file.string(), "sh", "-c", "echo held; exec sleep infinity"},
              {.output = output_ / "flock", .one_output_file = true}) {
  // True only once the shell has printed "held", which it does only after flock has the lock.
  held_ = holder_.wait_for_output("held\n", std::chrono::seconds(60));
}

// The script's first run claims the slot with mkdir, leaves a partial target, marks "started" and
// blocks reading the FIFO; once released it removes the partial output and runs the real cp. Later
// runs go straight to /bin/cp. "$4" is taken as the target.
HeldCopy::HeldCopy(const fs::path& folder) : folder_(folder), program_(folder / "cp") {
  fs::create_directories(folder_);
  ::mkfifo((folder_ / "gate").c_str(), 0600);
  // The arguments are those of platform::cloneCopy: options, source, target.
  std::string script = R"(if mkdir 'HELD/first' 2>/dev/null; then
  mkdir -p "$4" && echo partial > "$4/partial" && touch 'HELD/started'
  read go < 'HELD/gate'
  rm "$4/partial" && rmdir "$4" || exit 3
fi
exec /bin/cp "$@"
)";
  const std::string here = folder_.string();
  // Every HELD placeholder becomes the folder path; the search resumes after the inserted text, so
  // a path that contains "HELD" is not replaced again.
  for (auto at = script.find("HELD"); at != std::string::npos; at = script.find("HELD", at + here.size()))
    script.replace(at, 4, here);
  executable(program_, script);
}

HeldCopy::~HeldCopy() {
  // Releases on destruction so a copy still blocked on the gate can finish.
  release();
  if (gate_ >= 0) ::close(gate_);
}

bool HeldCopy::started() const {
  return kyv::test::eventually([&] { return fs::exists(folder_ / "started"); }, std::chrono::seconds(60));
}

void HeldCopy::release() {
  // Repeat calls do nothing: the line was already written and the gate stays open.
  if (gate_ >= 0) return;
  // Read and write: opening never waits for a reader, and the line stays in the pipe for one that
  // comes later, as long as this end is open.
  gate_ = ::open((folder_ / "gate").c_str(), O_RDWR | O_CLOEXEC);
  if (gate_ >= 0) (void)!::write(gate_, "go\n", 3);
}

WinePrefixCopy::WinePrefixCopy(fs::path destination, Kind kind) : path_(std::move(destination)) {
  const fs::path prefix = fs::path(KYV_WINE_PREFIX_TEMPLATE) / "prefix";
  // Without a template the copy stays not ready: the destructor does nothing and holdDesktop
  // returns false.
  if (!fs::exists(prefix / "system.reg")) return;
  fs::create_directories(path_.parent_path());
  // "-al" hard-links the files instead of copying them.
  ready_ = runProgram({"cp", kind == Kind::linked ? "-al" : "-a", prefix.string(), path_.string()}) == 0;
  // The file names the template's own folder for Wine's server sockets; the copy makes its own.
  std::error_code ignored;
  fs::remove(path_ / "wineserver", ignored);
}

WinePrefixCopy::~WinePrefixCopy() {
  if (ready_) endEverythingOfPrefix(path_);
}

std::unique_ptr<kyv::test::WineDesktop> desktopHeldByTestGame(const fs::path& prefix,
                                                              const std::string& display,
                                                              const fs::path& folder) {
  fs::create_directories(folder);
  return std::make_unique<kyv::test::WineDesktop>(
      kyv::test::WineDesktop::Holder{
          {"wine", (fs::path(KYV_WINDOWS_BUILD_DIR) / "kyv_test_game.exe").string(), "--hold-desktop"},
          "[test game] holding the desktop"},
      std::vector<std::string>{"WINEPREFIX=" + prefix.string(), "DISPLAY=" + display, "WINEDEBUG=-all"},
      folder);
}

bool WinePrefixCopy::holdDesktop(const std::string& display) {
  if (!ready_) return false;
  // The desktop is made on the first call and reused by later ones.
  if (!desktop_) desktop_ = desktopHeldByTestGame(path_, display, desktopFolder_.path());
  return desktop_->hold();
}

std::string WinePrefixCopy::desktopLog() const {
  return desktop_ ? desktop_->log() : std::string();
}

HttpsTestServer::HttpsTestServer() {
  fs::create_directories(files());
  const auto made = kyv::test::run_to_end(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
       (folder_ / "key.pem").string(), "-out", certificate().string()},
      {.output = folder_ / "openssl"}, std::chrono::seconds(60));
  // Without a certificate no server is started and `server_` stays empty.
  if (made != 0) return;
  server_.emplace(
      std::vector<std::string>{"python3", KYV_HTTPS_TEST_SERVER, files().string(), certificate().string(),
                               (folder_ / "key.pem").string(), (folder_ / "rules.json").string(),
                               (folder_ / "requests.log").string(), "443"},
      kyv::test::ChildProcess::Options{.output = folder_ / "server"});
  // The server says "ready" once it listens; an end without it means it failed (the port taken).
  if (!server_->wait_for_output("ready\n", std::chrono::seconds(60))) server_.reset();
}

void HttpsTestServer::setRules(std::string_view json) const {
  writeFile(folder_ / "rules.json", json);
}

// Each line holds a path, a Range and an If-Range separated by tabs; a missing field is left
// empty.
std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
  std::vector<Request> requests;
  std::istringstream lines(readFile(folder_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    Request request;
    std::istringstream fields(line);
    std::getline(fields, request.path, '\t');
    std::getline(fields, request.range, '\t');
    std::getline(fields, request.ifRange, '\t');
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<HttpsTestServer::Exchange> HttpsTestServer::exchanges() const {
  std::vector<Exchange> exchanges;
  std::istringstream lines(readFile(folder_ / "exchanges.log"));
  for (std::string line; std::getline(lines, line);) {
    Exchange exchange;
    std::string hex;
    std::istringstream fields(line);
    std::getline(fields, exchange.method, '\t');
    std::getline(fields, exchange.path, '\t');
    std::getline(fields, exchange.accept, '\t');
    std::getline(fields, exchange.contentType, '\t');
    std::getline(fields, hex, '\t');
    // The body is hex, two digits per byte: "4142" becomes "AB". An odd final digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      exchange.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    exchanges.push_back(std::move(exchange));
  }
  return exchanges;
}

}  // namespace kyv::launcher::testing
