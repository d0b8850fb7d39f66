#pragma once

// Small fixtures shared by the launcher's tests, over the test-support library (tests/support):
// its temporary folders, files, child processes and bounded waits, with what only the launcher's
// tests need. A test that turns the Qt event loop waits with runUntilWithin (task_support.hpp).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "kyv/test_support/wine_desktop.hpp"

namespace kyv::launcher::testing {

// Puts this process into a network namespace of its own with only its loopback up, so that its
// servers and clients never meet those of another test program on the machine. Call it before any
// thread exists (a namespace is taken by the calling thread alone). False when the process may not
// (a plain user), which leaves it in the machine's namespace.
bool takeOwnLoopback();

// A private folder (0700) removed with everything in it at the end.
using kyv::test::TempFolder;

// The library's write_file, giving back the path.
std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view contents);
// The library's read_file: the whole content, "" when the file cannot be read.
inline constexpr auto& readFile = kyv::test::read_file;
// Writes a shell script (the body after its "#!/bin/sh" line), mode 0755; returns the path.
std::filesystem::path executable(const std::filesystem::path& file, const std::string& body);
// Permission bits of the entry itself, as `stat -c %a` shows them ("600").
std::string modeOf(const std::filesystem::path& path);

// The inode number of the entry itself (a link is not followed): a file that was copied or
// replaced has a new one.
std::uint64_t inodeOf(const std::filesystem::path& path);

// The living processes (zombies and this one left out) whose environment names this Wine prefix
// or whose command line holds its path.
std::vector<pid_t> processesOfPrefix(const std::filesystem::path& prefix);
// The living processes (zombies left out) whose command line, its arguments joined by spaces,
// holds `words` as whole words ("sleep 299.1" matches "sleep 299.1" but not "sleep 299.12").
std::vector<pid_t> processesRunning(const std::string& words);
// Ends everything of this Wine prefix: its server with the programs it knows, then whatever still
// names the prefix (a program that was starting when its server went, and waits on it for ever).
void endEverythingOfPrefix(const std::filesystem::path& prefix);
// "<pid> <command line>" of each process, one a line: what a failure message lists.
std::string commandLinesOf(const std::vector<pid_t>& processes);
// The living children of this program (zombies left out), with the executable each runs.
std::map<pid_t, std::filesystem::path> childProcesses();
// A living process below this program: its parent, process group, session and executable.
struct Descendant {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  std::filesystem::path program;
};
// The living processes below this program (zombies left out): its children, theirs and so on. The
// launcher's session children are the children of their keepers, copies of this program.
std::map<pid_t, Descendant> descendantProcesses();

// An environment variable of this process (the programs it starts inherit it), set while the object
// lives.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value);
  ~EnvironmentVariable();
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Every file below a folder (links as links) by relative path, with its content (or link target):
// a picture of a tree to compare before and after an operation.
std::map<std::string, std::string> treeContents(const std::filesystem::path& folder);

// Runs a program (found on PATH) to its end with this process's environment, `env` entries
// ("NAME=value") replacing or adding variables (kyv::test::run_to_end): its exit code (128 + the
// signal's number when a signal ended it, 127 when it could not start). One still running after five
// minutes is ended with everything it started and fails the test: -1.
int runProgram(std::vector<std::string> argv, const std::vector<std::string>& env = {});

// Another process holding an exclusive flock on a file (flock(1)), as a running VR session or
// another launcher does, from construction until destruction. `held()` once it has the lock.
class FlockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file);
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;
  bool held() const { return held_; }

 private:
  TempFolder output_;
  // Ending it (with its group) lets the lock go.
  kyv::test::ChildProcess holder_;
  bool held_ = false;
};

// A stand-in of the clone copy (platform::Tool::Cp) whose first run starts its copy (a file
// "partial" in the target folder) and then waits until the test lets it go on; it finishes with
// the real copy and fails (status 3) when its partial copy is gone meanwhile. Later runs are the
// real copy at once. Another operation can so be started while the first is in the middle of a copy.
class HeldCopy {
 public:
  explicit HeldCopy(const std::filesystem::path& folder);
  ~HeldCopy();
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;

  const std::filesystem::path& program() const { return program_; }
  // Whether the first run has started its copy (within a minute).
  bool started() const;
  // Lets the first run go on, now or whenever it reaches its wait; again does nothing.
  void release();

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
  int gate_ = -1;
};

// The desktop of the Wine prefix at `prefix` on `display`, held by the mingw build's test game
// (`--hold-desktop`) once `hold()` is called, the holders' output in `folder` (outside the
// installation); see kyv::test::WineDesktop.
std::unique_ptr<kyv::test::WineDesktop> desktopHeldByTestGame(const std::filesystem::path& prefix,
                                                              const std::string& display,
                                                              const std::filesystem::path& folder);

// A copy of the Wine prefix that the test run prepared once (CTest fixture "kyv_wine_prefix",
// made by make_wine_prefix_template), at `destination`; the Wine server of the copy is ended when
// the object goes. Tests using it name the fixture (kyv_test ... FIXTURE kyv_wine_prefix).
// A test holds the copy's desktop (holdDesktop) before it runs a Windows program in it, and again
// after something ended the prefix's programs (a session's or a setup command's end does).
class WinePrefixCopy {
 public:
  // `linked`: the copy's files are hard links to the template's (no space, no time), for a prefix
  // that is only read or copied again; nothing may write into one of its files in place.
  enum class Kind { copied, linked };
  explicit WinePrefixCopy(std::filesystem::path destination, Kind kind = Kind::copied);
  ~WinePrefixCopy();
  WinePrefixCopy(const WinePrefixCopy&) = delete;
  WinePrefixCopy& operator=(const WinePrefixCopy&) = delete;
  bool ready() const { return ready_; }
  const std::filesystem::path& path() const { return path_; }
  // Holds the copy's desktop on `display` with the test game (kyv::test::WineDesktop): at once when
  // it is still held. True once held; desktopLog() then tells what failed.
  bool holdDesktop(const std::string& display);
  std::string desktopLog() const;

 private:
  std::filesystem::path path_;
  bool ready_ = false;
  kyv::test::TempFolder desktopFolder_{"kyv-desktop"};
  std::unique_ptr<kyv::test::WineDesktop> desktop_;
};

// An HTTPS server on 127.0.0.1:443 (https_test_server.py) serving the files of `files()` as
// "https://localhost/<name>", with a certificate for "localhost" made by openssl for this server
// alone. Tests using it share the ctest resource lock "kyv_https_443" (kyv_test ... RESOURCE_LOCK).
class HttpsTestServer {
 public:
  HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Listening; false when the server could not start (port taken, no openssl).
  bool ready() const { return server_.has_value(); }
  // The folder served.
  std::filesystem::path files() const { return folder_ / "files"; }
  // The server's certificate (PEM), to be trusted by the client.
  std::filesystem::path certificate() const { return folder_ / "certificate.pem"; }
  // "https://localhost" followed by the path ("/a.bin").
  static std::string url(std::string_view path) { return "https://localhost" + std::string(path); }
  // What some paths get instead of their file (the rules of https_test_server.py), as JSON.
  void setRules(std::string_view json) const;

  struct Request {
    std::string path;
    std::string range;
    std::string ifRange;
    friend bool operator==(const Request&, const Request&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Request& request) {
      return out << request.path << " [" << request.range << "] [" << request.ifRange << "]";
    }
  };
  // Every request so far, in order.
  std::vector<Request> requests() const;

  // Every request so far with its method, "Accept", "Content-Type" and body (a POST is answered like
  // a GET of its path).
  struct Exchange {
    std::string method;
    std::string path;
    std::string accept;
    std::string contentType;
    std::string body;
  };
  std::vector<Exchange> exchanges() const;

 private:
  TempFolder folder_;
  std::optional<kyv::test::ChildProcess> server_;
};

}  // namespace kyv::launcher::testing
