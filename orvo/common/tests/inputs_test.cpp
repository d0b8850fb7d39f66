/*
 * Checks the input identifier tables: each id equals hash_string of its path, and the button,
 * profile and device tables hold 58, 9 and 15 entries with no id or path shared anywhere. It also
 * checks that button entries record their type and hand, and that each controller profile lists a
 * fixed set of known buttons.
 */
#include "orvo/common/inputs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace orvo;

TEST(InputIds, AreTheHashesOfTheirPathsAndAllDistinct) {
  // Pinned literal values catch a change to hash_string itself, which comparing ids to freshly
  // hashed paths alone would not notice.
  EXPECT_EQ(HEAD_ID, 0x5b90853dc9202538u);
  EXPECT_EQ(LEFT_TRIGGER_VALUE_ID, 0x0b66bbe3dc2dc49fu);
  EXPECT_EQ(QUEST_CONTROLLER_PROFILE_ID, hash_string("/interaction_profiles/oculus/touch_controller"));

  std::set<std::uint64_t> ids;
  std::set<std::string_view> paths;
  // Checks each id against the hash of its path and gathers ids and paths into sets, which
  // collapse duplicates so the set sizes reveal any collision.
  auto add = [&](std::uint64_t id, std::string_view path) {
    EXPECT_EQ(id, hash_string(path)) << path;
    ids.insert(id);
    paths.insert(path);
  };
  for (const auto& [id, info] : *BUTTON_INFO) add(id, info.path);
  for (const auto& [id, info] : *CONTROLLER_PROFILE_INFO) add(id, info.path);
  for (const auto& [id, path] : *DEVICE_ID_TO_PATH) add(id, path);
  EXPECT_EQ(BUTTON_INFO->size(), 58u);
  EXPECT_EQ(CONTROLLER_PROFILE_INFO->size(), 9u);
  EXPECT_EQ(DEVICE_ID_TO_PATH->size(), 15u);
  // 58 + 9 + 15 = 82, so both sets being 82 large means no id and no path occurs twice, within a
  // table or across tables.
  EXPECT_EQ(ids.size(), 82u);
  EXPECT_EQ(paths.size(), 82u);
}

TEST(InputIds, ButtonInfoRecordsPathTypeAndHand) {
  const auto& info = *BUTTON_INFO;
  const auto& trigger = info.at(LEFT_TRIGGER_VALUE_ID);
  EXPECT_EQ(trigger.path, "/user/hand/left/input/trigger/value");
  EXPECT_EQ(trigger.button_type, ButtonType::Scalar);
  EXPECT_EQ(trigger.device_id, HAND_LEFT_ID);
  const auto& a = info.at(RIGHT_A_CLICK_ID);
  EXPECT_EQ(a.path, "/user/hand/right/input/a/click");
  EXPECT_EQ(a.button_type, ButtonType::Binary);
  EXPECT_EQ(a.device_id, HAND_RIGHT_ID);
  // Device and profile ids are not button ids, so the button table has no entry for them.
  EXPECT_FALSE(info.contains(HEAD_ID));
  EXPECT_FALSE(info.contains(QUEST_CONTROLLER_PROFILE_ID));

  int scalars = 0;
  for (const auto& [id, button] : info) {
    scalars += button.button_type == ButtonType::Scalar;
    // Any button whose path is not under the left hand must belong to the right hand device.
    const bool left = button.path.starts_with("/user/hand/left/");
    EXPECT_EQ(button.device_id, left ? HAND_LEFT_ID : HAND_RIGHT_ID) << button.path;
  }
  // Sixteen of the 58 buttons are scalar; the rest checked above include binary ones such as
  // a/click.
  EXPECT_EQ(scalars, 16);
  EXPECT_EQ(DEVICE_ID_TO_PATH->at(BODY_HIPS_ID), "/user/body/waist");
  // Profile ids never double as device ids.
  for (const auto& [id, info] : *CONTROLLER_PROFILE_INFO) EXPECT_FALSE(DEVICE_ID_TO_PATH->contains(id));
}

TEST(InputIds, ProfileInputSets) {
  struct Case {
    std::uint64_t profile;
    std::size_t size;
  };
  // Expected button count per profile; every listed id must also be a known button.
  const Case sizes[] = {
      {QUEST_CONTROLLER_PROFILE_ID, 26},   {VIVE_CONTROLLER_PROFILE_ID, 18},
      {INDEX_CONTROLLER_PROFILE_ID, 38},   {PICO_NEO3_CONTROLLER_PROFILE_ID, 32},
      {PICO4_CONTROLLER_PROFILE_ID, 31},   {PICO4S_CONTROLLER_PROFILE_ID, 31},
      {PICO_G3_CONTROLLER_PROFILE_ID, 14}, {FOCUS3_CONTROLLER_PROFILE_ID, 26},
      {YVR_CONTROLLER_PROFILE_ID, 26},
  };
  const auto& profiles = *CONTROLLER_PROFILE_INFO;
  for (const auto& c : sizes) {
    const auto& set = profiles.at(c.profile).button_set;
    EXPECT_EQ(set.size(), c.size) << profiles.at(c.profile).path;
    for (auto id : set) EXPECT_TRUE(BUTTON_INFO->contains(id));
    // Back clicks and squeeze touches belong to none of these profiles.
    for (auto never :
         {LEFT_BACK_CLICK_ID, RIGHT_BACK_CLICK_ID, LEFT_SQUEEZE_TOUCH_ID, RIGHT_SQUEEZE_TOUCH_ID})
      EXPECT_FALSE(set.contains(never));
  }

  struct Membership {
    std::uint64_t profile;
    std::uint64_t button;
    bool present;
  };
  // Spot checks where the hands differ: the Quest profile has the right system click and the left
  // menu click but not their mirror images.
  const Membership members[] = {
      {QUEST_CONTROLLER_PROFILE_ID, RIGHT_SYSTEM_CLICK_ID, true},
      {QUEST_CONTROLLER_PROFILE_ID, LEFT_SYSTEM_CLICK_ID, false},
      {QUEST_CONTROLLER_PROFILE_ID, LEFT_MENU_CLICK_ID, true},
      {QUEST_CONTROLLER_PROFILE_ID, RIGHT_MENU_CLICK_ID, false},
      {QUEST_CONTROLLER_PROFILE_ID, LEFT_TRIGGER_CLICK_ID, false},
      {QUEST_CONTROLLER_PROFILE_ID, RIGHT_SQUEEZE_CLICK_ID, false},
      {PICO4_CONTROLLER_PROFILE_ID, LEFT_MENU_CLICK_ID, true},
      {PICO4_CONTROLLER_PROFILE_ID, RIGHT_MENU_CLICK_ID, false},
      {PICO4S_CONTROLLER_PROFILE_ID, RIGHT_MENU_CLICK_ID, false},
      {PICO_NEO3_CONTROLLER_PROFILE_ID, RIGHT_MENU_CLICK_ID, true},
      {FOCUS3_CONTROLLER_PROFILE_ID, RIGHT_A_CLICK_ID, true},
      {FOCUS3_CONTROLLER_PROFILE_ID, LEFT_Y_CLICK_ID, true},
      {FOCUS3_CONTROLLER_PROFILE_ID, RIGHT_B_TOUCH_ID, false},
      {FOCUS3_CONTROLLER_PROFILE_ID, LEFT_X_TOUCH_ID, false},
      {INDEX_CONTROLLER_PROFILE_ID, LEFT_TRACKPAD_FORCE_ID, true},
      {YVR_CONTROLLER_PROFILE_ID, RIGHT_SQUEEZE_VALUE_ID, false},
  };
  for (const auto& m : members) {
    const auto& profile = profiles.at(m.profile);
    // The message prints both paths so a failure names the profile and the button.
    EXPECT_EQ(profile.button_set.contains(m.button), m.present)
        << profile.path << " " << BUTTON_INFO->at(m.button).path;
  }
}

}  // namespace
