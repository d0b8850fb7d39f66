#pragma once

// What the body tracking and VMC sinks send: tracker positions under "/tracking/trackers/" for an
// avatar application, and bones as Virtual Motion Capture "/VMC/Ext/Bone/Pos" messages.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "orvo/tracking/osc.hpp"
#include "orvo/tracking/tracking_manager.hpp"

namespace orvo_tracking {

// The OSC address prefix of a body tracker's device id ("/tracking/trackers/1/" for the chest).
std::optional<std::string_view> body_tracker_osc_path(std::uint64_t device_id);
// The VMC bone of a device id ("Chest"), and its orientation correction, if it has one.
std::optional<std::string_view> vmc_bone_of_device(std::uint64_t device_id);
std::optional<orvo::Quat> vmc_device_rotation(std::uint64_t device_id);

// One position message per body tracker of the list, in list order: x, y and -z.
std::vector<OscMessage> body_tracking_messages(const DeviceMotions& motions);

// One bone message per device of the list that is a VMC bone, in list order.
std::vector<OscMessage> vmc_tracking_messages(const DeviceMotions& motions, bool orientation_correction);
// The bones of one hand skeleton (its joint 0, as "LeftHand" or "RightHand").
std::vector<OscMessage> vmc_hand_messages(HandType hand, const HandSkeleton& skeleton,
                                          bool orientation_correction);

}  // namespace orvo_tracking
