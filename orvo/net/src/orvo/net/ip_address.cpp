/*
 * Builds addresses from octets and converts them to and from text with inet_pton and inet_ntop.
 * parse takes text containing a colon as IPv6 and any other text as IPv4, and refuses whatever the
 * chosen call rejects.
 */
#include "orvo/net/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace orvo_net {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress a;
  a.family_ = Family::V4;
  std::memcpy(a.octets_.data(), octets.data(), 4);
  return a;
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> octets) {
  IpAddress a;
  a.family_ = Family::V6;
  a.octets_ = octets;
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);  // inet_pton wants a terminated text
  std::array<std::uint8_t, 16> bytes{};
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), bytes.data()) != 1) return std::nullopt;
    return v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) != 1) return std::nullopt;
  return v6(bytes);
}

std::string IpAddress::to_string() const {
  // The buffer is sized for the longest IPv6 text and zeroed, so the result is terminated.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, octets_.data(), text, sizeof text);
  return text;
}

}  // namespace orvo_net
