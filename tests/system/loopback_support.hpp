#pragma once

// Processes and services for the loopback system tests: child processes whose output goes to
// files, a private X display and a fresh Wine prefix.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyv/bridge.hpp"

namespace kyv::system_test {

// A private folder, removed with its contents at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// A child process with standard output and standard error written to `<output>.out` and
// `<output>.err`. `env` entries ("NAME=value") replace those of this process. A process still
// running when the object goes gets SIGTERM, then SIGKILL, and is reaped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code, or -1 when the process did not end within `seconds` (or ended by a signal).
  int wait(double seconds);
  bool running();
  std::string out() const { return read_file(output_.string() + ".out"); }
  std::string err() const { return read_file(output_.string() + ".err"); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path output_;
};

// Runs a program to its end (at most `seconds`) and returns its exit code (-1 on a time-out).
int run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& output, double seconds);

// An Xvfb server on a display number it chooses itself.
class VirtualDisplay {
 public:
  VirtualDisplay(const std::filesystem::path& folder);
  ~VirtualDisplay();
  // ":<n>", empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
};

// A fresh Wine prefix (wineboot -i) in its own temporary folder; its wineserver is ended and the
// folder removed at the end.
class WinePrefix {
 public:
  explicit WinePrefix(const std::string& display);
  ~WinePrefix();
  bool ready() const { return ready_; }
  // The environment a program under this prefix runs with.
  std::vector<std::string> environment() const;
  // Log of the prefix creation, for failure messages.
  std::string boot_log() const;
  // The folder that is drive C inside the prefix.
  std::filesystem::path drive_c() const;
  // Registers the OpenXR runtime as setup does: the DLL and its manifest copied onto drive C, and
  // the registry value ActiveRuntime under "HKLM\Software\Khronos\OpenXR\1" naming the manifest.
  // True when both steps worked.
  bool register_runtime(const std::filesystem::path& dll, const std::filesystem::path& manifest) const;

 private:
  TempFolder folder_;
  std::string display_;
  bool ready_ = false;
};

// Publishes a frame into a free slot of `b` as the runtime does: a width x height BGRA image with a
// fixed pattern, stamped with `index` and `sample_time`. The slot used, or none when none was free.
inline std::optional<std::size_t> publish_frame(bridge::KyvBridge& b, std::uint32_t width,
                                                std::uint32_t height, std::uint64_t index,
                                                std::uint64_t sample_time) {
  const auto slot = bridge::claim_free_slot(b);
  if (!slot) return std::nullopt;
  bridge::KyvSlot& frame = b.slots[*slot];
  frame.width = width;
  frame.height = height;
  frame.stride = width * 4;
  frame.byteSize = frame.stride * height;
  for (std::uint32_t i = 0; i < frame.byteSize; ++i) frame.pixels[i] = static_cast<std::uint8_t>(i / 4096);
  frame.frameIndex = index;
  frame.sampleTime = sample_time;
  bridge::publish_slot(b, *slot);
  return slot;
}

// "Z:" followed by the path: how a program under Wine names a file of this machine.
std::string windows_path(const std::filesystem::path& path);

}  // namespace kyv::system_test
