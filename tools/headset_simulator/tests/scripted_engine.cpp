/*
 * Plays the engine's side of a connection so tests can drive the simulator. handshake runs a fixed
 * order: connect to the control port and read the client's hello, send the stream configuration,
 * split the control socket into a sender and a receiver, send StartStream, then wait for
 * StreamReady and connect a TCP stream socket to the client. Threads kept in threads_ service the
 * connection: one stores control messages, one pumps stream shards, one stores statistics, and
 * start_keep_alives adds a sender. They share mutex_ and changed_ with the waiting methods, and
 * they all loop until closing_ is set.
 */
#include "scripted_engine.hpp"

#include <fmt/format.h>

#include "kyv/test_support/eventually.hpp"
#include "orvo/record/record.hpp"
#include "orvo/sockets/backend.hpp"

namespace headset_simulator::testing {

namespace packets = orvo_packets;
namespace sockets = orvo_sockets;
using namespace std::chrono_literals;

namespace {

orvo::Error error_of(const orvo::ConnectionError& e) {
  return orvo::Error(e.to_string());
}

}  // namespace

// Builds the session the simulator reads, with the protocol in its stored {"variant": …} form and
// braces doubled for fmt. For example, ("Udp", 9944, 1400) ends in
// "stream_protocol":{"variant":"Udp"},"stream_port":9944,"packet_size":1400}}}.
std::string session_json(const char* protocol, std::uint16_t stream_port, std::uint32_t packet_size) {
  return fmt::format(
      R"({{"server_version":"1.0.0","session_settings":{{"connection":{{"stream_protocol":{{"variant":"{}"}},)"
      R"("stream_port":{},"packet_size":{}}}}}}})",
      protocol, stream_port, packet_size);
}

// Only the view size and wired vary; wired true makes the simulator use TCP whatever the session
// says.
std::string negotiated_json(std::uint32_t width, std::uint32_t height, bool wired) {
  return orvo::record::to_compact_text(packets::NegotiatedStreamingConfig{.view_resolution = {width, height},
                                                                          .refresh_rate_hint = 72.0f,
                                                                          .game_audio_sample_rate = 48000,
                                                                          .enable_foveated_encoding = false,
                                                                          .use_multimodal_protocol = false,
                                                                          .use_full_range = true,
                                                                          .encoding_gamma = 1.0f,
                                                                          .enable_hdr = false,
                                                                          .wired = wired});
}

// Binds port 0 on loopback so the system picks a port, and closes the listener on return, so the
// port is found free but not held. A failed bind gives 0.
std::uint16_t free_port() {
  auto listener = sockets::TcpListener::bind({sockets::IpAddress::v4(127, 0, 0, 1), 0});
  return listener ? listener->local_address()->port : 0;
}

ScriptedEngine::~ScriptedEngine() {
  close();
}

// closing_ is set and threads_ cleared before the stream and control sockets the threads read are
// reset.
void ScriptedEngine::close() {
  closing_ = true;
  threads_.clear();
  stream_.reset();
  sender_.reset();
  receiver_.reset();
  control_.reset();
}

orvo::Result<packets::ClientConnectionResult> ScriptedEngine::connect(std::uint16_t control_port) {
  auto connected = sockets::ProtoControlSocket::connect_to(
      1s, sockets::ControlPeer::clients({sockets::IpAddress::v4(127, 0, 0, 1)}), control_port);
  if (!connected) return std::unexpected(error_of(connected.error()));
  control_.emplace(std::move(connected->first));
  // After connecting, the client speaks first with its ClientConnectionResult, which must arrive
  // within 2 s.
  auto hello = control_->recv<packets::ClientConnectionResult>(2s);
  if (!hello) return std::unexpected(error_of(hello.error()));
  return *hello;
}

orvo::Result<void> ScriptedEngine::send_config(const packets::StreamConfigPacket& config) {
  return control_->send(config);
}

orvo::Result<void> ScriptedEngine::split() {
  // The control socket is moved out and control_ is reset whether or not the split succeeds, so a
  // failed split leaves no control socket.
  auto halves = std::move(*control_).split<SCP, CCP>(100ms);
  control_.reset();
  if (!halves) return std::unexpected(halves.error());
  sender_.emplace(std::move(halves->first));
  receiver_.emplace(std::move(halves->second));
  threads_.emplace_back([this] {
    while (!closing_) {
      auto message = receiver_->recv(100ms);
      if (!message) {
        // A timeout retries, so closing_ is checked again every 100 ms; any other error ends this
        // thread.
        if (!message.error().is_try_again()) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      control_messages_.push_back(std::move(*message));
      changed_.notify_all();
    }
  });
  return {};
}

orvo::Result<void> ScriptedEngine::send(const SCP& message) {
  // The test thread and the keep-alive thread both send, so sends are serialized.
  std::lock_guard lock(sender_mutex_);
  return sender_->send(message);
}

orvo::Result<void> ScriptedEngine::open_stream(std::uint16_t stream_port) {
  // The stream is opened only after the client has sent StreamReady, found by the variant index of
  // a CCP holding StreamReady.
  if (!wait_for_control(CCP{CCP::StreamReady{}}.value.index(), 2s)) return orvo::fail("no StreamReady");
  // Always TCP to loopback with 1400-byte packets, connecting to the port sent in the session.
  auto stream = sockets::StreamSocket::connect_to_client(2s, sockets::IpAddress::v4(127, 0, 0, 1),
                                                         stream_port, sockets::Transport::Tcp, std::nullopt,
                                                         std::nullopt, std::nullopt, 1400);
  if (!stream) return std::unexpected(error_of(stream.error()));
  stream_.emplace(std::move(*stream));
  video_.emplace(stream_->request_stream<packets::VideoPacketHeader>(sockets::VIDEO_STREAM));
  tracking_.emplace(stream_->subscribe_to_stream<packets::Tracking>(sockets::TRACKING_STREAM, 10));
  // More buffers than the engine's 10: the test sends frames in bursts, and a subscription drops
  // what arrives while its pool is empty.
  statistics_.emplace(
      stream_->subscribe_to_stream<packets::ClientStatistics>(sockets::STATISTICS_STREAM, 64));
  threads_.emplace_back([this] {
    while (!closing_) {
      // Keeps reading shards so the streams get their data; the thread ends at the first error
      // that is not a timeout.
      auto shard = stream_->recv();
      if (!shard && !shard.error().is_try_again()) return;
    }
  });
  threads_.emplace_back([this] {
    while (!closing_) {
      auto data = statistics_->recv(100ms);
      // Timeouts and buffers without a readable header are skipped.
      if (!data) continue;
      auto header = data->get_header();
      if (!header) continue;
      std::lock_guard lock(mutex_);
      received_statistics_.push_back(*header);
      changed_.notify_all();
    }
  });
  return {};
}

orvo::Result<void> ScriptedEngine::handshake(std::uint16_t control_port, std::uint32_t width,
                                             std::uint32_t height) {
  auto hello = connect(control_port);
  if (!hello) return std::unexpected(hello.error());
  // The same port goes into the session, and wired true makes the client use TCP, matching
  // open_stream.
  const std::uint16_t stream_port = free_port();
  if (auto sent = send_config(
          {.session = session_json("Udp", stream_port), .negotiated = negotiated_json(width, height, true)});
      !sent)
    return sent;
  if (auto s = split(); !s) return s;
  if (auto sent = send(SCP{SCP::StartStream{}}); !sent) return sent;
  return open_stream(stream_port);
}

void ScriptedEngine::start_keep_alives() {
  threads_.emplace_back([this] {
    while (!closing_) {
      (void)send(SCP{SCP::KeepAlive{}});
      kyv::test::pace(100ms);  // an engine's keep-alive period
    }
  });
}

orvo::Result<packets::Tracking> ScriptedEngine::next_tracking(std::chrono::milliseconds timeout) {
  auto data = tracking_->recv(timeout);
  if (!data) return std::unexpected(error_of(data.error()));
  return data->get_header();
}

orvo::Result<void> ScriptedEngine::send_frame(packets::Duration timestamp, bool key_frame,
                                              const std::vector<std::uint8_t>& data) {
  // Each frame goes out as one video buffer whose header carries the timestamp and the key-frame
  // flag.
  auto buffer = video_->get_buffer({.timestamp = timestamp, .is_idr = key_frame});
  if (!buffer) return std::unexpected(buffer.error());
  // The payload range is sized to the data before the copy.
  auto payload = buffer->get_range_mut(0, data.size());
  std::copy(data.begin(), data.end(), payload.begin());
  return video_->send(std::move(*buffer));
}

std::vector<packets::ClientStatistics> ScriptedEngine::statistics(std::size_t count,
                                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns whatever arrived by the timeout, possibly fewer than `count`, as a copy made under the
  // lock.
  changed_.wait_for(lock, timeout, [&] { return received_statistics_.size() >= count; });
  return received_statistics_;
}

bool ScriptedEngine::wait_for_control(std::size_t variant, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True as soon as any stored message has the wanted index, including earlier ones, since
  // messages are only ever added.
  return changed_.wait_for(lock, timeout, [&] {
    for (const CCP& m : control_messages_)
      if (m.value.index() == variant) return true;
    return false;
  });
}

std::vector<CCP> ScriptedEngine::control_messages() {
  std::lock_guard lock(mutex_);
  return control_messages_;
}

}  // namespace headset_simulator::testing
