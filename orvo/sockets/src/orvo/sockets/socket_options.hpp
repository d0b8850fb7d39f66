#pragma once

// The engine's one helper for socket options: buffer sizes, DSCP marking and read time-outs.
// Settings reach it as plain requests (see README: how the connection settings map onto them).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

#include "orvo/common/error.hpp"

namespace orvo_sockets {

inline constexpr std::string_view SOCKETS_TARGET = "orvo_sockets::backend";

// A buffer size to ask the system for; no value keeps the system's size. The request goes to the
// system as a signed 32-bit option value, so MAXIMUM_BUFFER_SIZE arrives as -1 and the system
// clamps or refuses it.
using BufferSizeRequest = std::optional<std::uint32_t>;
inline constexpr std::uint32_t MAXIMUM_BUFFER_SIZE = 0xFFFF'FFFF;

// Requests the send and then the receive buffer size. A refused size is logged at info level and
// leaves the socket's size as it was; it never fails the call. With info logging on, the sizes
// before and after are logged, and a failure to read them is the one error returned.
orvo::Result<void> set_socket_buffers(int fd, BufferSizeRequest send, BufferSizeRequest recv);

// Six-bit DSCP code points (DiffServ), in 8-bit arithmetic as the settings give them.
inline constexpr std::uint8_t DSCP_BEST_EFFORT = 0;
inline constexpr std::uint8_t DSCP_EXPEDITED_FORWARDING = 46;
constexpr std::uint8_t dscp_class_selector(std::uint8_t class_number) {
  return static_cast<std::uint8_t>(class_number * 8);
}
// Drop precedence of assured forwarding: AF11 = 10 ... AF43 = 38.
enum class DropPrecedence : std::uint8_t { Low = 1, Medium = 2, High = 3 };
constexpr std::uint8_t dscp_assured_forwarding(std::uint8_t class_number, DropPrecedence drop) {
  return static_cast<std::uint8_t>(class_number * 8 + 2 * static_cast<std::uint8_t>(drop));
}
// The IPv4 type-of-service byte of a code point; the two ECN bits stay 0.
constexpr std::uint8_t type_of_service(std::uint8_t dscp) {
  return static_cast<std::uint8_t>(dscp << 2);
}

// Marks the socket's IPv4 traffic with the code point; without one the socket is left alone.
// A failure is ignored: marking is a hint to the network.
void set_dscp(int fd, std::optional<std::uint8_t> dscp);
// The type-of-service byte the socket now sends with.
std::expected<std::uint8_t, std::error_code> type_of_service_of(int fd);

// Reads on the socket give up after `timeout` with "would block" (which the connection code
// treats as "try again"). A zero time-out is taken as the shortest one, never as "wait forever".
std::expected<void, std::error_code> set_read_timeout(int fd, std::chrono::nanoseconds timeout);

}  // namespace orvo_sockets
