/*
 * Frames control messages on a TCP stream as a 4-byte big-endian length followed by the payload.
 * The writer places the payload at offset 4 of a buffer sized by reserve_frame, then fills in the
 * prefix and sends it all. read_frame peeks until the whole prefix is there, checks the length
 * against MAX_CONTROL_PAYLOAD, then reads the entire frame into the buffer. A read that times out
 * part way leaves its state in FrameProgress, so the caller resumes by passing the same buffer and
 * progress back. connect_to makes the connection in either role, and split_handles turns it into
 * two handles.
 */
#include "orvo/sockets/control_socket.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <thread>

namespace orvo_sockets {

namespace {

using Clock = std::chrono::steady_clock;

// A peek that comes back short with part of a prefix has waited for the read time-out; the loops
// below retry until their deadline, paced.
void pause_before_retry() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A read of nothing that did not time out: the peer closed its side, and nothing more will come.
template <class T>
ConnectionResult<T> peer_closed() {
  // is_peer_closed recognises this error by its message text being PEER_CLOSED.
  return std::unexpected(orvo::ConnectionError::Other(orvo::Error(std::string(PEER_CLOSED))));
}

// The bytes 00 00 01 02 give 258.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

namespace detail {

// The buffer only grows, so it can be reused across frames without shrinking.
void reserve_frame(Bytes& buffer, std::size_t payload_size) {
  if (buffer.size() < payload_size + 4) buffer.resize(payload_size + 4);
}

// The payload must already be in bytes 4 through payload_size + 3. A payload of 300 bytes gets the
// prefix 00 00 01 2C.
orvo::Result<void> write_frame(const TcpStream& stream, Bytes& buffer, std::size_t payload_size) {
  if (payload_size > std::numeric_limits<std::uint32_t>::max())
    return orvo::fail("A control message of " + std::to_string(payload_size) + " bytes does not fit a frame");
  const auto n = static_cast<std::uint32_t>(payload_size);
  buffer[0] = static_cast<std::uint8_t>(n >> 24);
  buffer[1] = static_cast<std::uint8_t>(n >> 16);
  buffer[2] = static_cast<std::uint8_t>(n >> 8);
  buffer[3] = static_cast<std::uint8_t>(n);
  if (auto r = stream.write_all(std::span<const std::uint8_t>(buffer.data(), payload_size + 4)); !r)
    return std::unexpected(orvo::Error(r.error()));
  return {};
}

ConnectionResult<std::span<const std::uint8_t>> read_frame(const TcpStream& stream, Bytes& buffer,
                                                           std::optional<FrameProgress>& progress,
                                                           Timeout timeout) {
  using Payload = std::span<const std::uint8_t>;
  const auto deadline = Clock::now() + timeout;
  if (!progress) {
    std::uint8_t prefix[4];
    for (;;) {
      // The prefix is peeked, not read, so a time-out part way through leaves no bytes consumed
      // and nothing to remember.
      auto peeked = orvo::handle_try_again(stream.peek(prefix, /*fill=*/true));
      // The socket's own read time-out may be shorter than this receive's: wait on to the deadline.
      if (!peeked && peeked.error().is_try_again() && Clock::now() < deadline) continue;
      if (!peeked) return std::unexpected(std::move(peeked.error()));
      // An empty peek after waiting means the peer has closed.
      if (*peeked == 0) return peer_closed<Payload>();
      if (*peeked == 4) break;
      // A partial prefix past the deadline is TryAgain, and the bytes stay in the socket for the
      // next call.
      if (Clock::now() > deadline) return orvo::try_again<Payload>();
      pause_before_retry();
    }
    const std::size_t length = read_be32(prefix);
    if (length > MAX_CONTROL_PAYLOAD)
      return std::unexpected(orvo::ConnectionError::Other(
          orvo::Error("Control frame of " + std::to_string(length) + " bytes is longer than the limit of " +
                      std::to_string(MAX_CONTROL_PAYLOAD) + " bytes")));
    reserve_frame(buffer, length);
    // frame_size counts the 4 prefix bytes too, and received starts at 0 because the prefix has
    // not been read yet.
    progress = FrameProgress{length + 4, 0};
  }
  for (;;) {
    // The prefix is read again here: the peek left it in place.
    auto count = orvo::handle_try_again(stream.read(std::span<std::uint8_t>(
        buffer.data() + progress->received, progress->frame_size - progress->received)));
    if (!count && count.error().is_try_again() && Clock::now() < deadline) continue;
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return peer_closed<Payload>();
    progress->received += *count;
    // Resetting progress makes the next call start a new frame. The returned span points into
    // buffer and holds only as long as the buffer is unchanged.
    if (progress->received == progress->frame_size) {
      const std::size_t size = progress->frame_size;
      progress.reset();
      return Payload(buffer.data() + 4, size - 4);
    }
    // progress keeps the bytes received so far, so the next call continues from there.
    if (Clock::now() > deadline) return orvo::try_again<Payload>();
  }
}

}  // namespace detail

// TryAgain errors never match, so only the Other error built by peer_closed counts.
bool is_peer_closed(const orvo::ConnectionError& error) {
  return !error.is_try_again() && error.error().message() == PEER_CLOSED;
}

ConnectionResult<std::pair<ProtoControlSocket, IpAddress>> ProtoControlSocket::connect_to(
    Timeout timeout, const ControlPeer& peer, std::uint16_t port) {
  using Out = std::pair<ProtoControlSocket, IpAddress>;
  // Clients connects out to the listed addresses with the system's default buffer sizes; Server
  // accepts one connection from any address.
  ConnectionResult<backend::tcp::StreamPair> streams =
      std::holds_alternative<ControlPeer::Clients>(peer.peer)
          ? backend::tcp::connect_to_client(timeout, std::get<ControlPeer::Clients>(peer.peer).addresses,
                                            port, std::nullopt, std::nullopt)
          : backend::tcp::accept_from_server(*std::get<ControlPeer::Server>(peer.peer).listener, std::nullopt,
                                             timeout);
  if (!streams) return std::unexpected(std::move(streams.error()));
  TcpStream stream = std::move(streams->first);  // the second handle closes here
  auto address = stream.peer_address();
  if (!address) return std::unexpected(orvo::ConnectionError::Other(orvo::Error(address.error())));
  return Out(ProtoControlSocket(std::move(stream)), address->ip);
}

// stream_ is moved out, so afterwards this object no longer holds the connection. The duplicate
// comes first in the pair, and both share the read time-out set here.
orvo::Result<std::pair<TcpStream, TcpStream>> ProtoControlSocket::split_handles(Timeout read_timeout) {
  if (auto r = stream_.set_read_timeout(read_timeout); !r) return std::unexpected(orvo::Error(r.error()));
  auto copy = stream_.duplicate();
  if (!copy) return std::unexpected(orvo::Error(copy.error()));
  return std::pair(std::move(*copy), std::move(stream_));
}

}  // namespace orvo_sockets
