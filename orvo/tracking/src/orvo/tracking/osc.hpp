#pragma once

// Open Sound Control 1.0 messages, one per datagram, as the tracking sinks send them to avatar
// applications. Only this unit's source includes the OSC library.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvo_tracking {

using OscArgument = std::variant<float, std::string>;

struct OscMessage {
  std::string address;
  std::vector<OscArgument> arguments;
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

// The message's bytes: the address, the type tags and the arguments, each padded to four bytes,
// numbers big-endian.
std::vector<std::uint8_t> encode_osc(const OscMessage& message);

}  // namespace orvo_tracking
