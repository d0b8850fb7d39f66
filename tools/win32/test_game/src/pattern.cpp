/*
 * Parses the command line into Options, then works out each frame's display time and the
 * rectangles that paint it. pattern_bands starts from the frame's parity (even frames blue over
 * red). The one selected fault then changes that result: it flips the parity, swaps the halves,
 * exchanges red and blue, or lays grey over the right eye's columns. Every band colour comes from
 * the three constants here, so pattern_colours can list them in advance.
 */
#include "pattern.hpp"

#include <charconv>
#include <utility>

namespace kyv::test_game {
namespace {

using Pixel = std::array<uint8_t, 4>;

// Colours as the streamer sees them (blue, green, red, alpha), converted to the image's byte order.
constexpr Pixel kBlue{255, 0, 0, 255};
constexpr Pixel kRed{0, 0, 255, 255};
constexpr Pixel kBlank{40, 40, 40, 255};

// Exchanges bytes 0 and 2 only. kBlue {255,0,0,255} becomes {0,0,255,255}, which is kRed, so a
// swapped pattern still uses only the colours pattern_colours lists.
Pixel swap_red_blue(Pixel bgra) {
  return {bgra[2], bgra[1], bgra[0], bgra[3]};
}

template <typename T, size_t N>
std::optional<T> lookup(std::string_view text, const std::pair<std::string_view, T> (&table)[N]) {
  // The scan is linear, exact and case-sensitive. The first matching name wins, and an unknown
  // name gives nullopt.
  for (const auto& [name, value] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

constexpr std::pair<std::string_view, Layout> kLayouts[] = {{"side-by-side", Layout::side_by_side},
                                                            {"per-eye", Layout::per_eye}};
constexpr std::pair<std::string_view, PixelOrder> kOrders[] = {{"rgba", PixelOrder::rgba},
                                                               {"bgra", PixelOrder::bgra}};
constexpr std::pair<std::string_view, Fault> kFaults[] = {
    {"none", Fault::none},
    {"upside-down", Fault::upside_down},
    {"red-blue-swapped", Fault::red_blue_swapped},
    {"wrong-parity", Fault::wrong_parity},
    {"wrong-display-time", Fault::wrong_display_time},
    {"right-eye-blank", Fault::right_eye_blank},
};

}  // namespace

std::optional<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  // Arguments are read as key-value pairs, so an odd count fails at the last key. A repeated key
  // lets its later value win, and an empty list gives the defaults.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string_view key = args[i];
    const std::string_view value = args[i + 1];
    if (key == "-vrmode" || key == "-screen-fullscreen" || key == "-screen-width" ||
        key == "-screen-height") {
      // Skipping the pair also skips its value, whatever that value is.
      continue;
    } else if (key == "--layout") {
      auto v = lookup(value, kLayouts);
      if (!v) return std::nullopt;
      options.layout = *v;
    } else if (key == "--format") {
      auto v = lookup(value, kOrders);
      if (!v) return std::nullopt;
      options.order = *v;
    } else if (key == "--fault") {
      auto v = lookup(value, kFaults);
      if (!v) return std::nullopt;
      options.fault = *v;
    } else if (key == "--frames") {
      uint32_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars rejects a sign, leading spaces and numbers too large for uint32_t. The end
      // check rejects trailing text such as "12x".
      if (ec != std::errc() || end != value.data() + value.size() || n > 100000) return std::nullopt;
      options.frames = n;
    } else if (key == "--stamps") {
      if (value.empty()) return std::nullopt;
      options.stamps = std::string(value);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

uint64_t display_time_for(uint64_t index, Fault fault) {
  // One frame early: the timestamp of the frame before, as a runtime that lost count would stamp it.
  if (fault == Fault::wrong_display_time) return expected_display_time(index - 1);
  return expected_display_time(index);
}

std::vector<std::array<uint8_t, 4>> pattern_colours() {
  return {kBlue, kRed, kBlank};
}

std::vector<Band> pattern_bands(uint64_t index, const Options& options, uint32_t width, uint32_t height,
                                int eye) {
  // Frame 4 gets blue on top and red below, and frame 5 the reverse. Under wrong_parity, frame 4
  // gets frame 5's colours.
  bool even = index % 2 == 0;
  if (options.fault == Fault::wrong_parity) even = !even;
  Pixel top = even ? kBlue : kRed;
  Pixel bottom = even ? kRed : kBlue;
  if (options.fault == Fault::upside_down) std::swap(top, bottom);
  if (options.fault == Fault::red_blue_swapped) {
    top = swap_red_blue(top);
    bottom = swap_red_blue(bottom);
  }
  // The whole image in the bottom colour first (a clear), then the top half over it.
  std::vector<Band> bands{{0, 0, width, height, bottom}, {0, 0, width, height / 2, top}};
  // Columns that belong to the right eye get no pattern in the right-eye-blank fault.
  const uint32_t right_begin = eye == -1 ? width / 2 : (eye == 1 ? 0 : width);
  if (options.fault == Fault::right_eye_blank && right_begin < width) {
    bands.push_back({right_begin, 0, width, height, kBlank});
  }
  return bands;
}

}  // namespace kyv::test_game
