/*
 * Converts an IPv4-mapped IPv6 address (ten zero octets, then two 0xff octets) to the IPv4 address
 * in its last four octets, and returns any other address unchanged.
 */
#include "orvo/net/same_host.hpp"

#include <algorithm>

namespace orvo_net {

IpAddress host_form(const IpAddress& address) {
  constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const auto& octets = address.octets();
  if (address.is_v4() || !std::equal(MAPPED_PREFIX.begin(), MAPPED_PREFIX.end(), octets.begin()))
    return address;
  return IpAddress::v4(octets[12], octets[13], octets[14], octets[15]);
}

}  // namespace orvo_net
