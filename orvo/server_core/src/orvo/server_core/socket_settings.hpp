#pragma once

// The connection settings as requests to the socket-options helper and the stream socket
// (orvo/sockets, which knows nothing of the settings).

#include <cstdint>
#include <optional>

#include "orvo/settings/connection.hpp"
#include "orvo/sockets/socket_options.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace orvo_server_core {

// BestEffort 0, ClassSelector c: c x 8, AssuredForwarding: class x 8 + 2 x (1 Low, 2 Medium,
// 3 High), ExpeditedForwarding 46; in 8-bit arithmetic.
std::uint8_t dscp_code_point(const orvo_session::settings::DscpTos& dscp);
std::optional<std::uint8_t> dscp_code_point(const std::optional<orvo_session::settings::DscpTos>& dscp);
// Default: no request; Maximum: all 32 bits; Custom(n): n.
orvo_sockets::BufferSizeRequest buffer_size_request(const orvo_session::settings::SocketBufferSize& size);
orvo_sockets::Transport transport_of(orvo_session::settings::SocketProtocol protocol);

// The stream socket as the connection settings describe it (transport, DSCP marking, buffer sizes
// and packet size); a packet size below 15 is refused with Other.
orvo::ConnectionResult<orvo_sockets::StreamSocket> connect_stream_socket(
    orvo_sockets::Timeout timeout, orvo_sockets::IpAddress client, std::uint16_t port,
    orvo_session::settings::SocketProtocol protocol, const std::optional<orvo_session::settings::DscpTos>& dscp,
    const orvo_session::settings::SocketBufferSize& send_buffer,
    const orvo_session::settings::SocketBufferSize& recv_buffer, std::int32_t packet_size);

}  // namespace orvo_server_core
