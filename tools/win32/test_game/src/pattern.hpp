// What the test game draws for one frame: the two-band stereo pattern the streamer's loopback test
// checks, and the display time it must be submitted with. Pure computation, shared by the game and
// its own checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kyv::test_game {

// How the game lays its eyes out in swapchains.
enum class Layout { side_by_side, per_eye };

// Byte order of the swapchain images (DXGI R8G8B8A8 or B8G8R8A8).
enum class PixelOrder { rgba, bgra };

// Deliberate faults, so the streamer's checks can be seen to fail.
enum class Fault { none, upside_down, red_blue_swapped, wrong_parity, wrong_display_time, right_eye_blank };

struct Options {
  Layout layout = Layout::side_by_side;
  PixelOrder order = PixelOrder::bgra;
  Fault fault = Fault::none;
  uint32_t frames = 30;
};

// Parses "--layout side-by-side|per-eye", "--format rgba|bgra",
// "--fault none|upside-down|red-blue-swapped|wrong-parity|wrong-display-time|right-eye-blank"
// and "--frames N" (1 to 100000). Returns nothing on any unknown or malformed argument.
std::optional<Options> parse_options(std::span<const std::string_view> args);

// 1 s + index x 100 ms: the time frame `index` (1 for the runtime's first) must be ended with.
constexpr uint64_t expected_display_time(uint64_t index) {
  return 1'000'000'000ull + index * 100'000'000ull;
}

// The display time the game passes for frame `index` under `fault`.
uint64_t display_time_for(uint64_t index, Fault fault);

// One swapchain image's content for frame `index`: `width` x `height` pixels, rows without gaps,
// bytes in `order`. `eye` is the eye this image holds (0 or 1) or -1 for a side-by-side image whose
// left half is eye 0 and right half eye 1.
std::vector<uint8_t> render_image(uint64_t index, const Options& options, uint32_t width, uint32_t height,
                                  int eye);

}  // namespace kyv::test_game
