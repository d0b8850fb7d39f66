#pragma once

// Plain operating-system sockets under the control and stream sockets: blocking sockets with read
// time-outs, nothing here starts a thread. The engine is the server role and connects to the
// client; `accept_from_server` is the client role, for test clients.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "orvo/common/connection_result.hpp"
#include "orvo/common/error.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/sockets/fd.hpp"
#include "orvo/sockets/socket_options.hpp"

namespace orvo_sockets {

using orvo::ConnectionResult;
using orvo_net::IpAddress;
using Timeout = std::chrono::nanoseconds;

template <class T = void>
using IoResult = std::expected<T, std::error_code>;

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// One end of a TCP connection. Copies made with `duplicate` share the connection, so one thread
// can block in a read while another writes.
class TcpStream {
 public:
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  IoResult<TcpStream> duplicate() const;
  IoResult<> set_read_timeout(Timeout timeout) const { return orvo_sockets::set_read_timeout(fd(), timeout); }
  IoResult<> set_nodelay() const;

  // At most buffer.size() bytes; 0 when the peer has closed the connection.
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer) const;
  // The next waiting bytes, left in place. With `fill`, waits up to the read time-out for enough
  // bytes to fill the buffer; fewer come back at the time-out or when the peer has closed.
  IoResult<std::size_t> peek(std::span<std::uint8_t> buffer, bool fill = false) const;
  // Blocks until every byte is written.
  IoResult<> write_all(std::span<const std::uint8_t> bytes) const;

  IoResult<SocketAddress> peer_address() const;
  IoResult<SocketAddress> local_address() const;

 private:
  Fd fd_;
};

class TcpListener {
 public:
  // Port 0 picks a free port.
  static IoResult<TcpListener> bind(const SocketAddress& address);
  int fd() const { return fd_.get(); }
  IoResult<SocketAddress> local_address() const;
  // Waits up to `timeout` for one connection.
  IoResult<std::pair<TcpStream, SocketAddress>> accept(Timeout timeout) const;

 private:
  explicit TcpListener(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

class UdpSocket {
 public:
  explicit UdpSocket(Fd fd) : fd_(std::move(fd)) {}
  static IoResult<UdpSocket> bind(const SocketAddress& address);

  int fd() const { return fd_.get(); }
  IoResult<UdpSocket> duplicate() const;
  IoResult<> connect(const SocketAddress& peer) const;
  IoResult<> set_read_timeout(Timeout timeout) const { return orvo_sockets::set_read_timeout(fd(), timeout); }
  IoResult<> set_nonblocking() const;
  IoResult<> set_broadcast() const;

  // One datagram on a connected socket; the count the system reports is not examined.
  IoResult<> send(std::span<const std::uint8_t> bytes) const;
  IoResult<> send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const;
  // One datagram, cut to the buffer; the count is what was placed in the buffer.
  IoResult<std::size_t> recv(std::span<std::uint8_t> buffer) const;
  IoResult<std::pair<std::size_t, SocketAddress>> recv_from(std::span<std::uint8_t> buffer) const;
  // The start of the next datagram, left in place.
  IoResult<std::size_t> peek(std::span<std::uint8_t> buffer) const;
  IoResult<SocketAddress> local_address() const;

 private:
  Fd fd_;
};

// The stream socket sends and receives through these, whichever transport it has.
class SocketWriter {
 public:
  virtual ~SocketWriter() = default;
  // Writes one whole message (one shard).
  virtual orvo::Result<void> send(std::span<const std::uint8_t> bytes) = 0;
};

class SocketReader {
 public:
  virtual ~SocketReader() = default;
  // Time-outs come back as TryAgain. On TCP at most the buffer's length, 0 when nothing was read;
  // on UDP one datagram, cut to the buffer.
  virtual ConnectionResult<std::size_t> recv(std::span<std::uint8_t> buffer) = 0;
  // On TCP waits up to the read time-out for the buffer to fill (fewer bytes then, or at once when
  // the peer has closed); on UDP the start of the next datagram.
  virtual ConnectionResult<std::size_t> peek(std::span<std::uint8_t> buffer) = 0;
  // True when every recv takes one whole message off the socket (UDP); false for a byte stream.
  virtual bool takes_whole_messages() const = 0;
  // How long recv and peek wait from now on.
  virtual IoResult<> set_read_timeout(Timeout timeout) = 0;
};

std::unique_ptr<SocketWriter> make_writer(TcpStream stream);
std::unique_ptr<SocketReader> make_reader(TcpStream stream);
std::unique_ptr<SocketWriter> make_writer(UdpSocket socket);
std::unique_ptr<SocketReader> make_reader(UdpSocket socket);

namespace backend::tcp {

// The connected stream and a second handle of the same connection.
using StreamPair = std::pair<TcpStream, TcpStream>;

// Tries the addresses in order, each with an equal share of `timeout`; the last failure is what a
// total failure reports (TryAgain without any address). The read time-out of the connection is the
// whole `timeout`, no-delay is on.
ConnectionResult<StreamPair> connect_to_client(Timeout timeout, std::span<const IpAddress> addresses,
                                               std::uint16_t port, BufferSizeRequest send_buffer,
                                               BufferSizeRequest recv_buffer);

// Client role: one connection from the listener, refused with Other when it does not come from
// `expected_peer`.
ConnectionResult<StreamPair> accept_from_server(const TcpListener& listener,
                                                std::optional<IpAddress> expected_peer, Timeout timeout);

}  // namespace backend::tcp

namespace backend::udp {

// A UDP socket on 0.0.0.0:port with the buffer sizes requested and the DSCP marking applied.
orvo::Result<UdpSocket> bind(std::uint16_t port, std::optional<std::uint8_t> dscp,
                             BufferSizeRequest send_buffer, BufferSizeRequest recv_buffer);

// Connects the socket to the peer and returns a writer and a reader handle of it; the caller
// closes the bound socket itself.
orvo::Result<std::pair<UdpSocket, UdpSocket>> connect(const UdpSocket& socket, const SocketAddress& peer,
                                                      Timeout timeout);

}  // namespace backend::udp

}  // namespace orvo_sockets
