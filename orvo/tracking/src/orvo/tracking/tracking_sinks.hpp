#pragma once

// The tracking sinks: UDP senders that forward each tracking sample to consumers outside the engine.
// The face sink sends eye gaze and expressions (OSC for an avatar application's eye input, or the
// binary blocks a face-tracking consumer reads on port 41463), the body sink sends body tracker
// positions as OSC, and the VMC sink sends bones to any host. Each is used by the tracking loop's
// thread only.
//
// The face and body sinks both send from the connection's local OSC port on 127.0.0.1. They share
// one socket bound to it, each sending to its own consumer, so that both work at the same time (two
// sockets cannot bind the one port).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/settings/headset_tracking.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/tracking/osc.hpp"
#include "orvo/tracking/tracking_manager.hpp"

namespace orvo_tracking {

// The port a face-tracking consumer of the binary blocks listens on.
inline constexpr std::uint16_t VRCFT_PORT = 41463;

// The socket bound to 127.0.0.1 at the local OSC port; datagrams go to consumers on 127.0.0.1.
class LocalOscSocket {
 public:
  static orvo::Result<std::shared_ptr<LocalOscSocket>> bind(std::uint16_t local_port);
  explicit LocalOscSocket(orvo_sockets::UdpSocket socket) : socket_(std::move(socket)) {}

  // One datagram to 127.0.0.1:port; a failed send is ignored (no consumer costs only the datagram).
  void send(std::span<const std::uint8_t> datagram, std::uint16_t port) const;

 private:
  orvo_sockets::UdpSocket socket_;
};

// What the face sink sends for one sample to an avatar application: the eyes' pitch and yaw in
// degrees (both eyes, or the one present) and the eyes-closed amount, when the sample has them.
std::vector<OscMessage> eye_osc_messages(const orvo_packets::FaceData& face);
// The binary datagram of one sample: tagged blocks of gaze quaternions and expression weights,
// little-endian floats, without lengths. Empty when the sample has none.
void append_vrcft_packet(std::vector<std::uint8_t>& packet, const orvo_packets::FaceData& face);

class FaceTrackingSink {
 public:
  FaceTrackingSink(orvo_session::settings::FaceTrackingSinkConfig config,
                   std::shared_ptr<LocalOscSocket> socket);

  void send_tracking(const orvo_packets::FaceData& face);

 private:
  orvo_session::settings::FaceTrackingSinkConfig config_;
  std::shared_ptr<LocalOscSocket> socket_;
  std::uint16_t port_;
  std::vector<std::uint8_t> packet_buffer_;
};

class BodyTrackingSink {
 public:
  // Sends nothing with `FakeViveTracker` (those trackers reach the game through the driver); the
  // socket is then not used.
  BodyTrackingSink(orvo_session::settings::BodyTrackingSinkConfig config,
                   std::shared_ptr<LocalOscSocket> socket);

  // Whether the sink kind sends over OSC, and so needs the local socket.
  static bool sends_osc(const orvo_session::settings::BodyTrackingSinkConfig& config);

  void send_tracking(const DeviceMotions& device_motions);

 private:
  std::optional<std::uint16_t> port_;
  std::shared_ptr<LocalOscSocket> socket_;
};

class VMCSink {
 public:
  // A socket on any local address and a port the system picks, connected to `host`:`port` (an IPv4
  // address or a host name that resolves to one).
  static orvo::Result<VMCSink> create(const orvo_session::settings::VMCConfig& config);

  void send_hand_tracking(HandType hand, const HandSkeleton& skeleton, bool orientation_correction);
  void send_tracking(const DeviceMotions& device_motions, bool orientation_correction);

 private:
  explicit VMCSink(orvo_sockets::UdpSocket socket) : socket_(std::move(socket)) {}
  void send(const std::vector<OscMessage>& messages);

  orvo_sockets::UdpSocket socket_;
};

}  // namespace orvo_tracking
