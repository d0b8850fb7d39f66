#pragma once

// The one form addresses are compared in: an IPv4-mapped IPv6 address (::ffff:a.b.c.d) names the
// same host as a.b.c.d, so a headset a person listed in one form is the headset that announces
// itself in the other. What a person wrote is kept as written; it is compared, and connected to,
// in this form.

#include "orvo/net/ip_address.hpp"

namespace orvo_net {

// The IPv4 form of an IPv4-mapped IPv6 address; any other address as it is.
IpAddress host_form(const IpAddress& address);

inline bool same_host(const IpAddress& a, const IpAddress& b) {
  return host_form(a) == host_form(b);
}

}  // namespace orvo_net
