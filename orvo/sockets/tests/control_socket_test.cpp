#include "orvo/sockets/control_socket.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "kyv/test_support/eventually.hpp"
#include "test_messages.hpp"
#include "test_support.hpp"

namespace orvo_sockets {
namespace {

using namespace std::chrono_literals;
using testing::kLoopback;
using testing::TestMessage;

Bytes frame_of(const TestMessage& m) {
  Bytes payload = orvo_packets::encode(m);
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes frame(4 + payload.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  return frame;
}

// The engine's end (connected out, as the engine connects to the client) and the peer's raw end.
struct Link {
  ProtoControlSocket socket;
  TcpStream peer;
};
Link link(Timeout timeout = 1s) {
  auto listener = TcpListener::bind({kLoopback, 0});
  EXPECT_TRUE(listener);
  auto connected = ProtoControlSocket::connect_to(timeout, ControlPeer::clients({kLoopback}),
                                                  listener->local_address()->port);
  EXPECT_TRUE(connected);
  EXPECT_EQ(connected->second, kLoopback);
  auto accepted = listener->accept(1s);
  EXPECT_TRUE(accepted);
  return {std::move(connected->first), std::move(accepted->first)};
}

TEST(ControlSocket, AFrameIsTheBigEndianPayloadLengthThenThePayload) {
  auto [socket, peer] = link();
  const TestMessage message{.text = "a", .number = 7};  // 8 + 1 + 4 = 13 payload bytes
  ASSERT_TRUE(socket.send(message));
  std::uint8_t got[64];
  const auto n = peer.read(got);
  ASSERT_TRUE(n);
  const Bytes expected = {0, 0, 0, 13, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 7, 0, 0, 0};
  EXPECT_EQ(Bytes(got, got + *n), expected);
}

TEST(ControlSocket, BothRolesExchangeMessages) {
  auto listener = TcpListener::bind({kLoopback, 0});
  ASSERT_TRUE(listener);
  std::optional<ProtoControlSocket> client_side;
  std::thread client([&] {
    auto accepted = ProtoControlSocket::connect_to(1s, ControlPeer::server(*listener));
    ASSERT_TRUE(accepted);
    client_side.emplace(std::move(accepted->first));
  });
  auto engine =
      ProtoControlSocket::connect_to(1s, ControlPeer::clients({kLoopback}), listener->local_address()->port);
  client.join();
  ASSERT_TRUE(engine && client_side);
  ASSERT_TRUE(client_side->send(TestMessage{.text = "hello", .number = 1}));
  auto got = engine->first.recv<TestMessage>(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "hello");
}

TEST(ControlSocket, AFrameInThreePiecesIsCompletedAcrossTimedOutReceives) {
  auto [socket, peer] = link();
  auto [sender, receiver] = *std::move(socket).split<TestMessage, TestMessage>(20ms);
  const Bytes frame = frame_of(TestMessage{.text = "three pieces", .number = 3});
  const std::size_t cut1 = 2, cut2 = 10;
  ASSERT_TRUE(peer.write_all(std::span(frame).first(cut1)));
  EXPECT_TRUE(receiver.recv(30ms).error().is_try_again());
  ASSERT_TRUE(peer.write_all(std::span(frame).subspan(cut1, cut2 - cut1)));
  EXPECT_TRUE(receiver.recv(30ms).error().is_try_again());
  ASSERT_TRUE(peer.write_all(std::span(frame).subspan(cut2)));
  auto got = receiver.recv(1s);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->text, "three pieces");
  EXPECT_EQ(got->number, 3u);
}

TEST(ControlSocket, HalfAPrefixStaysUnreadWhenTheDeadlinePasses) {
  auto [socket, peer] = link(20ms);
  const std::uint8_t half[] = {0, 0};
  ASSERT_TRUE(peer.write_all(half));
  auto got = socket.recv<TestMessage>(30ms);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_try_again());
  std::uint8_t left[4];
  EXPECT_EQ(socket.stream().peek(left), 2u);
}

TEST(ControlSocket, BadFramesEndTheConnection) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string error;
  };
  const Case cases[] = {
      // An empty payload decodes as no message of the protocol.
      {"empty payload", {0, 0, 0, 0}, ""},
      // A length the receiver must not allocate for.
      {"4 GiB payload",
       {0xFF, 0xFF, 0xFF, 0xFF},
       "Control frame of 4294967295 bytes is longer than the limit of 16777216 bytes"},
      {"just over the limit",
       {0x01, 0x00, 0x00, 0x01},
       "Control frame of 16777217 bytes is longer than the limit of 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [socket, peer] = link();
    ASSERT_TRUE(peer.write_all(c.frame));
    auto got = socket.recv<TestMessage>(1s);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().is_try_again());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

TEST(ControlSocket, AFrameAtTheLimitIsReceived) {
  // Generous read time-out and deadline: they only bound 16 MiB under a sanitizer on a busy machine.
  auto [socket, peer] = link(10s);
  const Bytes frame = frame_of(TestMessage{.text = std::string(MAX_CONTROL_PAYLOAD - 12, 'x'), .number = 9});
  std::thread writer([&, &peer = peer] { ASSERT_TRUE(peer.write_all(frame)); });
  auto got = socket.recv<TestMessage>(30s);
  writer.join();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->text.size(), MAX_CONTROL_PAYLOAD - 12);
}

// The peer's end closed (an adb forward with nothing behind it does this): the receive fails at once,
// not with a time-out to be waited out, and says so; a frame cut off by the close too.
TEST(ControlSocket, AClosedPeerEndsTheReceiveAtOnce) {
  for (const bool cut_frame : {false, true}) {
    SCOPED_TRACE(cut_frame ? "inside a frame" : "between frames");
    auto [socket, peer] = link();
    if (cut_frame) {
      Bytes frame = frame_of(TestMessage{.text = "cut", .number = 1});
      frame.resize(frame.size() - 2);
      ASSERT_TRUE(peer.write_all(frame));
    }
    { TcpStream gone = std::move(peer); }
    auto got = socket.recv<TestMessage>(30s);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().is_try_again());
    EXPECT_TRUE(is_peer_closed(got.error())) << got.error().to_string();
  }
  auto [socket, peer] = link();
  auto halves = std::move(socket).split<TestMessage, TestMessage>(100ms);
  ASSERT_TRUE(halves);
  { TcpStream gone = std::move(peer); }
  auto got = halves->second.recv(30s);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_peer_closed(got.error()));
}

// Times the thread has blocked so far (/proc): each of the socket's read time-outs wakes a thread
// waiting in a receive, which then blocks again.
std::uint64_t voluntary_switches(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoull(line.substr(24));
  return 0;
}

// A receive waits for its whole time-out, also when the socket's own read time-out is shorter.
TEST(ControlSocket, AReceiveWaitsPastTheSocketsReadTimeOut) {
  auto [socket, peer] = link(20ms);
  const pid_t receiver = ::gettid();
  const std::uint64_t before = voluntary_switches(receiver);
  std::thread writer([&, &peer = peer] {
    // Written once the receiving thread has blocked again after several of the socket's read
    // time-outs: a receive that gave up at the first one never blocks that often.
    EXPECT_TRUE(kyv::test::eventually([&] { return voluntary_switches(receiver) >= before + 4; }, 10s))
        << "the receive stopped waiting";
    ASSERT_TRUE(peer.write_all(frame_of(TestMessage{.text = "late", .number = 2})));
  });
  auto got = socket.recv<TestMessage>(30s);
  writer.join();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->text, "late");
}

TEST(ControlSocket, SplitHalvesWorkFromTwoThreads) {
  auto [socket, peer] = link();
  auto halves = std::move(socket).split<TestMessage, TestMessage>(500ms);
  ASSERT_TRUE(halves);
  auto& [sender, receiver] = *halves;
  ProtoControlSocket client(std::move(peer));
  std::thread echo([&] {
    for (int i = 0; i < 3; ++i) {
      auto m = client.recv<TestMessage>(1s);
      ASSERT_TRUE(m);
      m->number += 100;
      ASSERT_TRUE(client.send(*m));
    }
  });
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(TestMessage{.text = "ping", .number = i}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto m = receiver.recv(1s);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->number, 100 + i);
  }
  echo.join();
}

}  // namespace
}  // namespace orvo_sockets
