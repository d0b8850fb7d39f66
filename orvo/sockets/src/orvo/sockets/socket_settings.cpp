/*
 * Translates the session settings into the plain values the socket layer takes: DSCP choices into
 * code points, buffer size choices into optional requests, and the protocol into a transport.
 * connect_stream_socket applies these translations and checks the packet size before handing
 * everything to StreamSocket::connect_to_client.
 */
#include "orvo/sockets/socket_settings.hpp"

#include <string>

namespace orvo_sockets {

namespace settings = orvo_session::settings;

// Each variant alternative maps to its code point. Assured forwarding class 3 with low drop
// probability gives 3 * 8 + 2 = 26, and class selector 5 gives 40. Any alternative not matched
// below falls to best effort 0.
std::uint8_t dscp_code_point(const settings::DscpTos& dscp) {
  if (const auto* selector = std::get_if<settings::DscpTos::ClassSelector>(&dscp.value))
    return dscp_class_selector(selector->value);
  if (const auto* assured = std::get_if<settings::DscpTos::AssuredForwarding>(&dscp.value)) {
    const auto drop = assured->value.drop_probability;
    // Any drop probability other than Low or Medium is taken as High.
    return dscp_assured_forwarding(assured->value.class_,
                                   drop == settings::DropProbability::Low      ? DropPrecedence::Low
                                   : drop == settings::DropProbability::Medium ? DropPrecedence::Medium
                                                                               : DropPrecedence::High);
  }
  if (std::holds_alternative<settings::DscpTos::ExpeditedForwarding>(dscp.value))
    return DSCP_EXPEDITED_FORWARDING;
  return DSCP_BEST_EFFORT;
}

// No setting gives no code point, so set_dscp leaves the socket's marking untouched.
std::optional<std::uint8_t> dscp_code_point(const std::optional<settings::DscpTos>& dscp) {
  if (!dscp) return std::nullopt;
  return dscp_code_point(*dscp);
}

// Maximum becomes all 32 bits set and Custom passes its value through. Any other alternative gives
// no request, which keeps the system's size.
BufferSizeRequest buffer_size_request(const settings::SocketBufferSize& size) {
  if (std::holds_alternative<settings::SocketBufferSize::Maximum>(size.value)) return MAXIMUM_BUFFER_SIZE;
  if (const auto* custom = std::get_if<settings::SocketBufferSize::Custom>(&size.value)) return custom->value;
  return std::nullopt;
}

Transport transport_of(settings::SocketProtocol protocol) {
  // Every protocol other than Tcp selects UDP.
  return protocol == settings::SocketProtocol::Tcp ? Transport::Tcp : Transport::Udp;
}

ConnectionResult<StreamSocket> connect_stream_socket(Timeout timeout, IpAddress client, std::uint16_t port,
                                                     settings::SocketProtocol protocol,
                                                     const std::optional<settings::DscpTos>& dscp,
                                                     const settings::SocketBufferSize& send_buffer,
                                                     const settings::SocketBufferSize& recv_buffer,
                                                     std::int32_t packet_size) {
  // Shards are at most packet_size + 4 bytes and must be longer than the 18-byte header, so 15 is
  // the smallest accepted: a 19-byte shard carrying 1 data byte. A negative setting is also
  // refused here, before the cast to unsigned.
  if (packet_size < 15)
    return std::unexpected(orvo::ConnectionError::Other(orvo::Error(
        "Packet size " + std::to_string(packet_size) + " is too small: shards need at least 15")));
  return StreamSocket::connect_to_client(timeout, client, port, transport_of(protocol), dscp_code_point(dscp),
                                         buffer_size_request(send_buffer), buffer_size_request(recv_buffer),
                                         static_cast<std::uint32_t>(packet_size));
}

}  // namespace orvo_sockets
