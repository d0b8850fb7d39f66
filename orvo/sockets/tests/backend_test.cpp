/*
 * Exercises the socket backend against real loopback sockets, each bound to port 0 so the system
 * picks a free port. It covers the mapping of DSCP choices to the IP type-of-service byte, how
 * buffer-size requests are logged and which error they return, and read time-outs. It also checks
 * that TCP connects try addresses in order, that accepts are filtered by the expected peer, and
 * that connected UDP halves send and receive. Failures fall into "try again" (time-outs, no
 * address) and every other error, and most tests check which one they get.
 */
#include "orvo/sockets/backend.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "test_support.hpp"

namespace orvo_sockets {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::kLoopback;

// The type-of-service byte is the DSCP shifted left by two, e.g. expedited forwarding 46 gives 184
// and AF41 34 gives 136.
TEST(SocketOptions, DscpChoicesGiveTheirTypeOfServiceByteOnARealSocket) {
  struct Case {
    const char* name;
    std::uint8_t dscp;
    std::uint8_t expected_dscp;
    std::uint8_t tos;
  };
  const Case cases[] = {
      {"best effort", DSCP_BEST_EFFORT, 0, 0},
      {"class selector 5", dscp_class_selector(5), 40, 160},
      {"class selector 6", dscp_class_selector(6), 48, 192},
      {"AF11", dscp_assured_forwarding(1, DropPrecedence::Low), 10, 40},
      {"AF41", dscp_assured_forwarding(4, DropPrecedence::Low), 34, 136},
      {"AF43", dscp_assured_forwarding(4, DropPrecedence::High), 38, 152},
      {"expedited forwarding", DSCP_EXPEDITED_FORWARDING, 46, 184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Class selector n is 8n (5 gives 40), and AF class c gives 8c plus 2 for low or 6 for high
    // drop precedence (AF43 gives 32 + 6 = 38).
    EXPECT_EQ(c.dscp, c.expected_dscp);
    EXPECT_EQ(type_of_service(c.dscp), c.tos);
    auto socket = backend::udp::bind(0, c.dscp, std::nullopt, std::nullopt);
    ASSERT_TRUE(socket);
    // Reads the byte back from the kernel, so this proves the bind applied it and not only that
    // the helper computes it.
    EXPECT_EQ(type_of_service_of(socket->fd()), c.tos);
  }
}

TEST(SocketOptions, NoDscpLeavesTheTypeOfServiceByteAlone) {
  auto socket = UdpSocket::bind({kLoopback, 0});
  ASSERT_TRUE(socket);
  // The first call sets 184; the nullopt call must then leave that value in place rather than
  // reset it to 0.
  set_dscp(socket->fd(), DSCP_EXPEDITED_FORWARDING);
  set_dscp(socket->fd(), std::nullopt);
  EXPECT_EQ(type_of_service_of(socket->fd()), 184);
}

TEST(SocketOptions, BufferSizesAreLoggedWithTheSizesTheSystemReports) {
  auto& log = capture(orvo::log::LevelFilter::Info);
  auto socket = UdpSocket::bind({kLoopback, 0});
  ASSERT_TRUE(socket);
  // The largest request arrives as -1; this system clamps it to its ceiling.
  ASSERT_TRUE(set_socket_buffers(socket->fd(), MAXIMUM_BUFFER_SIZE, 100'000));
  // The log must quote the sizes the kernel reports after the request, not the sizes that were
  // asked for.
  int send = 0, recv = 0;
  socklen_t length = sizeof send;
  getsockopt(socket->fd(), SOL_SOCKET, SO_SNDBUF, &send, &length);
  getsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &recv, &length);
  const auto messages = log.messages();
  // One message for the initial sizes, then one per buffer, send before recv.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with("Initial socket buffer size: send: ")) << messages[0];
  EXPECT_EQ(messages[1], "Set socket send buffer succeeded: " + std::to_string(send));
  EXPECT_EQ(messages[2], "Set socket recv buffer succeeded: " + std::to_string(recv));
}

TEST(SocketOptions, WithoutInfoLoggingNothingIsReadBackOrLogged) {
  auto& log = capture(orvo::log::LevelFilter::Warn);
  // Not a socket: every read and every request fails, and still nothing is logged or returned.
  EXPECT_TRUE(set_socket_buffers(0, MAXIMUM_BUFFER_SIZE, MAXIMUM_BUFFER_SIZE));
  EXPECT_TRUE(log.take().empty());
}

TEST(SocketOptions, AFailedReadOfTheSizesIsTheOneErrorReturned) {
  capture(orvo::log::LevelFilter::Info);
  // At Info level the initial read on a non-socket fails with ENOTSOCK, and that first failure is
  // what comes back.
  auto result = set_socket_buffers(0, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), std::error_code(ENOTSOCK, std::system_category()).message());
}

TEST(SocketOptions, AZeroReadTimeoutNeverMeansWaitForever) {
  auto socket = UdpSocket::bind({kLoopback, 0});
  ASSERT_TRUE(socket);
  // A zero socket time-out would mean blocking forever, so a positive value is stored instead and
  // the recv below fails with EAGAIN.
  ASSERT_TRUE(socket->set_read_timeout(0ns));
  EXPECT_GT(testing::read_timeout_of(socket->fd()), 0us);
  std::uint8_t byte;
  EXPECT_EQ(socket->recv(std::span(&byte, 1)).error(), std::errc::resource_unavailable_try_again);
}

// A port on loopback where nothing listens.
std::uint16_t closed_port() {
  auto listener = TcpListener::bind({kLoopback, 0});
  // The listener closes on return, which frees the port, so connects to it are refused.
  return listener->local_address()->port;  // closed again when the listener goes
}

TEST(TcpConnect, ARefusingAddressIsOther) {
  const IpAddress addresses[] = {kLoopback};
  auto result = backend::tcp::connect_to_client(1s, addresses, closed_port(), std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().is_try_again());
  EXPECT_EQ(result.error().error().message(), std::make_error_code(std::errc::connection_refused).message());
}

TEST(TcpConnect, NoAddressIsTryAgain) {
  // An empty address list gives "Try again", not a hard failure.
  auto result = backend::tcp::connect_to_client(1s, {}, 9, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_try_again());
  EXPECT_EQ(result.error().to_string(), "Try again");
}

TEST(TcpConnect, TriesTheAddressesInOrderAndKeepsTheWholeTimeoutForReads) {
  auto listener = TcpListener::bind({kLoopback, 0});
  ASSERT_TRUE(listener);
  // Nothing listens on 127.0.0.2 and 127.0.0.3 at that port: both refuse, the third accepts.
  const IpAddress addresses[] = {IpAddress::v4(127, 0, 0, 2), IpAddress::v4(127, 0, 0, 3), kLoopback};
  auto result = backend::tcp::connect_to_client(1s, addresses, listener->local_address()->port, std::nullopt,
                                                std::nullopt);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->first.peer_address()->ip, kLoopback);
  // The connect attempts used part of the second, yet the read time-out set on the stream is the
  // full 1s.
  EXPECT_EQ(testing::read_timeout_of(result->first.fd()), 1s);
  int nodelay = 0;
  socklen_t length = sizeof nodelay;
  getsockopt(result->first.fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
  EXPECT_NE(nodelay, 0);
  // The two handles are one connection.
  auto accepted = listener->accept(1s);
  ASSERT_TRUE(accepted);
  const std::uint8_t ping[] = {1, 2, 3};
  // Data written through the second handle must reach the accepted peer, because both handles
  // share one connection.
  ASSERT_TRUE(result->second.write_all(ping));
  std::uint8_t got[3];
  EXPECT_EQ(accepted->first.read(got), 3u);
}

TEST(TcpConnect, ASilentListenerTimesOutAsTryAgain) {
  // A listener that never accepts and whose queue is full drops further connection requests.
  auto listener = TcpListener::bind({kLoopback, 0});
  ASSERT_TRUE(listener);
  // A backlog of 0 keeps the queue as small as possible, so after a few connects later ones get no
  // answer within 200ms.
  ASSERT_EQ(::listen(listener->fd(), 0), 0);
  const IpAddress addresses[] = {kLoopback};
  const auto port = listener->local_address()->port;
  std::vector<backend::tcp::StreamPair> queued;
  // Up to 8 attempts: the first unanswered one must be "try again"; if all 8 are queued, the test
  // fails.
  for (int i = 0; i < 8; ++i) {
    auto result = backend::tcp::connect_to_client(200ms, addresses, port, std::nullopt, std::nullopt);
    if (!result) {
      EXPECT_TRUE(result.error().is_try_again()) << result.error().to_string();
      return;
    }
    queued.push_back(std::move(*result));
  }
  FAIL() << "every connection was queued";
}

TEST(TcpStreams, AClosedPeerReadsZeroBytes) {
  auto link = testing::tcp_link();
  { TcpStream gone = std::move(link.server); }
  std::uint8_t buffer[8];
  EXPECT_EQ(link.client.read(buffer), 0u);
}

TEST(TcpAccept, APeerOtherThanTheExpectedOneIsRefused) {
  auto listener = TcpListener::bind({kLoopback, 0});
  ASSERT_TRUE(listener);
  // The connect runs on its own thread so the accept below can see it, and it is joined before any
  // assertion.
  std::thread client([&] {
    const IpAddress addresses[] = {kLoopback};
    (void)backend::tcp::connect_to_client(1s, addresses, listener->local_address()->port, std::nullopt,
                                          std::nullopt);
  });
  auto result = backend::tcp::accept_from_server(*listener, IpAddress::v4(10, 0, 0, 1), 1s);
  client.join();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().is_try_again());
  // A wrong peer is a hard error, and the message names both the expected and the found address.
  EXPECT_EQ(result.error().to_string(), "Connected to wrong client: Expected: 10.0.0.1, Found 127.0.0.1");
}

TEST(TcpAccept, NoConnectionInTimeIsTryAgain) {
  auto listener = TcpListener::bind({kLoopback, 0});
  ASSERT_TRUE(listener);
  auto result = backend::tcp::accept_from_server(*listener, std::nullopt, 50ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_try_again());
}

TEST(UdpBackend, ConnectedHandlesSendAndReceiveDatagramsAndTimeOutAsTryAgain) {
  auto engine = backend::udp::bind(0, std::nullopt, std::nullopt, std::nullopt);
  auto client = UdpSocket::bind({kLoopback, 0});
  ASSERT_TRUE(engine && client);
  // Connects the engine socket to the client's address with a 50ms read time-out; the first half
  // writes and the second reads.
  auto halves = backend::udp::connect(*engine, *client->local_address(), 50ms);
  ASSERT_TRUE(halves);
  auto writer = make_writer(std::move(halves->first));
  auto reader = make_reader(std::move(halves->second));
  const std::uint8_t datagram[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(writer->send(datagram));
  std::uint8_t got[8];
  auto count = client->recv(got);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 5u);

  ASSERT_TRUE(client->send_to(datagram, {kLoopback, engine->local_address()->port}));
  std::uint8_t head[2];
  EXPECT_EQ(reader->peek(head), 2u);  // the start, left in place
  // The 5-byte datagram is cut to 2 and its rest is dropped, so the next recv finds nothing and
  // times out as try-again.
  EXPECT_EQ(reader->recv(head), 2u);  // the datagram, cut to the buffer
  auto nothing = reader->recv(got);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is_try_again());
}

}  // namespace
}  // namespace orvo_sockets
