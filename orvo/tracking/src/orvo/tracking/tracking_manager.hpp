#pragma once

// The tracking history of one connection: device motions and hand skeletons by sample time, the
// recentring origin, and the last face data. Stored poses are recentred and, for
// the controllers, corrected by the user's offsets; readers look them up by the sample time the
// engine interface was told.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvo/common/primitives.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/settings/headset.hpp"

namespace orvo_tracking {

using Timestamp = std::chrono::nanoseconds;
inline constexpr std::size_t HAND_JOINT_COUNT = orvo_packets::HAND_JOINTS;
using HandSkeleton = orvo_packets::HandSkeleton;
// (device id, motion), in the order the headset listed them.
using DeviceMotions = std::vector<std::pair<std::uint64_t, orvo::DeviceMotion>>;

enum class HandType : std::uint8_t { Left = 0, Right = 1 };

// The correction of one device's motion when it is stored.
struct MotionConfig {
  orvo::Pose pose_offset;             // in the device's own frame
  float linear_velocity_cutoff = 0;   // m/s; speeds at or below it read as 0
  float angular_velocity_cutoff = 0;  // rad/s
};

class TrackingManager {
 public:
  // Keeps at most `max_history_size` samples per device and hand, and at least one, so that the
  // sample just stored can always be read back.
  explicit TrackingManager(std::size_t max_history_size);

  // A new origin from the latest head pose: its position (on the floor, or view_height below the
  // head) and its heading (turned only, or tilted too), as the two modes say.
  void recenter(const orvo_session::settings::PositionRecenteringMode& position,
                orvo_session::settings::RotationRecenteringMode rotation);

  orvo::Pose recenter_pose(const orvo::Pose& pose) const;
  orvo::DeviceMotion recenter_motion(const orvo::DeviceMotion& motion) const;

  // Stores one sample's motions. Head, body trackers and (while `controllers` is on) both
  // controllers are recentred and corrected; any other device is stored as received.
  void report_device_motions(
      const orvo::record::Switch<orvo_session::settings::ControllersConfig>& controllers, Timestamp t,
      std::span<const std::pair<std::uint64_t, orvo::DeviceMotion>> motions);
  // The motion stored at exactly `t`, else the one closest after it; none when the device has no
  // sample at or after `t`.
  std::optional<orvo::DeviceMotion> get_device_motion(std::uint64_t device_id, Timestamp t) const;

  // Stores a hand's 26 joints, recentred.
  void report_hand_skeleton(HandType hand, Timestamp t, const HandSkeleton& joints);
  // Only a skeleton stored at exactly `t`.
  std::optional<HandSkeleton> get_hand_skeleton(HandType hand, Timestamp t) const;

  // Keeps the sample's face data with each eye gaze made relative to the head.
  void report_face_data(orvo_packets::FaceData face);
  const orvo_packets::FaceData& get_face_data() const { return face_data_; }

  const orvo::Pose& last_head_pose() const { return last_head_pose_; }

 private:
  std::size_t max_history_size_;
  std::array<std::deque<std::pair<Timestamp, HandSkeleton>>, 2> hand_skeleton_history_;  // oldest first
  std::unordered_map<std::uint64_t, std::deque<std::pair<Timestamp, orvo::DeviceMotion>>>
      device_motion_history_;  // newest first
  orvo::Pose last_head_pose_;
  orvo::Pose inverse_recentering_origin_;
  orvo_packets::FaceData face_data_;
};

// The corrections of one call of report_device_motions, by device id.
std::unordered_map<std::uint64_t, MotionConfig> motion_corrections(
    const orvo::record::Switch<orvo_session::settings::ControllersConfig>& controllers);

}  // namespace orvo_tracking
