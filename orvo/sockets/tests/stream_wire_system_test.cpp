// The stream socket's shards as they appear on the wire: captured with tshark on loopback, no
// datagram is longer than the maximum packet size, every packet takes the shards its size needs,
// and every datagram carries the DSCP marking.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace orvo_sockets {
namespace {

using namespace std::chrono_literals;
using kyv::test::ChildProcess;
using orvo_packets::EmptyHeader;

TEST(StreamWire, NoShardIsLongerThanTheMaximumPacketSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  if (!kyv::test::tool_installed("tshark")) GTEST_SKIP() << "tshark is not installed";
  const IpAddress loopback = IpAddress::v4(127, 0, 0, 1);
  const std::uint32_t packet_size = 1400;  // the setting; shards are at most 1404 bytes
  const std::size_t M = packet_size + 4;
  const std::uint8_t dscp = dscp_assured_forwarding(4, DropPrecedence::Low);

  // The engine's end, bound and connected by the backend's steps, and a client end on loopback.
  auto engine_socket = backend::udp::bind(0, dscp, MAXIMUM_BUFFER_SIZE, MAXIMUM_BUFFER_SIZE);
  auto client_socket = UdpSocket::bind({loopback, 0});
  ASSERT_TRUE(engine_socket && client_socket);
  const std::uint16_t client_port = client_socket->local_address()->port;
  const std::uint16_t engine_port = engine_socket->local_address()->port;
  auto engine_halves = backend::udp::connect(*engine_socket, *client_socket->local_address(), 1s);
  ASSERT_TRUE(engine_halves);
  ASSERT_TRUE(client_socket->connect({loopback, engine_port}));
  ASSERT_TRUE(client_socket->set_read_timeout(50ms));
  // Room for a whole burst of shards: the client reads them only after each packet is sent.
  const int room = 8 << 20;
  ASSERT_EQ(setsockopt(client_socket->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
  StreamSocket engine(make_writer(std::move(engine_halves->first)),
                      make_reader(std::move(engine_halves->second)), M);
  auto client_writer = client_socket->duplicate();
  StreamSocket client(make_writer(std::move(*client_writer)), make_reader(std::move(*client_socket)), M);

  // tshark prints each datagram of the engine's port as it sees it, and each canary sent to a port
  // of its own: once a canary shows, the capture is running.
  auto canary = UdpSocket::bind({loopback, 0});
  ASSERT_TRUE(canary);
  const std::uint16_t canary_port = canary->local_address()->port;
  const kyv::test::TempFolder folder("kyv-i19-wire");
  ChildProcess tshark({"tshark", "-i", "lo", "-l", "-f",
                       "udp and (src port " + std::to_string(engine_port) + " or dst port " +
                           std::to_string(canary_port) + ")",
                       "-T", "fields", "-e", "udp.dstport", "-e", "udp.length", "-e", "ip.dsfield.dscp"},
                      {.output = folder / "tshark.out", .one_output_file = true});
  const std::string canary_line = std::to_string(canary_port) + "\t";
  bool capturing = false;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !capturing && std::chrono::steady_clock::now() < until;) {
    const std::uint8_t ping[] = {1, 2, 3};
    ASSERT_TRUE(canary->send_to(ping, {loopback, canary_port}));
    capturing = tshark.wait_for_output(canary_line, 100ms);
  }
  ASSERT_TRUE(capturing) << tshark.output();

  // Payload sizes behind the empty audio header: one byte, exactly one shard, one byte more, a
  // 100,031-byte packet as a video frame of 100,000 bytes behind its 13-byte header makes.
  const std::size_t R = M - SHARD_HEADER_SIZE;
  const std::size_t sizes[] = {1, R, R + 1, 100'031, 250'000};
  auto sender = engine.request_stream<EmptyHeader>(AUDIO_STREAM);
  auto receiver = client.subscribe_to_stream<EmptyHeader>(AUDIO_STREAM, 4);
  std::size_t expected_shards = 0;
  for (std::size_t size : sizes) {
    auto buffer = sender.get_buffer(EmptyHeader{});
    ASSERT_TRUE(buffer);
    auto payload = buffer->get_range_mut(0, size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + size);
    ASSERT_TRUE(sender.send(std::move(*buffer)));
    expected_shards += shard_count(size, M);
    // The client puts it together again.
    std::optional<ReceiverData<EmptyHeader>> got;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !got && std::chrono::steady_clock::now() < until;) {
      auto r = client.recv();
      ASSERT_TRUE(r || r.error().is_try_again()) << r.error().to_string();
      if (auto data = receiver.recv(0ms)) got.emplace(std::move(*data));
    }
    ASSERT_TRUE(got) << size;
    auto [header, bytes] = *got->get();
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 13 + size));
  }
  EXPECT_EQ(expected_shards, 1 + 1 + 2 + 73 + 181);

  // Every shard, as tshark saw it.
  auto shard_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream in(tshark.output());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(std::to_string(client_port) + "\t")) lines.push_back(line);
    return lines;
  };
  kyv::test::eventually([&] { return shard_lines().size() >= expected_shards; }, 10s);
  tshark.stop();
  std::size_t datagrams = 0, largest = 0;
  for (const std::string& line : shard_lines()) {
    unsigned port = 0, marked = 0;
    std::size_t udp_length = 0;
    std::istringstream(line) >> port >> udp_length >> marked;
    largest = std::max(largest, udp_length - 8);
    EXPECT_LE(udp_length - 8, M) << line;
    EXPECT_EQ(marked, dscp) << line;
    ++datagrams;
  }
  EXPECT_EQ(datagrams, expected_shards);
  EXPECT_EQ(largest, M);
}

}  // namespace
}  // namespace orvo_sockets
