#pragma once

// What the older C interface (`orvo_` functions, kyv/orvo_c_api.h) does besides calling the server
// core: its records filled from the engine's values, the button queue's hand-over, the rate limit
// of its periodic log and the text copy. The exported functions are in orvo_c_api.cpp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyv/orvo_c_api.h"
#include "orvo/common/primitives.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/server_core_event.hpp"

namespace kyv_mac_orvo::c_api {

// Button batches in the order their events were polled.
using ButtonBatches = std::deque<std::vector<orvo_packets::ButtonEntry>>;

// The number of entries of the oldest batch; 0 when there is none.
std::uint64_t front_batch_size(const ButtonBatches& queue);

OrvoPose pose_to_capi(const orvo::Pose& pose);
OrvoFov fov_to_capi(const orvo::Fov& fov);
OrvoDeviceMotion motion_to_capi(const orvo::DeviceMotion& motion);

// The record of an event, or none for the kinds the interface does not report
// (SetOpenvrProperty, GameRenderLatencyFeedback). A Buttons event's batch goes to the back of
// `buttons` (its record carries only the kind). Bytes outside the kind's payload are zero.
std::optional<OrvoEvent> event_to_capi(orvo_server_core::ServerCoreEvent event,
                                       orvo_server_core::Mutex<ButtonBatches>& buttons);

// `orvo_get_buttons` on `queue`. Without a buffer: the size of the oldest batch (0 when there is
// none), which this thread remembers as its room. With one: under the same lock, the oldest batch
// is taken and written when it fits the room this thread was last given (or when it was given
// none), and its size returned; a batch that does not fit stays and 0 is returned.
std::uint64_t get_buttons(orvo_server_core::Mutex<ButtonBatches>& queue, OrvoButtonEntry* out_entries);

using TagTimestamps = std::map<std::string, std::chrono::steady_clock::time_point>;
// Whether `orvo_log_periodically` logs now for `tag`: a new tag is recorded at `now` and not
// logged; once its recorded instant lies more than a second back, the instant moves on by exactly
// one second and the call logs.
bool periodic_log_due(TagTimestamps& stamps, const std::string& tag,
                      std::chrono::steady_clock::time_point now);

// A duration in seconds as a haptic pulse's length: none when negative, not finite or too long
// to hold.
std::optional<orvo_packets::Duration> haptics_duration(float seconds);

// A caller's wait in nanoseconds, kept within what the clock can add to the present.
std::chrono::nanoseconds wait_duration(std::uint64_t nanoseconds);

}  // namespace kyv_mac_orvo::c_api
