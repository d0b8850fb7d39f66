#pragma once

// The input slot table: which controller input each of the bridge's 24 input values holds. It is
// listed once, in input_slots.def; the streamer's event intake, the runtime's bindings and the
// tests all take it from here.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kyv::bridge {

enum class InputKind : std::uint8_t {
  Binary,  // 0 or 1
  Scalar,  // a value in [-1, 1]
};

struct InputSlot {
  std::size_t index;  // into KyvBridge::inputValues
  const char* path;   // the input path, NUL-terminated for the engine's C interface
  InputKind kind;
};

inline constexpr InputSlot kInputSlots[] = {
#define KYV_INPUT_SLOT(index, path, kind) {index, path, InputKind::kind},
#include "kyv/input_slots.def"
#undef KYV_INPUT_SLOT
};

inline constexpr std::size_t kInputCount = std::size(kInputSlots);
inline constexpr std::size_t kInputsPerHand = kInputCount / 2;
// Slot 12h + c is component c of hand h (0 left, 1 right).
inline constexpr std::string_view kHandInputPrefixes[2] = {"/user/hand/left/input/",
                                                           "/user/hand/right/input/"};

namespace detail {

consteval bool input_slots_in_order() {
  for (std::size_t k = 0; k < kInputCount; ++k) {
    const InputSlot& slot = kInputSlots[k];
    if (slot.index != k || !std::string_view(slot.path).starts_with(kHandInputPrefixes[k / kInputsPerHand]))
      return false;
  }
  return true;
}

}  // namespace detail

static_assert(kInputCount == 24 && detail::input_slots_in_order(),
              "input slots must be listed by index, the left hand's before the right hand's");

// The component (0 to 11) whose input, on either hand, is named `input` ("trigger/value",
// "a/click"); -1 when no slot holds it.
constexpr int input_component(std::string_view input) {
  for (const InputSlot& slot : kInputSlots) {
    const std::string_view path(slot.path);
    const std::string_view prefix = kHandInputPrefixes[slot.index / kInputsPerHand];
    if (path.substr(prefix.size()) == input) return static_cast<int>(slot.index % kInputsPerHand);
  }
  return -1;
}

}  // namespace kyv::bridge
