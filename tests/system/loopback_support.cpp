/*
 * Starts the virtual X server and the Wine prefix that the loopback tests run the Windows game in,
 * and reads results back out of Wine runs. VirtualDisplay launches Xvfb and learns the display
 * number that Xvfb chose through a pipe. WinePrefix boots a new prefix in a temporary folder on
 * that display and has the test game hold its desktop. Afterwards, programs run with
 * environment(), and register_runtime copies the runtime onto drive C and names it in the
 * registry. test_game_code recovers the game's own exit code when Wine killed the process, and
 * windows_path maps a host path onto Wine's Z: drive.
 */
#include "loopback_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>

namespace kyv::system_test {
namespace {

using namespace std::chrono_literals;

// Forwards to the test-support run_to_end, packing the environment and output base path into its
// options struct. The result is empty when the process did not end within `limit`.
std::optional<int> run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::filesystem::path& output, std::chrono::milliseconds limit) {
  return kyv::test::run_to_end(argv, {.env = env, .output = output}, limit);
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::filesystem::path& folder) {
  // Xvfb picks a free display and writes its number into the pipe given by -displayfd.
  int pipe_fds[2];
  // If no pipe can be made, no server is started and name_ stays empty, which callers read as
  // "Xvfb did not start".
  if (::pipe(pipe_fds) != 0) return;
  ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-nolisten", "tcp",
                               "-screen", "0", "1280x1024x24"},
      ChildProcess::Options{.output = folder / "xvfb"});
  ::close(pipe_fds[1]);
  // Our copy of the write end is closed first, so if Xvfb exits without writing, read returns 0
  // and the loop ends with `number` empty.
  std::string number;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  // For example, Xvfb writing "99\n" gives the name ":99".
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() = default;

WinePrefix::WinePrefix(const std::string& display, const std::filesystem::path& game)
    : folder_("kyv-wine"), display_(display) {
  // An empty display or a temporary folder that could not be made leaves ready_ false and starts
  // nothing.
  if (display_.empty() || folder_.path().empty()) return;
  std::error_code ec;
  std::filesystem::create_directory(folder_.path() / "prefix", ec);
  // A timeout gives an empty optional, which also compares unequal to 0, so a hung wineboot stops
  // setup too.
  if (ec || run_to_end({"wineboot", "-i"}, environment(), folder_.path() / "wineboot", 120s) != 0) return;
  // The desktop first: the registration and the game then find it up. The boot's own desktop may
  // still be closing; the holder waits for that.
  desktop_ = std::make_unique<kyv::test::WineDesktop>(
      kyv::test::WineDesktop::Holder{{"wine", game.string(), "--hold-desktop"},
                                     "[test game] holding the desktop"},
      environment(), folder_.path());
  // ready_ is true only after wineboot succeeded and the desktop holder reported itself.
  ready_ = desktop_->hold();
}

WinePrefix::~WinePrefix() {
  // The constructor body runs before the members are destroyed, so the wineserver is ended while
  // the prefix folder still exists.
  if (!folder_.path().empty())
    run_to_end({"wineserver", "-k"}, environment(), folder_.path() / "wineserver", 30s);
}

std::vector<std::string> WinePrefix::environment() const {
  return {"WINEPREFIX=" + (folder_.path() / "prefix").string(), "DISPLAY=" + display_, "WINEDEBUG=-all",
          // No Mono or Gecko installer prompts in a test prefix.
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

std::string WinePrefix::boot_log() const {
  // Shows both wineboot streams first, then the desktop holder's log once it has been created.
  return read_file(folder_.path() / "wineboot.out") + read_file(folder_.path() / "wineboot.err") +
         (desktop_ ? desktop_->log() : std::string());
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
    // Stops at the first copy that fails, so the registry step never runs for a partial copy.
    if (ec) return false;
  }
  // "C:\" is the drive_c() folder, so the value names the manifest that was just copied there.
  return run_to_end({"wine", "reg", "add", "HKLM\\Software\\Khronos\\OpenXR\\1", "/v", "ActiveRuntime", "/t",
                     "REG_SZ", "/d", "C:\\" + manifest.filename().string(), "/f"},
                    environment(), folder_.path() / "register", 120s) == 0;
}

int test_game_code(int wine_code, const std::string& out) {
  // Matches only when this is the last line of the output, with or without the "\r" of Windows
  // text mode.
  static const std::regex last_line(R"(\[test game\] ended with code (-?\d+)\r?\n$)");
  std::smatch m;
  // 128 + SIGKILL is 137. For example, wine ending with 137 and output ending "[test game] ended
  // with code 0\n" gives 0. Any other code is returned unchanged.
  if (wine_code == 128 + SIGKILL && std::regex_search(out, m, last_line)) return std::stoi(m[1]);
  return wine_code;
}

std::string windows_path(const std::filesystem::path& path) {
  // For example, "/tmp/run/bridge" becomes "Z:/tmp/run/bridge".
  return "Z:" + path.string();
}

}  // namespace kyv::system_test
