#pragma once

// The payloads of the tracking, buttons, haptics and adb events.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/primitives.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/record/declare.hpp"
#include "orvo/record/duration.hpp"

namespace orvo_events {

using orvo_packets::ButtonValue;                                     // {"Binary": true} or {"Scalar": 0.5}
using DeviceMotions = orvo::record::Dictionary<orvo::DeviceMotion>;  // [path, motion] pairs
using HandSkeleton = std::array<orvo::Pose, 26>;
using HandSkeletons = std::array<std::optional<HandSkeleton>, 2>;  // left, right
using EyeGazes = std::array<std::optional<orvo::Pose>, 2>;         // left, right

#define ORVO_SECTION_FILE "orvo/events/payloads.def"
#define ORVO_SECTION_NAME payloads
#include "orvo/record/declare_section.hpp"

// The path a ButtonEvent names: the button's input path, or for an id the button table lacks
// "Unknown (ID: " + the id as "0x" and lower-case hex, right-aligned in 16 characters + ")".
std::string button_event_path(std::uint64_t button_id);
// The path a HapticsEvent names: the device's input path, or the same "Unknown (ID: ...)" text.
std::string device_event_path(std::uint64_t device_id);

}  // namespace orvo_events
