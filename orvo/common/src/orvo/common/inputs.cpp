/*
 * Builds the three input lookup tables from the inputs.def lists. Profile ids and paths come out
 * as two parallel arrays in list order. Each button row carries its left and right ids and paths,
 * its type, and a per-profile mask of hands. The builders walk these rows: one fills the button
 * map, one fills each profile's button set, and one fills the device map.
 */
#include "orvo/common/inputs.hpp"

#include <array>

namespace orvo {

namespace {

// A bit mask of hands, so BOTH (3) passes both the LEFT and the RIGHT test.
enum Hands : std::uint8_t { NO = 0, LEFT = 1, RIGHT = 2, BOTH = LEFT | RIGHT };

// This array and kProfilePaths expand the same list in the same order, so index p names the same
// profile in both.
constexpr std::uint64_t kProfileIds[] = {
#define ORVO_PROFILE(name, path) name##_CONTROLLER_PROFILE_ID,
#include "orvo/common/inputs.def"
};
constexpr std::string_view kProfilePaths[] = {
#define ORVO_PROFILE(name, path) path,
#include "orvo/common/inputs.def"
};
constexpr std::size_t kProfiles = std::size(kProfileIds);

struct ButtonRow {
  std::uint64_t left_id;
  std::uint64_t right_id;
  std::string_view left_path;
  std::string_view right_path;
  ButtonType type;
  std::array<Hands, kProfiles> sets;  // per profile, in the order of kProfileIds
};

// The trailing macro arguments of each button fill its sets array, one Hands value per profile.
constexpr ButtonRow kButtons[] = {
#define ORVO_BUTTON(name, input, type, ...)                                                              \
  {LEFT_##name##_ID, RIGHT_##name##_ID, "/user/hand/left/input/" input, "/user/hand/right/input/" input, \
   ButtonType::type, {__VA_ARGS__}},
#include "orvo/common/inputs.def"
};

}  // namespace

ButtonInfoMap build_button_info() {
  ButtonInfoMap map;
  for (const auto& row : kButtons) {
    // emplace leaves an existing key alone, so if two rows share an id, the first one kept wins.
    map.emplace(row.left_id, ButtonInfo{row.left_path, row.type, HAND_LEFT_ID});
    map.emplace(row.right_id, ButtonInfo{row.right_path, row.type, HAND_RIGHT_ID});
  }
  return map;
}

ControllerProfileInfoMap build_controller_profile_info() {
  ControllerProfileInfoMap map;
  for (std::size_t p = 0; p < kProfiles; ++p) {
    InteractionProfileInfo info{kProfilePaths[p], {}};
    for (const auto& row : kButtons) {
      // A row marked LEFT adds only its left id to this profile, RIGHT only its right id, and BOTH
      // adds both ids.
      if (row.sets[p] & LEFT) info.button_set.insert(row.left_id);
      if (row.sets[p] & RIGHT) info.button_set.insert(row.right_id);
    }
    map.emplace(kProfileIds[p], std::move(info));
  }
  return map;
}

DeviceIdToPathMap build_device_id_to_path() {
  return {
#define ORVO_DEVICE(name, path) {name##_ID, path},
#include "orvo/common/inputs.def"
  };
}

}  // namespace orvo
