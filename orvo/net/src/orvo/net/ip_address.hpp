#pragma once

// An IPv4 or IPv6 address, as the sockets use it and as packets, the client list and the local web
// API carry it. Its text form is the usual notation ("10.0.0.2", "fe80::1"); its packet form is the
// choice V4 (position 0, then 4 octets) or V6 (position 1, then 16 octets).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo_net {

// The name the record layer knows the kind by (in errors of its packet form).
inline constexpr std::string_view IP_ADDRESS_KIND = "IpAddr";

class IpAddress {
 public:
  enum class Family : std::uint8_t { V4 = 0, V6 = 1 };

  // 0.0.0.0
  IpAddress() = default;
  static IpAddress v4(std::array<std::uint8_t, 4> octets);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v4({a, b, c, d});
  }
  static IpAddress v6(std::array<std::uint8_t, 16> octets);
  // Dotted IPv4 ("10.0.0.2") or colon IPv6 ("fe80::1") notation; nothing else (no port, no zone).
  static std::optional<IpAddress> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  // The first 4 octets for IPv4, all 16 for IPv6.
  const std::array<std::uint8_t, 16>& octets() const { return octets_; }
  std::array<std::uint8_t, 4> v4_octets() const { return {octets_[0], octets_[1], octets_[2], octets_[3]}; }

  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  // IPv4 before IPv6, then by octets.
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> octets_{};
};

}  // namespace orvo_net

#include "orvo/net/ip_address_forms.hpp"  // its JSON text and packet forms
