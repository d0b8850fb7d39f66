#pragma once

#include <cstdint>
#include <string_view>

namespace orvo {

// Where the engine stands with one known headset client; stored in the session file.
enum class ConnectionState : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Streaming = 3,
  Disconnecting = 4,
};

// Where the server core context stands; only moves forward, Created -> Running -> Stopping.
// Nothing enters Standby.
enum class LifecycleState : std::uint8_t {
  Created = 0,
  Standby = 1,
  Running = 2,
  Stopping = 3,
};

std::string_view to_string(ConnectionState state);

}  // namespace orvo
