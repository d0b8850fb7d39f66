#pragma once

// A server core event as the streamer reads it from kyv_orvo_poll: one compact JSON object, keys
// in ascending byte order, "event" naming the kind ("connected", "disconnected", "views",
// "tracking", "buttons", "idr", "shutdown", "restart" or "other") plus the data of the kinds that
// carry it. Floats are written in the shortest form that reads back as the same 64-bit value,
// always with a fraction or exponent, and as null when not finite.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvo/common/primitives.hpp"
#include "orvo/server_core/server_core_event.hpp"

namespace kyv_mac_orvo {

// The motion of a device at a sample time, as the tracking history holds it when the line is written.
using MotionLookup = std::function<std::optional<orvo::DeviceMotion>(
    std::uint64_t device_id, std::chrono::nanoseconds sample_timestamp)>;

std::string event_line(const orvo_server_core::ServerCoreEvent& event, const MotionLookup& motion);

}  // namespace kyv_mac_orvo
