#pragma once

// The forms of an IP address, written by hand: its JSON form is its text ("10.0.0.2"), which no
// declaration describes; its packet form is the choice V4 (0, then 4 octets) or V6 (1, then 16).

#include "orvo/net/ip_address.hpp"
#include "orvo/record/binary.hpp"

template <>
struct orvo::record::Custom<orvo_net::IpAddress> {
  static constexpr std::string_view name = orvo_net::IP_ADDRESS_KIND;
  static json::Status read(json::Source& src, orvo_net::IpAddress& out);
  static void write(json::Writer& w, const orvo_net::IpAddress& v);
  static void encode(BinaryOut& o, const orvo_net::IpAddress& v);
  static std::expected<void, BinaryError> decode(BinaryReader& in, orvo_net::IpAddress& out);
};
