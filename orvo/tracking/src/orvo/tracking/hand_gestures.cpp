/*
 * Turns one hand skeleton per sample into eight controller-like gestures, and those gestures into
 * button entries. get_active_gestures measures distances between joint positions, padded by joint
 * radii: thumb to fingertip for pinches, fingertip to knuckle (or palm) for curls, and the thumb's
 * offset from the middle of the index finger for the joystick. Pinch activation goes through
 * is_gesture_active, whose GestureAction records in HandGestureManager carry timing state between
 * calls, kept per hand and per gesture, so it is meant to be called once per sample in time order.
 * trigger_hand_gesture_actions then looks up each gesture's click, touch and value button for the
 * hand and passes the values through a ButtonMappingManager.
 */
#include "orvo/tracking/hand_gestures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvo/common/inputs.hpp"

namespace orvo_tracking {

namespace {

using orvo::Pose;
using orvo::Vec3;

// Joint radii (metres), added to every threshold so that distances are measured between surfaces.
constexpr float kThumbTipRadius = 0.0075f;
constexpr float kIndexTipRadius = 0.0065f;
constexpr float kMiddleTipRadius = 0.0065f;
constexpr float kRingTipRadius = 0.006f;
constexpr float kLittleTipRadius = 0.005f;
constexpr float kPalmRadius = 0.005f;
constexpr float kKnuckleRadius = 0.005f;

// Joints of the hand skeleton (the OpenXR hand-joint order).
constexpr std::size_t kPalm = 0;
// Indices into HandSkeleton; since kLittleTip is 25, the skeleton must hold at least 26 joints.
constexpr std::size_t kThumbTip = 5;
constexpr std::size_t kIndexMetacarpal = 6;
constexpr std::size_t kIndexProximal = 7;
constexpr std::size_t kIndexIntermediate = 8;
constexpr std::size_t kIndexDistal = 9;
constexpr std::size_t kIndexTip = 10;
constexpr std::size_t kMiddleMetacarpal = 11;
constexpr std::size_t kMiddleProximal = 12;
constexpr std::size_t kMiddleTip = 15;
constexpr std::size_t kRingMetacarpal = 16;
constexpr std::size_t kRingProximal = 17;
constexpr std::size_t kRingTip = 20;
constexpr std::size_t kLittleMetacarpal = 21;
constexpr std::size_t kLittleProximal = 22;
constexpr std::size_t kLittleTip = 25;

// Settings lengths are centimetres and the dead zone a percentage.
constexpr float kFromSettings = 0.01f;

// Milliseconds from `since` to `now`, or 0 when `since` is later, so a clock that steps back
// cannot wrap into a huge elapsed time that passes every delay at once. E.g. now 100 and since 150
// give 0, not 2^64 - 50.
std::uint64_t saturating_elapsed(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

// std::clamp returns a NaN unchanged because both of its comparisons are false, so NaN is mapped
// to 0 first; plus or minus infinity clamps to plus or minus 1.
float clamp_unit(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

// A time before the epoch is reported as 0 rather than cast to a huge unsigned value.
std::uint64_t system_wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The comparison is strict, so a distance exactly at the threshold is out of range. E.g. thumb
// 0.0075 plus index 0.0065 plus dist 0.01 gives a threshold of 0.024 m.
bool test_gesture_dist(const Pose& a, const Pose& b, float r1, float r2, float dist) {
  return orvo::distance(a.position, b.position) < dist + r1 + r2;
}

// Hover is 1 up to d = near + r1 + r2 and falls linearly to 0 at d = near + far + 2(r1 + r2). E.g.
// r1 + r2 = 0.01, near 0.01 and far 0.02 give 1 at 0.02 m, 0.5 at 0.035 m, and 0 from 0.05 m.
float get_gesture_hover(const Pose& a, const Pose& b, float r1, float r2, float near, float far) {
  const float d = orvo::distance(a.position, b.position);
  return std::clamp(1.0f - (d - near - r1 - r2) / (far + r1 + r2), 0.0f, 1.0f);
}

std::pair<float, float> get_joystick_values(const Pose& center, const Pose& thumb, const Vec3& axis_h,
                                            const Vec3& axis_v, float range, float offset_h, float offset_v) {
  const Vec3 v = thumb.position - center.position;
  // Dividing the projection by the axis length lets axes of any length work. A zero-length axis
  // gives NaN, which clamp_unit turns into 0; a zero range gives infinity (clamped to plus or
  // minus 1) or NaN. E.g. projection 0.01, offset 0.005 and range 0.03 give 0.5.
  const float x = (orvo::dot(v, axis_h) / orvo::length(axis_h) + offset_h) / range;
  const float y = (orvo::dot(v, axis_v) / orvo::length(axis_v) + offset_v) / range;
  return {clamp_unit(x), clamp_unit(y)};
}

bool HandGestureManager::is_gesture_active(HandGestureId id, const Pose& a, const Pose& b, float r1, float r2,
                                           float dist, std::uint32_t repeat_delay,
                                           std::uint32_t activation_delay, std::uint32_t deactivation_delay,
                                           std::uint64_t hand_id) {
  // The clock is read once per call, so every delay below is measured against the same instant.
  const std::uint64_t now = clock_();
  const bool in_range = test_gesture_dist(a, b, r1, r2, dist);
  // operator[] creates a default GestureAction (inactive, all times 0) the first time a gesture is
  // seen for a hand. Any hand_id other than HAND_LEFT_ID uses the right-hand records.
  GestureAction& action = (hand_id == orvo::HAND_LEFT_ID ? left_actions_ : right_actions_)[id];

  // Leaving range cancels a pending activation, and re-entering cancels a pending deactivation. A
  // flicker across the threshold therefore restarts the corresponding timer.
  if (in_range)
    action.exiting = false;
  else
    action.entering = false;

  if (in_range && !action.active) {
    // last_deactivated starts at 0, so with the epoch clock the repeat delay holds back only a
    // reactivation after a real deactivation.
    if (saturating_elapsed(now, action.last_deactivated) > repeat_delay) {
      // Activation needs two in-range calls: the first starts the timer, and a later one more than
      // activation_delay after it turns the gesture on. E.g. with delay 100, in range at 1000
      // starts the timer, 1050 waits, and 1120 activates.
      if (action.entering && saturating_elapsed(now, action.entering_since) > activation_delay) {
        action.active = true;
        action.entering = false;
      } else if (!action.entering) {
        action.entering = true;
        action.entering_since = now;
      }
    }
  }
  // Deactivation mirrors activation: the first out-of-range call starts exiting, and a later one
  // more than deactivation_delay after it ends the gesture. It also stamps last_deactivated for
  // the repeat delay.
  if (!in_range && action.active) {
    if (action.exiting && saturating_elapsed(now, action.exiting_since) > deactivation_delay) {
      action.active = false;
      action.exiting = false;
      action.last_deactivated = now;
    } else if (!action.exiting) {
      action.exiting = true;
      action.exiting_since = now;
    }
  }
  return action.active;
}

std::vector<HandGesture> HandGestureManager::get_active_gestures(
    const HandSkeleton& skeleton, const orvo_session::settings::HandTrackingInteractionConfig& config,
    std::uint64_t hand_id) {
  // Settings are in centimetres, so 1.5 becomes 0.015 m; the dead-zone percentage becomes a
  // fraction of the joystick's unit range, so 10 becomes 0.1.
  const float pinch_touch = config.pinch_touch_distance * kFromSettings;
  const float pinch_trigger = config.pinch_trigger_distance * kFromSettings;
  const float curl_touch = config.curl_touch_distance * kFromSettings;
  const float curl_trigger = config.curl_trigger_distance * kFromSettings;
  const float deadzone = config.joystick_deadzone * kFromSettings;
  const float offset_h = config.joystick_offset_horizontal * kFromSettings;
  const float offset_v = config.joystick_offset_vertical * kFromSettings;
  const float range = config.joystick_range * kFromSettings;

  const Pose& thumb_tip = skeleton[kThumbTip];
  std::vector<HandGesture> gestures;
  // Eight gestures in all, pushed in HandGestureId order: four pinches, grip, thumb curl, then
  // joystick X and Y.
  gestures.reserve(8);

  struct Pinch {
    HandGestureId id;
    std::size_t tip;
    float radius;
  };
  // Each pinch uses the trigger distance with the timing of is_gesture_active for active, and the
  // same distance without delays for touching. The touch distance decides clicked. Hover runs from
  // 1 within the touch distance down to 0 beyond the trigger distance.
  for (const Pinch& pinch : {Pinch{HandGestureId::ThumbIndexPinch, kIndexTip, kIndexTipRadius},
                             Pinch{HandGestureId::ThumbMiddlePinch, kMiddleTip, kMiddleTipRadius},
                             Pinch{HandGestureId::ThumbRingPinch, kRingTip, kRingTipRadius},
                             Pinch{HandGestureId::ThumbLittlePinch, kLittleTip, kLittleTipRadius}}) {
    const Pose& tip = skeleton[pinch.tip];
    gestures.push_back(HandGesture{
        .id = pinch.id,
        .active = is_gesture_active(pinch.id, thumb_tip, tip, kThumbTipRadius, pinch.radius, pinch_trigger,
                                    config.repeat_delay, config.activation_delay, config.deactivation_delay,
                                    hand_id),
        .clicked = test_gesture_dist(thumb_tip, tip, kThumbTipRadius, pinch.radius, pinch_touch),
        .touching = test_gesture_dist(thumb_tip, tip, kThumbTipRadius, pinch.radius, pinch_trigger),
        .hover_value =
            get_gesture_hover(thumb_tip, tip, kThumbTipRadius, pinch.radius, pinch_touch, pinch_trigger),
    });
  }

  // A curl is the hover curve between a fingertip and its knuckle, or the palm for the thumb: 1
  // when the tip is within the touch distance of it, falling to 0 as it moves away.
  const auto curl = [&](const Pose& knuckle, float knuckle_radius, std::size_t tip, float tip_radius) {
    return get_gesture_hover(knuckle, skeleton[tip], knuckle_radius, tip_radius, curl_touch, curl_trigger);
  };
  // A knuckle is taken as the pose halfway between the metacarpal and proximal joints.
  const auto knuckle = [&](std::size_t metacarpal, std::size_t proximal) {
    return orvo::lerp_pose(skeleton[metacarpal], skeleton[proximal], 0.5f);
  };
  const float thumb_curl = curl(skeleton[kPalm], kPalmRadius, kThumbTip, kThumbTipRadius);
  const float index_curl =
      curl(knuckle(kIndexMetacarpal, kIndexProximal), kKnuckleRadius, kIndexTip, kIndexTipRadius);
  const float middle_curl =
      curl(knuckle(kMiddleMetacarpal, kMiddleProximal), kKnuckleRadius, kMiddleTip, kMiddleTipRadius);
  const float ring_curl =
      curl(knuckle(kRingMetacarpal, kRingProximal), kKnuckleRadius, kRingTip, kRingTipRadius);
  const float little_curl =
      curl(knuckle(kLittleMetacarpal, kLittleProximal), kKnuckleRadius, kLittleTip, kLittleTipRadius);

  // Grip averages the three outer fingers. E.g. curls of 1, 1 and 0.7 give 0.9: active and
  // touching, but not clicked, which needs exactly 1, that is all three fully curled.
  const float grip = (middle_curl + ring_curl + little_curl) / 3.0f;
  gestures.push_back(HandGesture{.id = HandGestureId::GripCurl,
                                 .active = grip > 0.0f,
                                 .clicked = grip == 1.0f,
                                 .touching = grip > 0.0f,
                                 .hover_value = grip});

  // The sign is +1 on the left hand and -1 on any other; it flips the local sideways axes and the
  // horizontal offset between hands.
  const float side_sign = hand_id == orvo::HAND_LEFT_ID ? 1.0f : -1.0f;
  // The joystick centre is the midpoint of the index finger's intermediate and distal joints.
  const Pose center = orvo::lerp_pose(skeleton[kIndexIntermediate], skeleton[kIndexDistal], 0.5f);
  const Vec3 side = orvo::rotate(center.orientation, Vec3{side_sign, 0.0f, 0.0f});
  const Vec3 thumb_offset = thumb_tip.position - center.position;
  // The joystick engages only when the index curl is at least 0.75, the grip is above 0.5, the
  // thumb is within 3 times range of the centre, and its component along the side axis is at most
  // 2 times range. E.g. a range of 3 cm allows 9 cm and 6 cm.
  const bool engaged = index_curl >= 0.75f && grip > 0.5f && orvo::length(thumb_offset) <= 3.0f * range &&
                       orvo::dot(thumb_offset, side) / orvo::length(side) <= 2.0f * range;

  const Pose& intermediate = skeleton[kIndexIntermediate];
  // The horizontal axis is the intermediate joint's local y, mirrored by side_sign, and the
  // vertical axis is its local z. x and y are computed even when not engaged and are zeroed by
  // axis below.
  const auto [x, y] = get_joystick_values(
      center, thumb_tip, orvo::rotate(intermediate.orientation, Vec3{0.0f, side_sign, 0.0f}),
      orvo::rotate(intermediate.orientation, Vec3{0.0f, 0.0f, 1.0f}), range, side_sign * offset_h, offset_v);

  // The thumb curl clicks from half curled, e.g. at 0.6.
  gestures.push_back(HandGesture{.id = HandGestureId::ThumbCurl,
                                 .active = thumb_curl >= 0.0f,
                                 .clicked = thumb_curl >= 0.5f,
                                 .touching = thumb_curl >= 0.0f,
                                 .hover_value = thumb_curl});
  // Inside the dead zone the value is 0; outside it the value passes unchanged, not rescaled. Dead
  // zone 0.1 turns 0.05 into 0 and leaves 0.3 as 0.3. The axes never click.
  const auto axis = [&](HandGestureId id, float value) {
    return HandGesture{.id = id,
                       .active = engaged,
                       .clicked = false,
                       .touching = engaged,
                       .hover_value = engaged && std::abs(value) >= deadzone ? value : 0.0f};
  };
  gestures.push_back(axis(HandGestureId::JoystickX, x));
  gestures.push_back(axis(HandGestureId::JoystickY, y));
  return gestures;
}

// Any hand_id other than HAND_LEFT_ID maps to right-hand buttons. The right little-finger pinch
// and both joystick axes have no click button, and the return after the switch covers values
// outside the enumerators.
std::optional<std::uint64_t> get_click_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture) {
  const bool left = hand_id == orvo::HAND_LEFT_ID;
  switch (gesture) {
    case HandGestureId::ThumbIndexPinch:
      return left ? orvo::LEFT_TRIGGER_CLICK_ID : orvo::RIGHT_TRIGGER_CLICK_ID;
    case HandGestureId::ThumbMiddlePinch:
      return left ? orvo::LEFT_Y_CLICK_ID : orvo::RIGHT_B_CLICK_ID;
    case HandGestureId::ThumbRingPinch:
      return left ? orvo::LEFT_X_CLICK_ID : orvo::RIGHT_A_CLICK_ID;
    case HandGestureId::ThumbLittlePinch:
      return left ? std::optional(orvo::LEFT_MENU_CLICK_ID) : std::nullopt;
    case HandGestureId::ThumbCurl:
      return left ? orvo::LEFT_THUMBSTICK_CLICK_ID : orvo::RIGHT_THUMBSTICK_CLICK_ID;
    case HandGestureId::GripCurl:
      return left ? orvo::LEFT_SQUEEZE_CLICK_ID : orvo::RIGHT_SQUEEZE_CLICK_ID;
    case HandGestureId::JoystickX:
    case HandGestureId::JoystickY:
      return std::nullopt;
  }
  return std::nullopt;
}

// Both joystick axes report the thumbstick touch, so each sample yields two touch entries for that
// button. The little pinch, thumb curl and grip have no touch button.
std::optional<std::uint64_t> get_touch_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture) {
  const bool left = hand_id == orvo::HAND_LEFT_ID;
  switch (gesture) {
    case HandGestureId::ThumbIndexPinch:
      return left ? orvo::LEFT_TRIGGER_TOUCH_ID : orvo::RIGHT_TRIGGER_TOUCH_ID;
    case HandGestureId::ThumbMiddlePinch:
      return left ? orvo::LEFT_Y_TOUCH_ID : orvo::RIGHT_B_TOUCH_ID;
    case HandGestureId::ThumbRingPinch:
      return left ? orvo::LEFT_X_TOUCH_ID : orvo::RIGHT_A_TOUCH_ID;
    case HandGestureId::JoystickX:
    case HandGestureId::JoystickY:
      return left ? orvo::LEFT_THUMBSTICK_TOUCH_ID : orvo::RIGHT_THUMBSTICK_TOUCH_ID;
    case HandGestureId::ThumbLittlePinch:
    case HandGestureId::ThumbCurl:
    case HandGestureId::GripCurl:
      return std::nullopt;
  }
  return std::nullopt;
}

// Only the index pinch, the grip and the two joystick axes carry a value.
std::optional<std::uint64_t> get_hover_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture) {
  const bool left = hand_id == orvo::HAND_LEFT_ID;
  switch (gesture) {
    case HandGestureId::ThumbIndexPinch:
      return left ? orvo::LEFT_TRIGGER_VALUE_ID : orvo::RIGHT_TRIGGER_VALUE_ID;
    case HandGestureId::GripCurl:
      return left ? orvo::LEFT_SQUEEZE_VALUE_ID : orvo::RIGHT_SQUEEZE_VALUE_ID;
    case HandGestureId::JoystickX:
      return left ? orvo::LEFT_THUMBSTICK_X_ID : orvo::RIGHT_THUMBSTICK_X_ID;
    case HandGestureId::JoystickY:
      return left ? orvo::LEFT_THUMBSTICK_Y_ID : orvo::RIGHT_THUMBSTICK_Y_ID;
    case HandGestureId::ThumbMiddlePinch:
    case HandGestureId::ThumbRingPinch:
    case HandGestureId::ThumbLittlePinch:
    case HandGestureId::ThumbCurl:
      return std::nullopt;
  }
  return std::nullopt;
}

// Built once, on first call, as a function-local static; the tracking loop passes it as the source
// set when it creates the gesture ButtonMappingManager.
const ButtonSet& hand_gesture_button_set() {
  using namespace orvo;
  static const ButtonSet set = {
      LEFT_X_CLICK_ID,        LEFT_X_TOUCH_ID,           LEFT_Y_CLICK_ID,           LEFT_Y_TOUCH_ID,
      LEFT_MENU_CLICK_ID,     LEFT_SQUEEZE_VALUE_ID,     LEFT_TRIGGER_VALUE_ID,     LEFT_TRIGGER_TOUCH_ID,
      LEFT_THUMBSTICK_X_ID,   LEFT_THUMBSTICK_Y_ID,      LEFT_THUMBSTICK_CLICK_ID,  LEFT_THUMBSTICK_TOUCH_ID,
      RIGHT_A_CLICK_ID,       RIGHT_A_TOUCH_ID,          RIGHT_B_CLICK_ID,          RIGHT_B_TOUCH_ID,
      RIGHT_SQUEEZE_VALUE_ID, RIGHT_TRIGGER_VALUE_ID,    RIGHT_TRIGGER_TOUCH_ID,    RIGHT_THUMBSTICK_X_ID,
      RIGHT_THUMBSTICK_Y_ID,  RIGHT_THUMBSTICK_CLICK_ID, RIGHT_THUMBSTICK_TOUCH_ID,
  };
  return set;
}

std::vector<orvo_packets::ButtonEntry> trigger_hand_gesture_actions(ButtonMappingManager& mapper,
                                                                    std::uint64_t hand_id,
                                                                    const std::vector<HandGesture>& gestures,
                                                                    bool only_touch) {
  using orvo_packets::ButtonEntry;
  using orvo_packets::ButtonValue;
  std::vector<ButtonEntry> entries;
  // Each source entry may map to zero or more entries, which are appended in the order produced,
  // gesture by gesture.
  const auto map = [&](std::uint64_t id, ButtonValue value) {
    for (auto& mapped : mapper.map_button(ButtonEntry{.path_id = id, .value = std::move(value)}))
      entries.push_back(std::move(mapped));
  };
  for (const HandGesture& gesture : gestures) {
    // Click and touch are ANDed with active, so a pinch already within the touch distance reports
    // nothing until its activation delay has passed. only_touch skips clicks and values.
    if (const auto click = get_click_bind_for_gesture(hand_id, gesture.id); click && !only_touch)
      map(*click, ButtonValue{ButtonValue::Binary{gesture.active && gesture.clicked}});
    if (const auto touch = get_touch_bind_for_gesture(hand_id, gesture.id))
      map(*touch, ButtonValue{ButtonValue::Binary{gesture.active && gesture.touching}});
    // An inactive gesture sends the value 0 rather than its hover value.
    if (const auto hover = get_hover_bind_for_gesture(hand_id, gesture.id); hover && !only_touch)
      map(*hover, ButtonValue{ButtonValue::Scalar{gesture.active ? gesture.hover_value : 0.0f}});
  }
  return entries;
}

}  // namespace orvo_tracking
