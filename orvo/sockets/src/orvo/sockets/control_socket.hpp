#pragma once

// The control connection with one headset client: length-framed messages over TCP. Each frame is
// a 4-byte big-endian payload length and the payload, one message in the packet codec. After the
// handshake the socket splits into a sending half and a receiving half owned by different threads;
// the receiving half resumes a frame that a time-out interrupted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/packets/codec.hpp"
#include "orvo/sockets/backend.hpp"

namespace orvo_sockets {

using orvo_packets::Bytes;

// The client's control port.
inline constexpr std::uint16_t CONTROL_PORT = 9943;
// The longest payload accepted from a peer. Messages are far smaller (the largest, the stream
// configuration, holds the session file); a longer length is a broken or hostile peer and would
// otherwise make the receiver allocate up to 4 GiB.
inline constexpr std::size_t MAX_CONTROL_PAYLOAD = 16u << 20;

// What a receive fails with once the peer has closed its side: an `Other` failure, at once, not a
// time-out to be waited out.
inline constexpr std::string_view PEER_CLOSED = "The peer closed the connection";
bool is_peer_closed(const orvo::ConnectionError& error);

// The frame being received: its whole size (prefix included) and the bytes read of it so far.
struct FrameProgress {
  std::size_t frame_size = 0;
  std::size_t received = 0;
};

// Whom `connect_to` reaches: candidate addresses of one client (the engine's role), or the first
// connection on a listening socket (the client's role, for test clients).
struct ControlPeer {
  struct Clients {
    std::vector<IpAddress> addresses;
  };
  struct Server {
    const TcpListener* listener;
  };
  std::variant<Clients, Server> peer;

  static ControlPeer clients(std::vector<IpAddress> addresses) { return {Clients{std::move(addresses)}}; }
  static ControlPeer server(const TcpListener& listener) { return {Server{&listener}}; }
};

namespace detail {

// Writes the frame whose payload of `payload_size` bytes is in buffer[4..], prefix first.
orvo::Result<void> write_frame(const TcpStream& stream, Bytes& buffer, std::size_t payload_size);
// Makes room for a payload of n bytes behind the prefix; the buffer never shrinks.
void reserve_frame(Bytes& buffer, std::size_t payload_size);
// Reads one frame into the buffer and returns its payload (inside the buffer).
ConnectionResult<std::span<const std::uint8_t>> read_frame(const TcpStream& stream, Bytes& buffer,
                                                           std::optional<FrameProgress>& progress,
                                                           Timeout timeout);

}  // namespace detail

template <class S>
orvo::Result<void> framed_send(const TcpStream& stream, Bytes& buffer, const S& message) {
  buffer.resize(4);  // the prefix; the buffer keeps its capacity
  orvo_packets::encode_into(buffer, message);
  return detail::write_frame(stream, buffer, buffer.size() - 4);
}

template <class R>
ConnectionResult<R> framed_recv(const TcpStream& stream, Bytes& buffer,
                                std::optional<FrameProgress>& progress, Timeout timeout) {
  auto payload = detail::read_frame(stream, buffer, progress, timeout);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto message = orvo_packets::decode<R>(*payload);
  // A payload that does not decode leaves nothing to resume: the connection ends.
  if (!message) return std::unexpected(orvo::ConnectionError::Other(std::move(message.error())));
  return std::move(*message);
}

template <class S>
class ControlSocketSender {
 public:
  explicit ControlSocketSender(TcpStream stream) : stream_(std::move(stream)) {}
  // Callers that share a sender serialise their sends: one frame is written whole at a time.
  orvo::Result<void> send(const S& message) { return framed_send(stream_, buffer_, message); }

 private:
  TcpStream stream_;
  Bytes buffer_;
};

template <class R>
class ControlSocketReceiver {
 public:
  explicit ControlSocketReceiver(TcpStream stream) : stream_(std::move(stream)) {}
  // A TryAgain keeps a frame read in part; the next call completes it.
  ConnectionResult<R> recv(Timeout timeout) { return framed_recv<R>(stream_, buffer_, progress_, timeout); }

 private:
  TcpStream stream_;
  Bytes buffer_;
  std::optional<FrameProgress> progress_;
};

class ProtoControlSocket {
 public:
  // Clients: connects with `timeout` shared among the addresses (port 9943 unless tests say
  // otherwise); Server: takes one connection from the listener. The read time-out is `timeout`
  // until `split` replaces it. Returns the socket and the peer's address.
  static ConnectionResult<std::pair<ProtoControlSocket, IpAddress>> connect_to(
      Timeout timeout, const ControlPeer& peer, std::uint16_t port = CONTROL_PORT);

  explicit ProtoControlSocket(TcpStream stream) : stream_(std::move(stream)) {}

  // Each call uses a fresh buffer and keeps nothing: a receive that times out inside a frame
  // loses what it read, and the handshake that uses it gives the connection up.
  template <class S>
  orvo::Result<void> send(const S& message) {
    Bytes buffer;
    return framed_send(stream_, buffer, message);
  }
  template <class R>
  ConnectionResult<R> recv(Timeout timeout) {
    Bytes buffer;
    std::optional<FrameProgress> progress;
    return framed_recv<R>(stream_, buffer, progress, timeout);
  }

  // The sending half takes a second handle of the connection, the receiving half this one; reads
  // time out after `read_timeout`.
  template <class S, class R>
  orvo::Result<std::pair<ControlSocketSender<S>, ControlSocketReceiver<R>>> split(Timeout read_timeout) && {
    auto handles = split_handles(read_timeout);
    if (!handles) return std::unexpected(std::move(handles.error()));
    return std::pair(ControlSocketSender<S>(std::move(handles->first)),
                     ControlSocketReceiver<R>(std::move(handles->second)));
  }

  const TcpStream& stream() const { return stream_; }

 private:
  orvo::Result<std::pair<TcpStream, TcpStream>> split_handles(Timeout read_timeout);

  TcpStream stream_;
};

}  // namespace orvo_sockets
