/*
 * Turns device poses into OSC messages through one fixed table that ties each device id to an
 * optional tracker address prefix, an optional VMC bone name and an optional orientation
 * correction. The three lookup functions and the VMC sink all search that table by id. Body
 * tracker messages carry only a position with z negated. VMC bone messages carry the bone name,
 * the position as received and an orientation that may be corrected and flipped in handedness.
 * Hands also reach VMC through joint 0 of their skeleton, with a separate correction per hand.
 */
#include "orvo/tracking/body_tracking.hpp"

#include <array>
#include <string>
#include <utility>

#include "orvo/common/inputs.hpp"

namespace orvo_tracking {

namespace {

using orvo::Quat;

// Every VMC message, for a device or a hand joint, goes to this one address; the bone is named by
// the message's first argument.
constexpr std::string_view kBoneAddress = "/VMC/Ext/Bone/Pos";

// A device id with what each sink needs of it. An empty osc_path or bone leaves the device out of
// that sink (hands have no tracker path); an empty rotation leaves only the handedness change.
struct DeviceEntry {
  std::uint64_t id;
  std::optional<std::string_view> osc_path;
  std::optional<std::string_view> bone;
  std::optional<Quat> rotation;
};

// Every device that a body tracker message or a VMC bone names.
const std::array<DeviceEntry, 11>& device_table() {
  // Built once, on first use. The string views point at literals, so the views the lookups hand
  // out stay valid for the life of the program.
  static const std::array<DeviceEntry, 11> table = {{
      {orvo::HAND_LEFT_ID, std::nullopt, "LeftHand", Quat{-0.03538f, 0.25483f, -0.0f, -0.96634f}},
      {orvo::HAND_RIGHT_ID, std::nullopt, "RightHand", Quat{-0.05859f, -0.20524f, -0.0f, 0.97696f}},
      {orvo::BODY_CHEST_ID, "/tracking/trackers/1/", "Chest",
       Quat{-0.49627f, 0.49516f, -0.43469f, -0.56531f}},
      {orvo::BODY_HIPS_ID, "/tracking/trackers/2/", "Hips", Quat{-0.49274f, 0.49568f, -0.42416f, -0.57584f}},
      {orvo::BODY_LEFT_ELBOW_ID, "/tracking/trackers/3/", "LeftLowerArm", std::nullopt},
      {orvo::BODY_RIGHT_ELBOW_ID, "/tracking/trackers/4/", "RightLowerArm",
       Quat{-0.63465f, -0.11567f, 0.0f, 0.7641f}},
      {orvo::BODY_LEFT_KNEE_ID, "/tracking/trackers/5/", "LeftLowerLeg",
       Quat{0.51049f, 0.47862f, 0.42815f, -0.57185f}},
      {orvo::BODY_LEFT_FOOT_ID, "/tracking/trackers/6/", "LeftFoot",
       Quat{-0.59103f, 0.38818f, 0.0f, -0.70711f}},
      {orvo::BODY_RIGHT_KNEE_ID, "/tracking/trackers/7/", "RightLowerLeg",
       Quat{-0.52823f, 0.45434f, -0.5853f, -0.4147f}},
      {orvo::BODY_RIGHT_FOOT_ID, "/tracking/trackers/8/", "RightFoot",
       Quat{0.70228f, -0.08246f, 0.70711f, 0.0f}},
      {orvo::HEAD_ID, "/tracking/trackers/head/", "Head", std::nullopt},
  }};
  return table;
}

// Linear search over the eleven entries, where the first entry with the id wins. An id not in the
// table gives null, which every caller turns into no value or no message.
const DeviceEntry* find_device(std::uint64_t id) {
  for (const auto& entry : device_table())
    if (entry.id == id) return &entry;
  return nullptr;
}

// Joint 0 of each hand with its correction.
struct HandBone {
  std::size_t joint;
  std::string_view bone;
  Quat rotation;
};
// Indexed by the hand's value, so the left hand must be 0 and the right hand 1.
const std::array<HandBone, 2> kHandBones = {{
    {0, "LeftHand", Quat{-0.03566f, 0.25481f, 0.0f, -0.96633f}},
    {0, "RightHand", Quat{-0.0588f, -0.20574f, -0.0f, 0.97684f}},
}};

// The bone's own correction applied in its frame, then the change of handedness: z and w negated.
Quat corrected(Quat q, const std::optional<Quat>& correction) {
  if (correction) q = q * *correction;
  return Quat{q.x, q.y, -q.z, -q.w};
}

// Arguments in order: bone name, position x, y, z, then orientation x, y, z, w. The position goes
// out as the pose holds it, and only the orientation may be changed by the caller.
OscMessage bone_message(std::string_view bone, const orvo::Pose& pose, const Quat& orientation) {
  return OscMessage{std::string(kBoneAddress),
                    {std::string(bone), pose.position.x, pose.position.y, pose.position.z, orientation.x,
                     orientation.y, orientation.z, orientation.w}};
}

}  // namespace

std::optional<std::string_view> body_tracker_osc_path(std::uint64_t device_id) {
  const DeviceEntry* entry = find_device(device_id);
  return entry ? entry->osc_path : std::nullopt;
}

std::optional<std::string_view> vmc_bone_of_device(std::uint64_t device_id) {
  const DeviceEntry* entry = find_device(device_id);
  return entry ? entry->bone : std::nullopt;
}

std::optional<Quat> vmc_device_rotation(std::uint64_t device_id) {
  const DeviceEntry* entry = find_device(device_id);
  return entry ? entry->rotation : std::nullopt;
}

std::vector<OscMessage> body_tracking_messages(const DeviceMotions& motions) {
  std::vector<OscMessage> messages;
  for (const auto& [id, motion] : motions) {
    const auto path = body_tracker_osc_path(id);
    if (!path) continue;
    const auto& p = motion.pose.position;
    // The address is the prefix plus "position", e.g. "/tracking/trackers/1/position" for the
    // chest. Devices without a prefix, such as the hands, were skipped above.
    messages.push_back(OscMessage{std::string(*path) + "position", {p.x, p.y, -p.z}});
  }
  return messages;
}

std::vector<OscMessage> vmc_tracking_messages(const DeviceMotions& motions, bool orientation_correction) {
  std::vector<OscMessage> messages;
  for (const auto& [id, motion] : motions) {
    const DeviceEntry* entry = find_device(id);
    if (entry == nullptr || !entry->bone) continue;
    // Head and LeftLowerArm have no correction, so with correction on they only get z and w
    // negated. With correction off, the orientation is sent as received.
    const Quat q = orientation_correction ? corrected(motion.pose.orientation, entry->rotation)
                                          : motion.pose.orientation;
    messages.push_back(bone_message(*entry->bone, motion.pose, q));
  }
  return messages;
}

std::vector<OscMessage> vmc_hand_messages(HandType hand, const HandSkeleton& skeleton,
                                          bool orientation_correction) {
  // Only joint 0 of the skeleton is read, so the skeleton must have at least that joint.
  const HandBone& bone = kHandBones[static_cast<std::size_t>(hand)];
  const orvo::Pose& joint = skeleton[bone.joint];
  const Quat q = orientation_correction ? corrected(joint.orientation, bone.rotation) : joint.orientation;
  return {bone_message(bone.bone, joint, q)};
}

}  // namespace orvo_tracking
