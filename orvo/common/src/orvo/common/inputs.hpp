#pragma once

// Ids of tracked devices, interaction profiles and controller inputs (the hash of each path
// text), and the three lookup tables built from them. Everything is listed once, in inputs.def.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "orvo/common/lazy.hpp"
#include "orvo/common/version.hpp"

namespace orvo {

#define ORVO_PROFILE(name, path) \
  inline constexpr std::uint64_t name##_CONTROLLER_PROFILE_ID = hash_string(path);
#define ORVO_DEVICE(name, path) inline constexpr std::uint64_t name##_ID = hash_string(path);
#define ORVO_BUTTON(name, input, ...)                                                            \
  inline constexpr std::uint64_t LEFT_##name##_ID = hash_string("/user/hand/left/input/" input); \
  inline constexpr std::uint64_t RIGHT_##name##_ID = hash_string("/user/hand/right/input/" input);
#include "orvo/common/inputs.def"

enum class ButtonType : std::uint8_t { Binary = 0, Scalar = 1 };

struct ButtonInfo {
  std::string_view path;
  ButtonType button_type;
  std::uint64_t device_id;  // HAND_LEFT_ID or HAND_RIGHT_ID
};

struct InteractionProfileInfo {
  std::string_view path;
  std::unordered_set<std::uint64_t> button_set;
};

using ButtonInfoMap = std::unordered_map<std::uint64_t, ButtonInfo>;
using ControllerProfileInfoMap = std::unordered_map<std::uint64_t, InteractionProfileInfo>;
using DeviceIdToPathMap = std::unordered_map<std::uint64_t, std::string_view>;

ButtonInfoMap build_button_info();
ControllerProfileInfoMap build_controller_profile_info();
DeviceIdToPathMap build_device_id_to_path();

// Read-only after their first use; a caller that needs an input set of its own copies it.
inline constexpr Lazy<ButtonInfoMap, &build_button_info> BUTTON_INFO{};
inline constexpr Lazy<ControllerProfileInfoMap, &build_controller_profile_info> CONTROLLER_PROFILE_INFO{};
inline constexpr Lazy<DeviceIdToPathMap, &build_device_id_to_path> DEVICE_ID_TO_PATH{};

}  // namespace orvo
