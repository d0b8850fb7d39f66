#pragma once

// The engine's side of a connection, played step by step by a test over loopback TCP with the
// same sockets and packets the engine uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/sockets/control_socket.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace headset_simulator::testing {

using CCP = orvo_packets::ClientControlPacket;
using SCP = orvo_packets::ServerControlPacket;

// A session text with just what a headset reads of it.
std::string session_json(const char* protocol, std::uint16_t stream_port, std::uint32_t packet_size = 1400);
std::string negotiated_json(std::uint32_t width, std::uint32_t height, bool wired);
// A free TCP port on loopback (for the stream port).
std::uint16_t free_port();

class ScriptedEngine {
 public:
  ~ScriptedEngine();

  // Connects to the headset's control port and reads its first message.
  orvo::Result<orvo_packets::ClientConnectionResult> connect(std::uint16_t control_port);
  orvo::Result<void> send_config(const orvo_packets::StreamConfigPacket& config);
  // Splits the control socket; control messages are then collected by a thread.
  orvo::Result<void> split();
  orvo::Result<void> send(const SCP& message);
  // Waits for StreamReady, then connects the stream socket (TCP) and starts receiving.
  orvo::Result<void> open_stream(std::uint16_t stream_port);
  // Sends what a scripted engine always sends: the stream config, StartStream, and opens the stream.
  orvo::Result<void> handshake(std::uint16_t control_port, std::uint32_t width, std::uint32_t height);

  orvo::Result<orvo_packets::Tracking> next_tracking(std::chrono::milliseconds timeout);
  orvo::Result<void> send_frame(orvo_packets::Duration timestamp, bool key_frame,
                                const std::vector<std::uint8_t>& data);
  // Waits until `count` statistics arrived; returns them all.
  std::vector<orvo_packets::ClientStatistics> statistics(std::size_t count,
                                                         std::chrono::milliseconds timeout);
  // Waits until a control message of the kind arrives.
  bool wait_for_control(std::size_t variant, std::chrono::milliseconds timeout);
  std::vector<CCP> control_messages();
  // Keep-alives every 500 ms, as the engine sends them.
  void start_keep_alives();
  void close();

 private:
  std::optional<orvo_sockets::ProtoControlSocket> control_;
  std::optional<orvo_sockets::ControlSocketSender<SCP>> sender_;
  std::mutex sender_mutex_;
  std::optional<orvo_sockets::ControlSocketReceiver<CCP>> receiver_;
  std::optional<orvo_sockets::StreamSocket> stream_;
  std::optional<orvo_sockets::StreamSender<orvo_packets::VideoPacketHeader>> video_;
  std::optional<orvo_sockets::StreamReceiver<orvo_packets::Tracking>> tracking_;
  std::optional<orvo_sockets::StreamReceiver<orvo_packets::ClientStatistics>> statistics_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CCP> control_messages_;
  std::vector<orvo_packets::ClientStatistics> received_statistics_;
  std::atomic<bool> closing_{false};
  std::vector<std::jthread> threads_;
};

}  // namespace headset_simulator::testing
