#pragma once

// What adb prints, read line by line: the device list of "devices -l" and the forward list of
// "forward --list".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo_adb::parse {

// The device states adb prints. Only `Device` (online, and this computer authorised for USB
// debugging) makes a device usable.
enum class AdbConnectionState : std::uint8_t {
  Authorizing,
  Bootloader,
  Connecting,
  Detached,
  Device,
  Host,
  NoPermissions,
  Offline,
  Recovery,
  Rescue,
  Sideload,
  Unauthorized,
};

// One line of the device list. Values after the state are taken by position, not by key: a line
// that carries the USB location before the product shifts them by one.
struct Device {
  // None when adb printed "(no serial number)".
  std::optional<std::string> serial;
  std::optional<AdbConnectionState> connection_state;
  std::optional<std::string> product;
  std::optional<std::string> model;
  std::optional<std::string> device;
  // 0 to 3.
  std::optional<std::uint8_t> transport_type;

  friend bool operator==(const Device&, const Device&) = default;
};

// One line of the forward list.
struct ForwardedPorts {
  std::string serial;
  std::uint16_t local = 0;
  std::uint16_t remote = 0;

  friend bool operator==(const ForwardedPorts&, const ForwardedPorts&) = default;
};

std::optional<Device> parse_device(std::string_view line);
// The exact lower-case word; "no permissions" is recognised by `parse_device` only.
std::optional<AdbConnectionState> parse_connection_state(std::string_view word);
// The text after the first ":" (up to a second one); none without ":".
std::optional<std::string> parse_pair(std::string_view word);
std::optional<std::uint8_t> parse_transport_type(std::string_view word);
// "tcp:9943" gives 9943.
std::optional<std::uint16_t> parse_port(std::string_view word);
std::optional<ForwardedPorts> parse_forwarded_ports(std::string_view line);

// Helpers shared with the command functions.
// Lines ending at "\n", one "\r" before it removed; no empty last line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
std::string_view trim(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);
// A decimal number of the type's range, with an optional leading "+".
template <class T>
std::optional<T> parse_unsigned(std::string_view text);

}  // namespace orvo_adb::parse
