#pragma once

// Services for the loopback system tests (a private X display, a fresh Wine prefix) over the
// test-support library's folders and child processes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyv/bridge.hpp"
#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "kyv/test_support/wine_desktop.hpp"

namespace kyv::system_test {

using kyv::test::ChildProcess;
using kyv::test::read_file;
using kyv::test::TempFolder;

// An Xvfb server on a display number it chooses itself.
class VirtualDisplay {
 public:
  VirtualDisplay(const std::filesystem::path& folder);
  ~VirtualDisplay();
  // ":<n>", empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// A fresh Wine prefix (wineboot -i) in its own temporary folder, its desktop held by the test game
// (`--hold-desktop`, see kyv::test::WineDesktop) from before any other Windows program of the test
// until the end, when its wineserver is ended and the folder removed.
class WinePrefix {
 public:
  // `game`: the test game (kyv_test_game.exe), as the desktop's holder.
  WinePrefix(const std::string& display, const std::filesystem::path& game);
  ~WinePrefix();
  // Booted, and its desktop held.
  bool ready() const { return ready_; }
  // The environment a program under this prefix runs with.
  std::vector<std::string> environment() const;
  // Log of the prefix creation and of the desktop's holders, for failure messages.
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
  std::unique_ptr<kyv::test::WineDesktop> desktop_;
};

// The exit code of a run of the test game. On a loaded machine Wine sometimes kills a program's Unix
// side (SIGKILL) while it exits, after all of it has run; the game's last line then tells the
// code it ended with. `wine_code` is what the wine command ended with, `out` the game's output.
int test_game_code(int wine_code, const std::string& out);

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
