/*
 * Tests HandGestureManager, which reads a hand skeleton's joint poses with the interaction
 * settings and returns eight gestures per hand (four thumb pinches, grip and thumb curls, two
 * joystick axes), each with active, clicked and touching flags and a hover value. Activation,
 * deactivation and repeat delays are timed by a clock passed in at construction and kept
 * separately per hand, so successive calls within a test depend on each other. The pure helpers
 * for surface distances, hover values, joystick values and the buttons each gesture binds to are
 * tested directly. The last tests feed gesture lists through trigger_hand_gesture_actions into an
 * automatic ButtonMappingManager built from hand_gesture_button_set for a Quest 2 Touch
 * controller. Skeletons are synthetic, in metres: joint 0 is the palm at the origin, joint 5 the
 * thumb tip, and each finger has five joints starting at 6.
 */
#include "orvo/tracking/hand_gestures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "orvo/common/inputs.hpp"
#include "printers.hpp"

namespace {

using namespace orvo_tracking;
using orvo::Pose;
using orvo::Vec3;
using Config = orvo_session::settings::HandTrackingInteractionConfig;
using G = HandGestureId;

// Distances in centimetres, as the settings hold them.
Config config() {
  Config c{};
  c.only_touch = false;
  c.pinch_touch_distance = 0.5f;    // clicks below 0.5 cm + 1.4 cm of tip radii
  c.pinch_trigger_distance = 1.5f;  // touches below 1.5 cm + 1.4 cm
  c.curl_touch_distance = 2.0f;
  c.curl_trigger_distance = 5.0f;
  c.joystick_deadzone = 10.0f;  // percent
  c.joystick_offset_horizontal = 0.0f;
  c.joystick_offset_vertical = 0.0f;
  c.joystick_range = 2.0f;
  // Delays are in milliseconds, as the pinch timing steps show.
  c.activation_delay = 100;
  c.deactivation_delay = 100;
  c.repeat_delay = 100;
  return c;
}

// The orientation is left default; only positions matter to these tests.
void put(HandSkeleton& s, std::size_t joint, Vec3 position) {
  s[joint] = Pose{{}, position};
}

// An open hand: fingers straight up from the palm at the origin, the thumb far out to the side.
HandSkeleton open_hand() {
  // The index finger takes joints 6..10, the middle 11..15, the ring 16..20 and the little finger
  // 21..25, the last of each being the tip. The joints rise 3 cm apart, from y = 0.03 to 0.15, and
  // the thumb tip sits 10 cm from the palm.
  HandSkeleton s;
  put(s, 0, {0, 0, 0});
  put(s, 5, {-0.1f, 0, 0});
  const float finger_x[] = {0.0f, 0.02f, 0.04f, 0.06f};
  for (int finger = 0; finger < 4; ++finger) {
    const std::size_t first = 6 + 5 * static_cast<std::size_t>(finger);
    for (std::size_t j = 0; j < 5; ++j)
      put(s, first + j, {finger_x[finger], 0.03f + 0.03f * static_cast<float>(j), 0});
  }
  return s;
}

// The three outer fingertips on their knuckles (the middle of metacarpal and proximal joints).
HandSkeleton fist() {
  // Only the middle, ring and little fingers are curled, so the index tip stays free for the pinch
  // and joystick tests.
  HandSkeleton s = open_hand();
  for (std::size_t first : {11u, 16u, 21u})
    s[first + 4].position = orvo::lerp_pose(s[first], s[first + 1], 0.5f).position;
  return s;
}

// Indexes by the gesture id, which relies on the list being in id order; EightGesturesInOrder
// checks that order.
HandGesture gesture(const std::vector<HandGesture>& all, G id) {
  return all.at(static_cast<std::size_t>(id));
}

class HandGesturesTest : public ::testing::Test {
 protected:
  // The clock returns the current value of now on each call, so a test advances time by changing
  // the field.
  std::uint64_t now = 1'000'000;
  HandGestureManager manager{[this] { return now; }};
};

TEST_F(HandGesturesTest, EightGesturesInOrder) {
  const auto all = manager.get_active_gestures(open_hand(), config(), orvo::HAND_LEFT_ID);
  const std::vector<G> order = {G::ThumbIndexPinch,  G::ThumbMiddlePinch, G::ThumbRingPinch,
                                G::ThumbLittlePinch, G::GripCurl,         G::ThumbCurl,
                                G::JoystickX,        G::JoystickY};
  ASSERT_EQ(all.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(all[i].id, order[i]);
  // An open hand presses nothing; the thumb curl is "active" and "touching" at any curl.
  for (const auto& g : all) {
    EXPECT_FALSE(g.clicked) << static_cast<int>(g.id);
    EXPECT_EQ(g.hover_value, 0.0f) << static_cast<int>(g.id);
    // In the open hand the thumb is about 10 cm from the palm, yet the thumb curl still counts as
    // active.
    EXPECT_EQ(g.active, g.id == G::ThumbCurl) << static_cast<int>(g.id);
  }
}

TEST_F(HandGesturesTest, PinchActivatesAfterItsDelaysAndRepeatsOnlyAfterTheRepeatDelay) {
  struct Step {
    std::uint64_t at;  // ms after the start
    float gap;         // metres between thumb tip and index tip centres
    bool active, clicked;
  };
  // Radii 1.4 cm: clicks below 1.9 cm, in range below 2.9 cm.
  const std::vector<Step> steps = {
      {0, 0.01f, false, true},     // closed: entering from here
      {50, 0.01f, false, true},    // not more than 100 ms yet
      {100, 0.01f, false, true},   // exactly 100 ms is not more
      {101, 0.01f, true, true},    // active
      {150, 0.04f, true, false},   // opened beyond the trigger distance: exiting from here
      {200, 0.04f, true, false},   // the click follows the gap at once, the gesture keeps on
      {251, 0.04f, false, false},  // more than 100 ms out of range: deactivated
      {260, 0.01f, false, true},   // within the repeat delay: not even entering
      {352, 0.01f, false, true},   // repeat delay over: entering from here
      {400, 0.01f, false, true},  {453, 0.01f, true, true},
      {460, 0.024f, true, false},  // between click and trigger distance: still in range
  };
  // Trace with 100 ms delays, where every delay needs more than 100 ms: the gesture exits from 150
  // and is off at 251; entering may start again at 352 = 251 + 101, and it is active at 453 = 352
  // + 101.
  const std::uint64_t start = now;
  for (const auto& step : steps) {
    now = start + step.at;
    HandSkeleton s = open_hand();
    // The thumb tip is moved to gap metres from the index tip (joint 10) along x.
    s[5].position = s[10].position + Vec3{step.gap, 0, 0};
    const auto& pinch =
        gesture(manager.get_active_gestures(s, config(), orvo::HAND_RIGHT_ID), G::ThumbIndexPinch);
    EXPECT_EQ(pinch.active, step.active) << "at " << step.at;
    EXPECT_EQ(pinch.clicked, step.clicked) << "at " << step.at;
  }
}

TEST_F(HandGesturesTest, HandsAndPinchesKeepTheirOwnTiming) {
  HandSkeleton s = open_hand();
  s[5].position = s[10].position + Vec3{0.01f, 0, 0};
  // Starts the left hand's entering at the initial time.
  manager.get_active_gestures(s, config(), orvo::HAND_LEFT_ID);
  now += 101;
  EXPECT_TRUE(
      gesture(manager.get_active_gestures(s, config(), orvo::HAND_LEFT_ID), G::ThumbIndexPinch).active);
  EXPECT_FALSE(
      gesture(manager.get_active_gestures(s, config(), orvo::HAND_RIGHT_ID), G::ThumbIndexPinch).active)
      << "the right hand starts entering only now";
  // Any id other than the left hand's is the right hand.
  now += 101;
  // The id of the head takes the right hand's state, which began entering at the previous call 101
  // ms earlier.
  EXPECT_TRUE(gesture(manager.get_active_gestures(s, config(), orvo::HEAD_ID), G::ThumbIndexPinch).active);
}

TEST_F(HandGesturesTest, PinchBetweenClickAndTriggerDistanceTouchesWithAPartialValue) {
  HandSkeleton s = open_hand();
  s[5].position = s[15].position + Vec3{0, 0, 0.024f};  // thumb to the middle fingertip
  const auto& pinch =
      gesture(manager.get_active_gestures(s, config(), orvo::HAND_LEFT_ID), G::ThumbMiddlePinch);
  EXPECT_TRUE(pinch.touching);
  EXPECT_FALSE(pinch.clicked);
  // 1 - (2.4 - 0.5 - 1.4) / (1.5 + 1.4)
  EXPECT_NEAR(pinch.hover_value, 1.0f - 0.5f / 2.9f, 1e-5f);
  // At a 1 cm gap the formula gives 1 + 0.9 / 2.9, which is clamped to 1.
  s[5].position = s[15].position + Vec3{0, 0, 0.01f};
  EXPECT_EQ(
      gesture(manager.get_active_gestures(s, config(), orvo::HAND_LEFT_ID), G::ThumbMiddlePinch).hover_value,
      1.0f);
}

TEST_F(HandGesturesTest, GripClicksOnlyForAFullFist) {
  const auto full = gesture(manager.get_active_gestures(fist(), config(), orvo::HAND_LEFT_ID), G::GripCurl);
  EXPECT_EQ(full, (HandGesture{G::GripCurl, true, true, true, 1.0f}));

  HandSkeleton loose = fist();
  // With only one fingertip lifted, the grip hovers above 0.5 but does not click, so clicking
  // needs all three fingers curled.
  loose[25].position = loose[25].position + Vec3{0, 0.04f, 0};  // the little finger 4 cm off its knuckle
  const auto partial = gesture(manager.get_active_gestures(loose, config(), orvo::HAND_LEFT_ID), G::GripCurl);
  EXPECT_TRUE(partial.active);
  EXPECT_FALSE(partial.clicked);
  EXPECT_GT(partial.hover_value, 0.5f);
  EXPECT_LT(partial.hover_value, 1.0f);
}

TEST_F(HandGesturesTest, ThumbCurlClicksFromHalfWay) {
  // Curl = 1 - (d - 2 cm - 1.25 cm) / (5 cm + 1.25 cm): 0.5 at d = 6.375 cm from the palm.
  struct Case {
    float d;
    bool clicked;
  };
  // With d in metres: 0.063 gives 1 - 3.05 / 6.25 = 0.512 and clicks; 0.065 gives 1 - 3.25 / 6.25
  // = 0.48 and does not; 0.02 clamps to 1.
  for (const Case c : {Case{0.063f, true}, Case{0.065f, false}, Case{0.02f, true}}) {
    HandSkeleton s = open_hand();
    // The thumb tip is set d from the palm along z.
    s[5].position = {0, 0, c.d};
    const auto& curl = gesture(manager.get_active_gestures(s, config(), orvo::HAND_LEFT_ID), G::ThumbCurl);
    EXPECT_EQ(curl.clicked, c.clicked) << c.d;
    EXPECT_TRUE(curl.active);
    EXPECT_NEAR(curl.hover_value, std::clamp(1.0f - (c.d - 0.0325f) / 0.0625f, 0.0f, 1.0f), 1e-5f);
  }
}

// A fist with the index fingertip on its knuckle, the thumb at `offset` from the middle of the
// index finger's intermediate and distal joints.
HandSkeleton joystick_hand(Vec3 offset) {
  HandSkeleton s = fist();
  s[10].position = orvo::lerp_pose(s[6], s[7], 0.5f).position;
  s[5].position = orvo::lerp_pose(s[8], s[9], 0.5f).position + offset;
  return s;
}

// A 1 cm offset over the 2 cm range reads 0.5 and 0.5 cm reads 0.25, so values outside the dead
// zone are not rescaled. 5 cm clamps to 1 and -1 cm gives -0.5. The disengaged offsets are 6.4 cm
// away (over 3 ranges, 6 cm) or 4.5 cm to the side (over 2 ranges, 4 cm).
TEST_F(HandGesturesTest, JoystickAxesMirroredOnTheRightDeadZoneAndRange) {
  struct Case {
    const char* name;
    Vec3 offset;
    std::uint64_t hand;
    bool engaged;
    float x, y;
  };
  const std::uint64_t L = orvo::HAND_LEFT_ID, R = orvo::HAND_RIGHT_ID;
  // Range 2 cm; dead zone 10 %. The horizontal axis is the finger's y axis, the vertical its z axis.
  const std::vector<Case> cases = {
      {"left", {0, 0.01f, 0.005f}, L, true, 0.5f, 0.25f},
      {"right: horizontal mirrored", {0, 0.01f, 0.005f}, R, true, -0.5f, 0.25f},
      {"inside the dead zone", {0, 0.001f, -0.0015f}, L, true, 0.0f, 0.0f},
      {"full deflection is clamped", {0, 0.05f, -0.01f}, L, true, 1.0f, -0.5f},
      {"thumb more than 3 ranges away", {0, 0.05f, 0.04f}, L, false, 0, 0},
      {"thumb more than 2 ranges to the side", {0.045f, 0, 0}, L, false, 0, 0},
      {"on the right the side is mirrored", {0.045f, 0, 0}, R, true, 0, 0},
  };
  for (const auto& c : cases) {
    const auto all = manager.get_active_gestures(joystick_hand(c.offset), config(), c.hand);
    const auto& x = gesture(all, G::JoystickX);
    const auto& y = gesture(all, G::JoystickY);
    EXPECT_EQ(x.active, c.engaged) << c.name;
    EXPECT_EQ(x.touching, c.engaged) << c.name;
    EXPECT_FALSE(x.clicked) << c.name;
    EXPECT_EQ(y.active, c.engaged) << c.name;
    EXPECT_NEAR(x.hover_value, c.x, 1e-5f) << c.name;
    EXPECT_NEAR(y.hover_value, c.y, 1e-5f) << c.name;
  }
}

TEST_F(HandGesturesTest, JoystickNeedsACurledIndexAndAGrip) {
  HandSkeleton straight_index = joystick_hand({0, 0.01f, 0});
  // The index tip is straightened to 15 cm above the palm.
  straight_index[10].position = {0, 0.15f, 0};
  EXPECT_FALSE(
      gesture(manager.get_active_gestures(straight_index, config(), orvo::HAND_LEFT_ID), G::JoystickX)
          .active);

  HandSkeleton open = joystick_hand({0, 0.01f, 0});
  // Lifting the three outer fingertips by 10 cm opens the grip.
  for (std::size_t tip : {15u, 20u, 25u}) open[tip].position = open[tip].position + Vec3{0, 0.1f, 0};
  EXPECT_FALSE(gesture(manager.get_active_gestures(open, config(), orvo::HAND_LEFT_ID), G::JoystickX).active);
}

TEST(JoystickValues, OffsetsRangeAndNonNumbers) {
  const Pose center{{}, {0, 0, 0}};
  const Pose thumb{{}, {0, 0.01f, 0}};
  // The offsets are added to the projection before dividing by the range: x = (0.01 + 0.005) /
  // 0.02 = 0.75 and y = (0 - 0.01) / 0.02 = -0.5.
  auto [x, y] = get_joystick_values(center, thumb, {0, 2, 0}, {0, 0, 1}, 0.02f, 0.005f, -0.01f);
  EXPECT_NEAR(x, 0.75f, 1e-6f) << "the axis is normalised";
  EXPECT_NEAR(y, -0.5f, 1e-6f);
  std::tie(x, y) = get_joystick_values(center, thumb, {0, 1, 0}, {0, 0, 1}, 0.0f, 0, 0);
  EXPECT_EQ(x, 1.0f) << "a range of 0 gives full deflection";
  EXPECT_EQ(y, 0.0f) << "0 / 0 reads 0";
}

TEST(GestureDistances, SurfacesAndNonNumbers) {
  const Pose a{{}, {0, 0, 0}};
  const Pose b{{}, {0.03f, 0, 0}};
  // The centres are 3 cm apart and the two radii are 1 cm each, so the surfaces are 1 cm apart: a
  // limit of 1.01 cm passes and 0.99 cm fails.
  EXPECT_TRUE(test_gesture_dist(a, b, 0.01f, 0.01f, 0.0101f));
  EXPECT_FALSE(test_gesture_dist(a, b, 0.01f, 0.01f, 0.0099f));
  const Pose nan{{}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
  EXPECT_FALSE(test_gesture_dist(a, nan, 0.01f, 0.01f, 1.0f));
  // (0.03 - 0.01 - 0.01) / (0.02 + 0.01) = 0.01 / 0.03: the distance past the touch limit and the
  // radii, over the trigger limit plus the radii.
  EXPECT_NEAR(get_gesture_hover(a, b, 0.005f, 0.005f, 0.01f, 0.02f), 1.0f - 0.01f / 0.03f, 1e-6f);
}

TEST(GestureBindings, ButtonsOfEachGestureByHand) {
  using namespace orvo;
  struct Row {
    G gesture;
    std::optional<std::uint64_t> click_l, click_r, touch_l, touch_r, value_l, value_r;
  };
  const auto none = std::nullopt;
  // A none means the gesture binds to no button of that kind on that hand; for example, the right
  // little pinch presses nothing.
  const std::vector<Row> table = {
      {G::ThumbIndexPinch, LEFT_TRIGGER_CLICK_ID, RIGHT_TRIGGER_CLICK_ID, LEFT_TRIGGER_TOUCH_ID,
       RIGHT_TRIGGER_TOUCH_ID, LEFT_TRIGGER_VALUE_ID, RIGHT_TRIGGER_VALUE_ID},
      {G::ThumbMiddlePinch, LEFT_Y_CLICK_ID, RIGHT_B_CLICK_ID, LEFT_Y_TOUCH_ID, RIGHT_B_TOUCH_ID, none, none},
      {G::ThumbRingPinch, LEFT_X_CLICK_ID, RIGHT_A_CLICK_ID, LEFT_X_TOUCH_ID, RIGHT_A_TOUCH_ID, none, none},
      {G::ThumbLittlePinch, LEFT_MENU_CLICK_ID, none, none, none, none, none},
      {G::ThumbCurl, LEFT_THUMBSTICK_CLICK_ID, RIGHT_THUMBSTICK_CLICK_ID, none, none, none, none},
      {G::GripCurl, LEFT_SQUEEZE_CLICK_ID, RIGHT_SQUEEZE_CLICK_ID, none, none, LEFT_SQUEEZE_VALUE_ID,
       RIGHT_SQUEEZE_VALUE_ID},
      {G::JoystickX, none, none, LEFT_THUMBSTICK_TOUCH_ID, RIGHT_THUMBSTICK_TOUCH_ID, LEFT_THUMBSTICK_X_ID,
       RIGHT_THUMBSTICK_X_ID},
      {G::JoystickY, none, none, LEFT_THUMBSTICK_TOUCH_ID, RIGHT_THUMBSTICK_TOUCH_ID, LEFT_THUMBSTICK_Y_ID,
       RIGHT_THUMBSTICK_Y_ID},
  };
  for (const auto& row : table) {
    const int g = static_cast<int>(row.gesture);
    EXPECT_EQ(get_click_bind_for_gesture(HAND_LEFT_ID, row.gesture), row.click_l) << g;
    EXPECT_EQ(get_click_bind_for_gesture(HAND_RIGHT_ID, row.gesture), row.click_r) << g;
    EXPECT_EQ(get_touch_bind_for_gesture(HAND_LEFT_ID, row.gesture), row.touch_l) << g;
    EXPECT_EQ(get_touch_bind_for_gesture(HAND_RIGHT_ID, row.gesture), row.touch_r) << g;
    EXPECT_EQ(get_hover_bind_for_gesture(HAND_LEFT_ID, row.gesture), row.value_l) << g;
    EXPECT_EQ(get_hover_bind_for_gesture(HAND_RIGHT_ID, row.gesture), row.value_r) << g;
    // Any id other than the left hand's takes the right column.
    EXPECT_EQ(get_click_bind_for_gesture(HEAD_ID, row.gesture), row.click_r) << g;
  }
}

// ---- Gesture buttons through the gesture mapping --------------------------------------------------

using orvo_packets::ButtonEntry;
using orvo_packets::ButtonValue;
using Mode = orvo_session::settings::ControllersEmulationMode;

ButtonEntry binary(std::uint64_t id, bool value) {
  return {.path_id = id, .value = {ButtonValue::Binary{value}}};
}
ButtonEntry scalar(std::uint64_t id, float value) {
  return {.path_id = id, .value = {ButtonValue::Scalar{value}}};
}

// Same thresholds as the automatic button-mapping tests, mapping from the gesture button set onto
// a Quest 2 Touch controller.
ButtonMappingManager gesture_mapping() {
  orvo_session::settings::AutomaticButtonMappingConfig config{};
  config.click_threshold = {0.5f, 0.1f};
  config.touch_threshold = {0.1f, 0.05f};
  config.force_threshold = 0.8f;
  return ButtonMappingManager::new_automatic(hand_gesture_button_set(), Mode{Mode::Quest2Touch{}}, config);
}

// Every gesture of a hand, with only `active_ones` active, clicked and touching at `value`.
std::vector<HandGesture> gestures(std::initializer_list<G> active_ones, float value = 1.0f) {
  std::vector<HandGesture> list;
  for (int i = 0; i <= static_cast<int>(G::JoystickY); ++i) {
    const auto id = static_cast<G>(i);
    const bool on = std::find(active_ones.begin(), active_ones.end(), id) != active_ones.end();
    list.push_back({id, on, on, on, on ? value : 0.0f});
  }
  return list;
}

TEST(GestureButtons, ClicksAndTouchesOnChangeValuesOnEverySample) {
  using namespace orvo;
  auto mapper = gesture_mapping();
  // The trigger click of a pinch is no button of the gesture set: it is not mapped.
  EXPECT_EQ(trigger_hand_gesture_actions(mapper, HAND_LEFT_ID, gestures({G::ThumbIndexPinch}, 0.75f), false),
            (std::vector{binary(LEFT_TRIGGER_TOUCH_ID, true), scalar(LEFT_TRIGGER_VALUE_ID, 0.75f),
                         scalar(LEFT_SQUEEZE_VALUE_ID, 0.0f), scalar(LEFT_THUMBSTICK_X_ID, 0.0f),
                         scalar(LEFT_THUMBSTICK_Y_ID, 0.0f)}));
  // The same sample again: the touch is unchanged and dropped, and the scalars repeat.
  EXPECT_EQ(trigger_hand_gesture_actions(mapper, HAND_LEFT_ID, gestures({G::ThumbIndexPinch}, 0.75f), false),
            (std::vector{scalar(LEFT_TRIGGER_VALUE_ID, 0.75f), scalar(LEFT_SQUEEZE_VALUE_ID, 0.0f),
                         scalar(LEFT_THUMBSTICK_X_ID, 0.0f), scalar(LEFT_THUMBSTICK_Y_ID, 0.0f)}));
  // Released: the touch ends and an inactive gesture's value reads 0 whatever its hover.
  auto released = gestures({});
  released[0].hover_value = 0.4f;
  EXPECT_EQ(trigger_hand_gesture_actions(mapper, HAND_LEFT_ID, released, false),
            (std::vector{binary(LEFT_TRIGGER_TOUCH_ID, false), scalar(LEFT_TRIGGER_VALUE_ID, 0.0f),
                         scalar(LEFT_SQUEEZE_VALUE_ID, 0.0f), scalar(LEFT_THUMBSTICK_X_ID, 0.0f),
                         scalar(LEFT_THUMBSTICK_Y_ID, 0.0f)}));
}

TEST(GestureButtons, RightHandPressesAAndBAndItsLittlePinchNothing) {
  using namespace orvo;
  auto mapper = gesture_mapping();
  const auto entries = trigger_hand_gesture_actions(
      mapper, HAND_RIGHT_ID,
      gestures({G::ThumbMiddlePinch, G::ThumbRingPinch, G::ThumbLittlePinch, G::ThumbCurl}), false);
  // The middle pinch presses B and the ring pinch A, each click before its touch, and the thumb
  // curl presses the thumbstick click. The trigger value reads 0 because the index pinch is off.
  EXPECT_EQ(entries, (std::vector{scalar(RIGHT_TRIGGER_VALUE_ID, 0.0f), binary(RIGHT_B_CLICK_ID, true),
                                  binary(RIGHT_B_TOUCH_ID, true), binary(RIGHT_A_CLICK_ID, true),
                                  binary(RIGHT_A_TOUCH_ID, true), scalar(RIGHT_SQUEEZE_VALUE_ID, 0.0f),
                                  binary(RIGHT_THUMBSTICK_CLICK_ID, true),
                                  scalar(RIGHT_THUMBSTICK_X_ID, 0.0f), scalar(RIGHT_THUMBSTICK_Y_ID, 0.0f)}));
}

TEST(GestureButtons, OnlyTouchGivesTheTouchesAlone) {
  using namespace orvo;
  auto mapper = gesture_mapping();
  const auto all = gestures({G::ThumbIndexPinch, G::ThumbMiddlePinch, G::ThumbRingPinch, G::ThumbLittlePinch,
                             G::GripCurl, G::ThumbCurl, G::JoystickX, G::JoystickY});
  // With only_touch set, values and clicks are left out. The joystick axes share one thumbstick
  // touch, which appears only once.
  EXPECT_EQ(trigger_hand_gesture_actions(mapper, HAND_LEFT_ID, all, true),
            (std::vector{binary(LEFT_TRIGGER_TOUCH_ID, true), binary(LEFT_Y_TOUCH_ID, true),
                         binary(LEFT_X_TOUCH_ID, true), binary(LEFT_THUMBSTICK_TOUCH_ID, true)}));
}

TEST(GestureButtons, TheGestureSetHoldsTheButtonsGesturesPressOnTheTouchController) {
  const auto& set = hand_gesture_button_set();
  // All 23 buttons of the gesture set must exist on the Touch controller profile, so automatic
  // mapping onto it can keep their ids.
  EXPECT_EQ(set.size(), 23u);
  const auto& quest = orvo::CONTROLLER_PROFILE_INFO->at(orvo::QUEST_CONTROLLER_PROFILE_ID).button_set;
  for (const std::uint64_t id : set) EXPECT_TRUE(quest.contains(id)) << orvo::BUTTON_INFO->at(id).path;
}

}  // namespace
