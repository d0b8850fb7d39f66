#pragma once

// What two processes of a VR run name alike (environment variables, file names, the ready file's
// keys, the streamer's command line, the eye sizes and the rule that reads one), listed once in
// contract.def. The launcher, the streamer, the engine library, the OpenXR runtime and the test
// game all take it from here. Header-only and free of every other part of the system: the engine
// includes it without linking the bridge, and the mingw build compiles it for the runtime.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

namespace kyv::contract {

// Every name as a C string (for getenv and the Windows calls) that also converts to a string_view.
#define KYV_ENVIRONMENT(constant, name) inline constexpr char constant[] = name;
#define KYV_FILE(constant, name) inline constexpr char constant[] = name;
#define KYV_READY_KEY(constant, key) inline constexpr char constant[] = key;
#define KYV_TRANSPORT(constant, word) inline constexpr char constant[] = word;
#define KYV_STREAMER_OPTION(constant, option) inline constexpr char constant[] = option;
#include "kyv/contract.def"

// Positions in the streamer's arguments, the program's name not counted.
enum StreamerArgument : std::size_t {
#define KYV_STREAMER_ARGUMENT(constant) constant,
#include "kyv/contract.def"
  // The count of the arguments before the option, and so the option's position.
  kStreamerArguments
};

// ---- eye sizes ----------------------------------------------------------------------------------

inline constexpr std::uint32_t kEyeSizes[] = {
#define KYV_EYE_SIZE(pixels) pixels,
#include "kyv/contract.def"
};
// Each size as the eye-size variable carries it.
inline constexpr std::string_view kEyeSizeTexts[] = {
#define KYV_EYE_SIZE(pixels) #pixels,
#include "kyv/contract.def"
};
inline constexpr std::uint32_t kDefaultEyeSize =
#define KYV_DEFAULT_EYE_SIZE(pixels) pixels
#include "kyv/contract.def"
    ;
inline constexpr std::size_t kEyeSizeCount = std::size(kEyeSizes);
inline constexpr std::uint32_t kLargestEyeSize = kEyeSizes[kEyeSizeCount - 1];

namespace detail {

consteval bool eye_sizes_in_order_with_the_default() {
  bool has_default = false;
  for (std::size_t k = 0; k < kEyeSizeCount; ++k) {
    if (k > 0 && kEyeSizes[k] <= kEyeSizes[k - 1]) return false;
    has_default = has_default || kEyeSizes[k] == kDefaultEyeSize;
  }
  return has_default;
}

}  // namespace detail

static_assert(detail::eye_sizes_in_order_with_the_default(),
              "eye sizes must be listed smallest first, the default among them");

// The position in the table of the size that `text` is, written exactly as in kEyeSizeTexts (no
// blank, sign or leading zero); nothing for any other text.
constexpr std::optional<std::size_t> eye_size_index(std::string_view text) {
  for (std::size_t k = 0; k < kEyeSizeCount; ++k)
    if (text == kEyeSizeTexts[k]) return k;
  return std::nullopt;
}

// The eye-size rule every reader applies: a listed size written exactly gives that size; any other
// text, or none (null), gives the default.
constexpr std::uint32_t eye_size_from_text(const char* text) {
  if (text == nullptr) return kDefaultEyeSize;
  const auto index = eye_size_index(text);
  return index ? kEyeSizes[*index] : kDefaultEyeSize;
}

// The rule applied to the eye-size variable of this process's environment: how the streamer and the
// engine read it (the runtime reads its variable through its platform layer).
inline std::uint32_t eye_size_from_environment() {
  return eye_size_from_text(std::getenv(kEyeSizeVariable));
}

}  // namespace kyv::contract
