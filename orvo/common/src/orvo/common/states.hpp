#pragma once

#include <cstdint>

#include "orvo/record/declare.hpp"

namespace orvo {

// Where the engine stands with one known headset client; stored in the session file by name.
#define ORVO_VARIANTS_ConnectionState(X) \
  X(Disconnected, 0)                     \
  X(Connecting, 1)                       \
  X(Connected, 2)                        \
  X(Streaming, 3)                        \
  X(Disconnecting, 4)
ORVO_ENUM(ConnectionState, std::uint8_t, ORVO_VARIANTS_ConnectionState)

// Where the server core context stands; only moves forward, Created -> Running -> Stopping.
// Nothing enters Standby. Lives only in memory.
enum class LifecycleState : std::uint8_t {
  Created = 0,
  Standby = 1,
  Running = 2,
  Stopping = 3,
};

}  // namespace orvo
