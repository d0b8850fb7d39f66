/*
 * Turns the session's connection settings into the plain values the socket layer takes: DSCP
 * choices become code points, buffer size choices become optional requests and the protocol
 * becomes a transport, and connect_stream_socket then opens the stream socket with all of them.
 * Each variant visit covers its alternatives with if constexpr. The last branch's static_assert
 * depends on C, so it fires only when it is instantiated, and that happens only if a settings
 * alternative gains no mapping here, which stops the build.
 */
#include "orvo/server_core/socket_settings.hpp"

#include <string>
#include <type_traits>
#include <variant>

namespace orvo_server_core {

namespace settings = orvo_session::settings;
namespace sockets = orvo_sockets;

std::uint8_t dscp_code_point(const settings::DscpTos& dscp) {
  return std::visit(
      [](const auto& choice) -> std::uint8_t {
        using C = std::decay_t<decltype(choice)>;
        if constexpr (std::is_same_v<C, settings::DscpTos::BestEffort>) {
          return sockets::DSCP_BEST_EFFORT;
        } else if constexpr (std::is_same_v<C, settings::DscpTos::ClassSelector>) {
          return sockets::dscp_class_selector(choice.value);
        } else if constexpr (std::is_same_v<C, settings::DscpTos::AssuredForwarding>) {
          const auto drop = choice.value.drop_probability;
          // Low and Medium map to their own precedence; any other DropProbability value falls
          // through to High.
          return sockets::dscp_assured_forwarding(choice.value.class_,
                                                  drop == settings::DropProbability::Low ? sockets::DropPrecedence::Low
                                                  : drop == settings::DropProbability::Medium
                                                      ? sockets::DropPrecedence::Medium
                                                      : sockets::DropPrecedence::High);
        } else if constexpr (std::is_same_v<C, settings::DscpTos::ExpeditedForwarding>) {
          return sockets::DSCP_EXPEDITED_FORWARDING;
        } else {
          static_assert(sizeof(C) == 0, "a DSCP choice without its code point");
        }
      },
      dscp.value);
}

// An absent marking stays nullopt instead of becoming best effort 0, so the socket is asked for no
// marking at all.
std::optional<std::uint8_t> dscp_code_point(const std::optional<settings::DscpTos>& dscp) {
  if (!dscp) return std::nullopt;
  return dscp_code_point(*dscp);
}

sockets::BufferSizeRequest buffer_size_request(const settings::SocketBufferSize& size) {
  return std::visit(
      [](const auto& choice) -> sockets::BufferSizeRequest {
        using C = std::decay_t<decltype(choice)>;
        if constexpr (std::is_same_v<C, settings::SocketBufferSize::Default>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, settings::SocketBufferSize::Maximum>) {
          return sockets::MAXIMUM_BUFFER_SIZE;
        } else if constexpr (std::is_same_v<C, settings::SocketBufferSize::Custom>) {
          return choice.value;
        } else {
          static_assert(sizeof(C) == 0, "a buffer size choice without its request");
        }
      },
      size.value);
}

sockets::Transport transport_of(settings::SocketProtocol protocol) {
  // Any protocol other than Tcp selects UDP.
  return protocol == settings::SocketProtocol::Tcp ? sockets::Transport::Tcp : sockets::Transport::Udp;
}

orvo::ConnectionResult<sockets::StreamSocket> connect_stream_socket(
    sockets::Timeout timeout, sockets::IpAddress client, std::uint16_t port, settings::SocketProtocol protocol,
    const std::optional<settings::DscpTos>& dscp, const settings::SocketBufferSize& send_buffer,
    const settings::SocketBufferSize& recv_buffer, std::int32_t packet_size) {
  // The check runs before any socket is opened and while the value is still signed, so a negative
  // size is refused here instead of wrapping in the cast below, where -1 would become 4294967295.
  if (packet_size < 15)
    return std::unexpected(orvo::ConnectionError::Other(
        orvo::Error("Packet size " + std::to_string(packet_size) + " is too small: shards need at least 15")));
  return sockets::StreamSocket::connect_to_client(timeout, client, port, transport_of(protocol),
                                                  dscp_code_point(dscp), buffer_size_request(send_buffer),
                                                  buffer_size_request(recv_buffer),
                                                  static_cast<std::uint32_t>(packet_size));
}

}  // namespace orvo_server_core
