#pragma once

// Controller buttons pressed with bare hands: pinches of the thumb against each fingertip, a fist,
// a curled thumb, and the thumb sliding along the curled index finger as a joystick, recognised
// from one hand skeleton per tracking sample.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvo/common/primitives.hpp"
#include "orvo/settings/controllers.hpp"
#include "orvo/tracking/button_mapping.hpp"
#include "orvo/tracking/tracking_manager.hpp"

namespace orvo_tracking {

enum class HandGestureId : std::uint8_t {
  ThumbIndexPinch,
  ThumbMiddlePinch,
  ThumbRingPinch,
  ThumbLittlePinch,
  GripCurl,
  ThumbCurl,
  JoystickX,
  JoystickY,
};

struct HandGesture {
  HandGestureId id;
  bool active;
  bool clicked;
  bool touching;
  float hover_value;
  friend bool operator==(const HandGesture&, const HandGesture&) = default;
};

// The timing state of one pinch of one hand; times in milliseconds since the Unix epoch.
struct GestureAction {
  bool active = false;
  bool entering = false;
  std::uint64_t entering_since = 0;
  bool exiting = false;
  std::uint64_t exiting_since = 0;
  std::uint64_t last_deactivated = 0;
};

// Milliseconds since the Unix epoch (0 before it).
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_clock_ms();

// |a - b| < dist + r1 + r2; false for NaN.
bool test_gesture_dist(const orvo::Pose& a, const orvo::Pose& b, float r1, float r2, float dist);
// 1 within `near` of the surfaces, falling to 0 over `far`.
float get_gesture_hover(const orvo::Pose& a, const orvo::Pose& b, float r1, float r2, float near, float far);
// The thumb's displacement from `center` along each axis, offset and over `range`, within -1 and 1
// (0 where it is not a number).
std::pair<float, float> get_joystick_values(const orvo::Pose& center, const orvo::Pose& thumb,
                                            const orvo::Vec3& axis_h, const orvo::Vec3& axis_v, float range,
                                            float offset_h, float offset_v);

// The gesture records of both hands of one connection; used by the tracking loop under its mutex.
class HandGestureManager {
 public:
  explicit HandGestureManager(WallClock clock = system_wall_clock_ms) : clock_(std::move(clock)) {}

  // The eight gestures of one hand, in the order of HandGestureId. `hand_id` HAND_LEFT_ID selects
  // the left hand, any other id the right.
  std::vector<HandGesture> get_active_gestures(
      const HandSkeleton& skeleton, const orvo_session::settings::HandTrackingInteractionConfig& config,
      std::uint64_t hand_id);

  // Updates and returns whether the pinch `id` is active: in range of `dist` for more than the
  // activation delay to become active, out of range for more than the deactivation delay to end,
  // and not again within the repeat delay.
  bool is_gesture_active(HandGestureId id, const orvo::Pose& a, const orvo::Pose& b, float r1, float r2,
                         float dist, std::uint32_t repeat_delay, std::uint32_t activation_delay,
                         std::uint32_t deactivation_delay, std::uint64_t hand_id);

 private:
  WallClock clock_;
  std::unordered_map<HandGestureId, GestureAction> left_actions_;
  std::unordered_map<HandGestureId, GestureAction> right_actions_;
};

// The source buttons a gesture presses, by hand: its click, touch and value button, if it has one.
std::optional<std::uint64_t> get_click_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture);
std::optional<std::uint64_t> get_touch_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture);
std::optional<std::uint64_t> get_hover_bind_for_gesture(std::uint64_t hand_id, HandGestureId gesture);

// The 23 buttons gestures can press: the source set of the gesture mapping.
const ButtonSet& hand_gesture_button_set();

// The gestures' click, touch and value entries (only the touches with `only_touch`) passed through
// `mapper`, in gesture order. The mapper passes clicks and touches on only when they change.
std::vector<orvo_packets::ButtonEntry> trigger_hand_gesture_actions(ButtonMappingManager& mapper,
                                                                    std::uint64_t hand_id,
                                                                    const std::vector<HandGesture>& gestures,
                                                                    bool only_touch);

}  // namespace orvo_tracking
