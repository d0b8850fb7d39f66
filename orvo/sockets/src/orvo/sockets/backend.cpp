/*
 * Wraps POSIX socket calls into TCP stream, listener and UDP socket types that report failures as
 * std::error_code, and retries calls that a signal interrupts (EINTR). Addresses pass between
 * SocketAddress and the system's sockaddr forms through to_raw and from_raw. The writer and reader
 * adapters put either transport behind one interface for the stream socket, and handle_try_again
 * converts their read results. The connection steps build on these: a TCP connection, made in
 * either role, goes through finish_tcp to get its read time-out, no-delay and a second handle,
 * while a UDP socket is bound, connected and then duplicated into two handles.
 */
#include "orvo/sockets/backend.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "orvo/common/log.hpp"

namespace orvo_sockets {

namespace {

// Holds either a sockaddr_in or a sockaddr_in6 inside storage. length is the size of the one
// written and is what bind, connect and sendto receive. family reads ss_family, which shares its
// place with sin_family and sin6_family.
struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// Only the port needs htons: 8080 is stored as the bytes 0x1F 0x90. The octets are already in
// network order and are copied as they are.
RawAddress to_raw(const SocketAddress& address) {
  RawAddress raw;
  if (address.ip.is_v4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.ip.octets().data(), 4);
    std::memcpy(&raw.storage, &in, sizeof in);
    raw.length = sizeof in;
  } else {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(address.port);
    std::memcpy(&in.sin6_addr, address.ip.octets().data(), 16);
    std::memcpy(&raw.storage, &in, sizeof in);
    raw.length = sizeof in;
  }
  return raw;
}

// Any family other than AF_INET is read as a sockaddr_in6. ntohs turns the port back into host
// order.
SocketAddress from_raw(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &storage, sizeof in);
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &in.sin_addr, 4);
    return {IpAddress::v4(octets), ntohs(in.sin_port)};
  }
  sockaddr_in6 in{};
  std::memcpy(&in, &storage, sizeof in);
  std::array<std::uint8_t, 16> octets{};
  std::memcpy(octets.data(), &in.sin6_addr, 16);
  return {IpAddress::v6(octets), ntohs(in.sin6_port)};
}

using NameFunction = int (*)(int, sockaddr*, socklen_t*);

// function is getsockname or getpeername. Both take the storage size in length and write back the
// size actually used.
IoResult<SocketAddress> socket_name(int fd, NameFunction function) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (function(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::unexpected(last_error());
  return from_raw(storage);
}

// Reads the file status flags and calls F_SETFL only when the wanted set differs. Clearing
// O_NONBLOCK on a socket that is already blocking therefore costs a single fcntl.
IoResult<> set_flag(int fd, int flag, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(last_error());
  const int wanted = on ? (flags | flag) : (flags & ~flag);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(last_error());
  return {};
}

// SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
IoResult<Fd> new_socket(int family, int type) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return Fd(fd);
}

// Negative time-outs become 0, and the rest rounds up to whole milliseconds: 1500 µs becomes 2 ms
// and 1 ns becomes 1 ms rather than a poll that does not wait at all. The cap keeps the value
// within poll's int argument.
int poll_timeout_ms(Timeout timeout) {
  using namespace std::chrono;
  const auto ms = ceil<milliseconds>(std::max(timeout, Timeout::zero())).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 0x7FFF'FFFF));
}

// Waits for `events` on the descriptor; "timed out" when they do not come in time.
IoResult<> wait_for(int fd, short events, Timeout timeout) {
  pollfd p{fd, events, 0};
  // After EINTR, poll runs again with the whole time-out, so signals can stretch the total wait.
  for (;;) {
    const int n = ::poll(&p, 1, poll_timeout_ms(timeout));
    if (n > 0) return {};
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// The socket starts non-blocking so that connect returns at once with EINPROGRESS instead of
// waiting for the system's own connect time-out. Writability means the handshake has ended either
// way, and SO_ERROR tells which. A connect that succeeds immediately skips the wait.
IoResult<TcpStream> connect_with_timeout(const SocketAddress& address, Timeout timeout) {
  const RawAddress raw = to_raw(address);
  auto fd = new_socket(raw.family(), SOCK_STREAM | SOCK_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  if (::connect(fd->get(), raw.get(), raw.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(last_error());
    if (auto waited = wait_for(fd->get(), POLLOUT, timeout); !waited) return std::unexpected(waited.error());
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      return std::unexpected(last_error());
    if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  }
  // The stream is switched back to blocking because reads on it rely on the read time-out, not on
  // O_NONBLOCK.
  if (auto blocking = set_flag(fd->get(), O_NONBLOCK, false); !blocking)
    return std::unexpected(blocking.error());
  return TcpStream(std::move(*fd));
}

// Wraps a system error as ConnectionError::Other, not TryAgain.
template <class T>
ConnectionResult<T> other(std::error_code e) {
  return std::unexpected(orvo::ConnectionError::Other(orvo::Error(e)));
}

// Read time-out, no-delay and the second handle, as both TCP roles finish a connection.
ConnectionResult<backend::tcp::StreamPair> finish_tcp(TcpStream stream, Timeout read_timeout) {
  if (auto r = stream.set_read_timeout(read_timeout); !r) return other<backend::tcp::StreamPair>(r.error());
  if (auto r = stream.set_nodelay(); !r) return other<backend::tcp::StreamPair>(r.error());
  // The duplicate becomes the pair's second element, so one handle can block in a read while the
  // other writes.
  auto copy = stream.duplicate();
  if (!copy) return other<backend::tcp::StreamPair>(copy.error());
  return backend::tcp::StreamPair(std::move(stream), std::move(*copy));
}

}  // namespace

// --- TCP ---

IoResult<TcpStream> TcpStream::duplicate() const {
  auto fd = fd_.duplicate();
  if (!fd) return std::unexpected(fd.error());
  return TcpStream(std::move(*fd));
}

IoResult<> TcpStream::set_nodelay() const {
  const int on = 1;
  if (::setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return std::unexpected(last_error());
  return {};
}

// A result of 0 means the peer has closed the connection; the loop only repeats on EINTR.
IoResult<std::size_t> TcpStream::read(std::span<std::uint8_t> buffer) const {
  for (;;) {
    const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<std::size_t> TcpStream::peek(std::span<std::uint8_t> buffer, bool fill) const {
  for (;;) {
    // MSG_WAITALL makes a peek with fill wait until the whole buffer is available, the read
    // time-out passes or the peer closes. Without fill it returns whatever is waiting.
    const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), fill ? MSG_PEEK | MSG_WAITALL : MSG_PEEK);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// send may write only part of the bytes, so the loop advances through the span until it is empty.
IoResult<> TcpStream::write_all(std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    // No SIGPIPE for a peer that went away: the write fails instead.
    const ssize_t n = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A count of 0 would loop for ever without progress, so it is reported as broken_pipe.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<SocketAddress> TcpStream::peer_address() const {
  return socket_name(fd(), ::getpeername);
}

IoResult<SocketAddress> TcpStream::local_address() const {
  return socket_name(fd(), ::getsockname);
}

// SO_REUSEADDR is set without checking its result. It lets a port still held in TIME_WAIT be bound
// again. The listen backlog is 16.
IoResult<TcpListener> TcpListener::bind(const SocketAddress& address) {
  const RawAddress raw = to_raw(address);
  auto fd = new_socket(raw.family(), SOCK_STREAM);
  if (!fd) return std::unexpected(fd.error());
  const int on = 1;
  ::setsockopt(fd->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd->get(), raw.get(), raw.length) != 0 || ::listen(fd->get(), 16) != 0)
    return std::unexpected(last_error());
  return TcpListener(std::move(*fd));
}

IoResult<SocketAddress> TcpListener::local_address() const {
  return socket_name(fd(), ::getsockname);
}

// poll gives the otherwise blocking listener a time-out. The accepted socket gets SOCK_CLOEXEC and
// stays blocking.
IoResult<std::pair<TcpStream, SocketAddress>> TcpListener::accept(Timeout timeout) const {
  if (auto waited = wait_for(fd(), POLLIN, timeout); !waited) return std::unexpected(waited.error());
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const int fd = ::accept4(this->fd(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return std::pair(TcpStream(Fd(fd)), from_raw(storage));
}

// --- UDP ---

IoResult<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
  const RawAddress raw = to_raw(address);
  auto fd = new_socket(raw.family(), SOCK_DGRAM);
  if (!fd) return std::unexpected(fd.error());
  if (::bind(fd->get(), raw.get(), raw.length) != 0) return std::unexpected(last_error());
  return UdpSocket(std::move(*fd));
}

IoResult<UdpSocket> UdpSocket::duplicate() const {
  auto fd = fd_.duplicate();
  if (!fd) return std::unexpected(fd.error());
  return UdpSocket(std::move(*fd));
}

// Connecting a UDP socket fixes its peer, so send and recv need no address and the system drops
// datagrams from other sources.
IoResult<> UdpSocket::connect(const SocketAddress& peer) const {
  const RawAddress raw = to_raw(peer);
  if (::connect(fd(), raw.get(), raw.length) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<> UdpSocket::set_nonblocking() const {
  return set_flag(fd(), O_NONBLOCK, true);
}

IoResult<> UdpSocket::set_broadcast() const {
  const int on = 1;
  if (::setsockopt(fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return std::unexpected(last_error());
  return {};
}

// Success means only that send did not fail, because a datagram is sent whole or not at all.
IoResult<> UdpSocket::send(std::span<const std::uint8_t> bytes) const {
  for (;;) {
    if (::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) return {};
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<> UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const {
  const RawAddress raw = to_raw(to);
  for (;;) {
    if (::sendto(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL, raw.get(), raw.length) >= 0) return {};
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// A datagram longer than the buffer is cut to it, and the rest of it is lost.
IoResult<std::size_t> UdpSocket::recv(std::span<std::uint8_t> buffer) const {
  for (;;) {
    const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<std::pair<std::size_t, SocketAddress>> UdpSocket::recv_from(std::span<std::uint8_t> buffer) const {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const ssize_t n =
        ::recvfrom(fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
    if (n >= 0) return std::pair(static_cast<std::size_t>(n), from_raw(storage));
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<std::size_t> UdpSocket::peek(std::span<std::uint8_t> buffer) const {
  for (;;) {
    const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), MSG_PEEK);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<SocketAddress> UdpSocket::local_address() const {
  return socket_name(fd(), ::getsockname);
}

// --- writer and reader of either transport ---

namespace {

// Each send writes the whole message with write_all, so a shard is never left half written on the
// stream.
class TcpWriter final : public SocketWriter {
 public:
  explicit TcpWriter(TcpStream stream) : stream_(std::move(stream)) {}
  orvo::Result<void> send(std::span<const std::uint8_t> bytes) override {
    if (auto r = stream_.write_all(bytes); !r) return std::unexpected(orvo::Error(r.error()));
    return {};
  }

 private:
  TcpStream stream_;
};

// A closed peer reads nothing, at once and for ever; the caller, which loops until its connection
// notices, is paced instead of spinning a core.
void pace_closed_peer(const IoResult<std::size_t>& result, std::size_t wanted) {
  // For recv, wanted is 1, so only an empty read sleeps. For a filling peek, any short result
  // sleeps, which covers a time-out with part of the bytes as well as a closed peer.
  if (result && *result < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads the byte stream of a TCP connection, pacing reads that come back short.
class TcpReader final : public SocketReader {
 public:
  explicit TcpReader(TcpStream stream) : stream_(std::move(stream)) {}
  ConnectionResult<std::size_t> recv(std::span<std::uint8_t> buffer) override {
    auto result = stream_.read(buffer);
    pace_closed_peer(result, 1);
    return orvo::handle_try_again(std::move(result));
  }
  ConnectionResult<std::size_t> peek(std::span<std::uint8_t> buffer) override {
    auto result = stream_.peek(buffer, /*fill=*/true);
    pace_closed_peer(result, buffer.size());
    return orvo::handle_try_again(std::move(result));
  }
  // A byte stream has no message boundaries, so the caller frames messages itself, using peek to
  // wait for whole headers.
  bool takes_whole_messages() const override { return false; }
  IoResult<> set_read_timeout(Timeout timeout) override { return stream_.set_read_timeout(timeout); }

 private:
  TcpStream stream_;
};

class UdpWriter final : public SocketWriter {
 public:
  explicit UdpWriter(UdpSocket socket) : socket_(std::move(socket)) {}
  orvo::Result<void> send(std::span<const std::uint8_t> bytes) override {
    if (auto r = socket_.send(bytes); !r) return std::unexpected(orvo::Error(r.error()));
    return {};
  }

 private:
  UdpSocket socket_;
};

// Unlike TcpReader, no pacing is applied: a read of 0 bytes here is an empty datagram, not a
// closed peer.
class UdpReader final : public SocketReader {
 public:
  explicit UdpReader(UdpSocket socket) : socket_(std::move(socket)) {}
  ConnectionResult<std::size_t> recv(std::span<std::uint8_t> buffer) override {
    return orvo::handle_try_again(socket_.recv(buffer));
  }
  ConnectionResult<std::size_t> peek(std::span<std::uint8_t> buffer) override {
    return orvo::handle_try_again(socket_.peek(buffer));
  }
  bool takes_whole_messages() const override { return true; }
  IoResult<> set_read_timeout(Timeout timeout) override { return socket_.set_read_timeout(timeout); }

 private:
  UdpSocket socket_;
};

}  // namespace

std::unique_ptr<SocketWriter> make_writer(TcpStream stream) {
  return std::make_unique<TcpWriter>(std::move(stream));
}
std::unique_ptr<SocketReader> make_reader(TcpStream stream) {
  return std::make_unique<TcpReader>(std::move(stream));
}
std::unique_ptr<SocketWriter> make_writer(UdpSocket socket) {
  return std::make_unique<UdpWriter>(std::move(socket));
}
std::unique_ptr<SocketReader> make_reader(UdpSocket socket) {
  return std::make_unique<UdpReader>(std::move(socket));
}

// --- the connection steps ---

namespace backend::tcp {

// An empty address list gives TryAgain without any attempt. Each address gets an equal share: 3 s
// over three addresses gives 1 s each. result keeps the last failure, and the loop stops at the
// first success.
ConnectionResult<StreamPair> connect_to_client(Timeout timeout, std::span<const IpAddress> addresses,
                                               std::uint16_t port, BufferSizeRequest send_buffer,
                                               BufferSizeRequest recv_buffer) {
  if (addresses.empty()) return orvo::try_again<StreamPair>();
  const Timeout share = timeout / static_cast<Timeout::rep>(addresses.size());
  ConnectionResult<TcpStream> result = orvo::try_again<TcpStream>();
  for (const IpAddress& address : addresses) {
    result = orvo::handle_try_again(connect_with_timeout({address, port}, share));
    if (result) break;
  }
  if (!result) return std::unexpected(std::move(result.error()));
  (void)set_socket_buffers(result->fd(), send_buffer, recv_buffer);
  // The connection's read time-out is the whole timeout, not the share used for connecting.
  return finish_tcp(std::move(*result), timeout);
}

// Only the IP address is compared with expected_peer; the peer's port is ignored.
ConnectionResult<StreamPair> accept_from_server(const TcpListener& listener,
                                                std::optional<IpAddress> expected_peer, Timeout timeout) {
  auto accepted = orvo::handle_try_again(listener.accept(timeout));
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  auto& [stream, peer] = *accepted;
  if (expected_peer && *expected_peer != peer.ip)
    return std::unexpected(orvo::ConnectionError::Other(
        orvo::Error("Connected to wrong client: Expected: " + expected_peer->to_string() + ", Found " +
                    peer.ip.to_string())));
  return finish_tcp(std::move(stream), timeout);
}

}  // namespace backend::tcp

namespace backend::udp {

orvo::Result<UdpSocket> bind(std::uint16_t port, std::optional<std::uint8_t> dscp,
                             BufferSizeRequest send_buffer, BufferSizeRequest recv_buffer) {
  auto socket = UdpSocket::bind({IpAddress::v4(0, 0, 0, 0), port});
  if (!socket) return std::unexpected(orvo::Error(socket.error()));
  (void)set_socket_buffers(socket->fd(), send_buffer, recv_buffer);
  set_dscp(socket->fd(), dscp);
  return std::move(*socket);
}

// The read time-out is set before duplicating, so both new handles share it and the connected
// peer. socket itself stays with the caller.
orvo::Result<std::pair<UdpSocket, UdpSocket>> connect(const UdpSocket& socket, const SocketAddress& peer,
                                                      Timeout timeout) {
  if (auto r = socket.connect(peer); !r) return std::unexpected(orvo::Error(r.error()));
  if (auto r = socket.set_read_timeout(timeout); !r) return std::unexpected(orvo::Error(r.error()));
  auto writer = socket.duplicate();
  if (!writer) return std::unexpected(orvo::Error(writer.error()));
  auto reader = socket.duplicate();
  if (!reader) return std::unexpected(orvo::Error(reader.error()));
  return std::pair(std::move(*writer), std::move(*reader));
}

}  // namespace backend::udp

}  // namespace orvo_sockets
