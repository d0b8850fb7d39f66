// What the test game draws for one frame: the two-band stereo pattern the streamer's loopback test
// checks, and the display time it must be submitted with. Pure computation; the game fills these
// rectangles on the GPU.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::test_game {

// How the game lays its eyes out in swapchains.
enum class Layout { side_by_side, per_eye };

// Format of the swapchain images (DXGI R8G8B8A8 or B8G8R8A8); the runtime turns either into BGRA.
enum class PixelOrder { rgba, bgra };

// Deliberate faults, so the streamer's checks can be seen to fail.
enum class Fault { none, upside_down, red_blue_swapped, wrong_parity, wrong_display_time, right_eye_blank };

struct Options {
  Layout layout = Layout::side_by_side;
  PixelOrder order = PixelOrder::bgra;
  Fault fault = Fault::none;
  // 0: no limit, the game renders until it is ended.
  uint32_t frames = 30;
  // Where to write the stamps of each frame's road through the game (the whole-road benchmark);
  // empty: none. With stamps the game renders each frame for the display time the runtime
  // predicted, as a game does, instead of the loopback test's display times.
  std::string stamps;
};

// Parses "--layout side-by-side|per-eye", "--format rgba|bgra",
// "--fault none|upside-down|red-blue-swapped|wrong-parity|wrong-display-time|right-eye-blank"
// "--frames N" (0 to 100000) and "--stamps PATH". The options a player's command line gives the
// game ("-vrmode", "-screen-fullscreen", "-screen-width", "-screen-height", each with its value) are
// accepted and ignored. Returns nothing on any unknown or malformed argument.
std::optional<Options> parse_options(std::span<const std::string_view> args);

// 1 s + index x 100 ms: the time frame `index` (1 for the runtime's first) must be ended with.
constexpr uint64_t expected_display_time(uint64_t index) {
  return 1'000'000'000ull + index * 100'000'000ull;
}

// The display time the game passes for frame `index` under `fault`.
uint64_t display_time_for(uint64_t index, Fault fault);

// A rectangle of one colour: columns [left, right) of rows [top, bottom), with the colour's bytes
// in the order the streamer reads them (blue, green, red, alpha).
struct Band {
  uint32_t left, top, right, bottom;
  std::array<uint8_t, 4> bgra;
};

// One swapchain image's content for frame `index`, as rectangles to fill in order (a later one
// covers an earlier one; the first covers the whole image): `width` x `height` pixels; `eye` is the
// eye this image holds (0 or 1) or -1 for a side-by-side image whose left half is eye 0 and right
// half eye 1. The colours are those the streamer must find, so a fault that exchanges red and blue
// exchanges them here. Three colours occur: blue, red and the blank grey.
// Every colour a band can have, so that the game can make its sources before the first frame.
std::vector<std::array<uint8_t, 4>> pattern_colours();

std::vector<Band> pattern_bands(uint64_t index, const Options& options, uint32_t width, uint32_t height,
                                int eye);

}  // namespace kyv::test_game
