/*
 * Keeps one connection's tracking history. report_device_motions recentres and corrects each
 * sample's motions with the table motion_corrections builds, then pushes them into per-device
 * deques; report_hand_skeleton and report_face_data recentre hands and gazes the same way.
 * get_device_motion and get_hand_skeleton look samples up by time. recenter derives the origin
 * from the raw head pose kept by the last report_device_motions, and later reports recentre
 * through its inverse, so the order of calls decides which origin a sample gets. Each history
 * holds at most max_history_size_ samples, dropping the oldest.
 */
#include "orvo/tracking/tracking_manager.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "orvo/common/inputs.hpp"

namespace orvo_tracking {

namespace ss = orvo_session::settings;

namespace {

using orvo::DeviceMotion;
using orvo::Pose;
using orvo::Quat;
using orvo::Vec3;

constexpr float kDegreesToRadians = 0.017453292f;

// Keeps v only when its length is strictly above limit, comparing squares to avoid a root. With
// limit 0.1, a length of 0.1 reads as zero and 0.11 is kept; with limit 0, only the zero vector
// reads as zero.
Vec3 cutoff(const Vec3& v, float limit) {
  return orvo::dot(v, v) > limit * limit ? v : Vec3{};
}

}  // namespace

std::unordered_map<std::uint64_t, MotionConfig> motion_corrections(
    const orvo::record::Switch<ss::ControllersConfig>& controllers) {
  std::unordered_map<std::uint64_t, MotionConfig> table;
  // Head and the eight body trackers get the identity correction with zero cutoffs, so they are
  // recentred but otherwise unchanged. Ids absent from the table are stored raw.
  for (std::uint64_t id : {orvo::HEAD_ID, orvo::BODY_CHEST_ID, orvo::BODY_HIPS_ID, orvo::BODY_LEFT_ELBOW_ID,
                           orvo::BODY_RIGHT_ELBOW_ID, orvo::BODY_LEFT_KNEE_ID, orvo::BODY_LEFT_FOOT_ID,
                           orvo::BODY_RIGHT_KNEE_ID, orvo::BODY_RIGHT_FOOT_ID})
    table.emplace(id, MotionConfig{});
  // Without the controllers switch, neither hand has an entry, so controller motions skip
  // recentring and correction alike.
  if (controllers) {
    const auto& [px, py, pz] = controllers->left_controller_position_offset;
    const auto& [rx, ry, rz] = controllers->left_controller_rotation_offset;
    const float k = kDegreesToRadians;
    const float linear = controllers->linear_velocity_cutoff;
    // Only the angular cutoff and the Euler offsets are converted from degrees; the linear cutoff
    // is used as given.
    const float angular = controllers->angular_velocity_cutoff * k;
    // For a left offset of (0.02, 0, -0.05) and angles (10, 20, 30), the right entry below gets
    // (-0.02, 0, -0.05) and (10, -20, -30).
    table[orvo::HAND_LEFT_ID] =
        MotionConfig{.pose_offset = Pose{orvo::quat_from_euler_xyz(rx * k, ry * k, rz * k), Vec3{px, py, pz}},
                     .linear_velocity_cutoff = linear,
                     .angular_velocity_cutoff = angular};
    // The right controller mirrors the left one across the x = 0 plane.
    table[orvo::HAND_RIGHT_ID] = MotionConfig{
        .pose_offset = Pose{orvo::quat_from_euler_xyz(rx * k, -ry * k, -rz * k), Vec3{-px, py, pz}},
        .linear_velocity_cutoff = linear,
        .angular_velocity_cutoff = angular};
  }
  return table;
}

TrackingManager::TrackingManager(std::size_t max_history_size)
    : max_history_size_(std::max<std::size_t>(max_history_size, 1)) {}

void TrackingManager::recenter(const ss::PositionRecenteringMode& position,
                               ss::RotationRecenteringMode rotation) {
  using Position = ss::PositionRecenteringMode;
  // Uses the raw head pose as last received, so recentring twice from the same pose gives the same
  // origin instead of compounding.
  const Pose& head = last_head_pose_;

  Vec3 p;
  // LocalFloor keeps the head's horizontal position at floor height. Local puts the origin
  // view_height below the head along the head's own up axis, so a tilted head shifts it sideways.
  if (std::holds_alternative<Position::LocalFloor>(position.value)) {
    p = {head.position.x, 0.0f, head.position.z};
  } else if (const auto* local = std::get_if<Position::Local>(&position.value)) {
    p = head.position - orvo::rotate(head.orientation, Vec3{0.0f, local->value.view_height, 0.0f});
  }

  Quat q;
  // Dropping the x and z parts and renormalising leaves only the turn about the vertical axis. For
  // example, (0.1, 0.38, 0, 0.92) becomes (0, 0.38, 0, 0.92) divided by about 0.995. Any other
  // rotation mode keeps the identity.
  if (rotation == ss::RotationRecenteringMode::Yaw) {
    const Quat yaw{0.0f, head.orientation.y, 0.0f, head.orientation.w};
    // A head turned exactly upside down has no heading: keep the identity rather than NaN.
    if (yaw.y != 0.0f || yaw.w != 0.0f) q = orvo::normalize(yaw);
  } else if (rotation == ss::RotationRecenteringMode::Tilted) {
    q = head.orientation;
  }

  // Stored inverted so that each recentring is a single product with the pose.
  inverse_recentering_origin_ = orvo::inverse(Pose{q, p});
}

Pose TrackingManager::recenter_pose(const Pose& pose) const {
  return inverse_recentering_origin_ * pose;
}

DeviceMotion TrackingManager::recenter_motion(const DeviceMotion& motion) const {
  return inverse_recentering_origin_ * motion;
}

void TrackingManager::report_device_motions(const orvo::record::Switch<ss::ControllersConfig>& controllers,
                                            Timestamp t,
                                            std::span<const std::pair<std::uint64_t, DeviceMotion>> motions) {
  // Rebuilt on every call, so a change of the controller settings applies from the next sample.
  const auto corrections = motion_corrections(controllers);
  for (auto [id, m] : motions) {
    // Taken before any correction, since recenter and report_face_data work from the raw head
    // pose.
    if (id == orvo::HEAD_ID) last_head_pose_ = m.pose;
    if (const auto c = corrections.find(id); c != corrections.end()) {
      const MotionConfig& config = c->second;
      // Recentre first, then apply the offset in the device's own frame. The orientation offset is
      // multiplied on the right, and the position offset is rotated by the corrected orientation
      // before it is added.
      m = recenter_motion(m);
      m.pose.orientation = m.pose.orientation * config.pose_offset.orientation;
      const Vec3 offset = orvo::rotate(m.pose.orientation, config.pose_offset.position);
      m.pose.position = m.pose.position + offset;
      // The offset point moves at v + ω × r while ω is still in world axes. This must run before
      // the next line turns ω into the corrected device's own axes.
      m.linear_velocity = m.linear_velocity + orvo::cross(m.angular_velocity, offset);
      m.angular_velocity = orvo::rotate(orvo::conjugate(m.pose.orientation), m.angular_velocity);
      m.linear_velocity = cutoff(m.linear_velocity, config.linear_velocity_cutoff);
      m.angular_velocity = cutoff(m.angular_velocity, config.angular_velocity_cutoff);
    }
    auto& history = device_motion_history_[id];
    // Newest first: pushing at the front and popping at the back drops the oldest sample once more
    // than max_history_size_ are held.
    history.emplace_front(t, m);
    if (history.size() > max_history_size_) history.pop_back();
  }
}

std::optional<DeviceMotion> TrackingManager::get_device_motion(std::uint64_t device_id, Timestamp t) const {
  const auto history = device_motion_history_.find(device_id);
  if (history == device_motion_history_.end()) return std::nullopt;
  std::optional<DeviceMotion> best;
  Timestamp best_difference = Timestamp::max();
  // Scans every sample: an exact time returns at once, otherwise the nearest later one wins. With
  // stored times 30, 20, 10, t = 15 gives the sample at 20, and t = 35 gives none.
  for (const auto& [time, motion] : history->second) {
    if (time < t) continue;
    if (time == t) return motion;
    if (time - t < best_difference) {
      best_difference = time - t;
      best = motion;
    }
  }
  return best;
}

void TrackingManager::report_hand_skeleton(HandType hand, Timestamp t, const HandSkeleton& joints) {
  HandSkeleton recentred;
  for (std::size_t i = 0; i < joints.size(); ++i) recentred[i] = recenter_pose(joints[i]);
  // Indexed by HandType's 0 and 1. This history is oldest first, unlike the device motions.
  auto& history = hand_skeleton_history_[static_cast<std::size_t>(hand)];
  history.emplace_back(t, recentred);
  if (history.size() > max_history_size_) history.pop_front();
}

std::optional<HandSkeleton> TrackingManager::get_hand_skeleton(HandType hand, Timestamp t) const {
  // No nearest match here: a time that was not stored gives none.
  for (const auto& [time, joints] : hand_skeleton_history_[static_cast<std::size_t>(hand)])
    if (time == t) return joints;
  return std::nullopt;
}

void TrackingManager::report_face_data(orvo_packets::FaceData face) {
  // Both poses in the recentred space, so that the gaze relative to the head does not turn with
  // the recentring origin.
  const Pose head_inverse = orvo::inverse(recenter_pose(last_head_pose_));
  for (auto& gaze : face.eye_gazes)
    if (gaze) gaze = head_inverse * recenter_pose(*gaze);
  face_data_ = std::move(face);
}

}  // namespace orvo_tracking
