#pragma once

// How the stream connection will run, as the engine's stream configuration says: the negotiated
// values, and the transport, port and packet size from the session it sends along.

#include <cstdint>

#include "orvo/common/error.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace headset_simulator {

struct StreamSetup {
  orvo_packets::NegotiatedStreamingConfig negotiated;
  // TCP when the engine sees the headset as wired (a loopback address), else the session's
  // stream protocol.
  orvo_sockets::Transport transport = orvo_sockets::Transport::Udp;
  std::uint16_t stream_port = 0;
  // Shards are at most packet_size + 4 bytes.
  std::uint32_t packet_size = 0;
};

orvo::Result<StreamSetup> read_stream_setup(const orvo_packets::StreamConfigPacket& packet);

}  // namespace headset_simulator
