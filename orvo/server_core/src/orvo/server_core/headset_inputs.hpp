#pragma once

// The inputs a headset's buttons message may carry: only ids of the engine's input table, each with
// a value of its input's kind (binary or scalar). Anything else is dropped before the connection
// keeps any state for it, counted, and said in the log at most once per period with how many
// were dropped, so that a headset sending a million strange ids costs neither memory nor log space.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvo/packets/control.hpp"

namespace orvo_server_core {

// The period within which dropped inputs are said in the log once.
inline constexpr std::chrono::seconds DROPPED_INPUTS_LOG_PERIOD{10};

// The inputs of one connection dropped since they were last said in the log.
struct DroppedInputs {
  std::uint64_t unknown = 0;     // ids outside the input table
  std::uint64_t wrong_kind = 0;  // a binary value for a scalar input or the other way round
  std::optional<std::chrono::steady_clock::time_point> last_said;
};

// Removes from `entries` every entry whose id is not in the input table or whose value is not of
// its input's kind, and counts them in `dropped`.
void drop_unknown_inputs(std::vector<orvo_packets::ButtonEntry>& entries, DroppedInputs& dropped);

// Says in the log how many inputs were dropped, when some were and the last line is at least one
// period old (or `at_end`, when the connection ends); then counts afresh.
void say_dropped_inputs(DroppedInputs& dropped, std::chrono::steady_clock::time_point now,
                        bool at_end = false);

}  // namespace orvo_server_core
