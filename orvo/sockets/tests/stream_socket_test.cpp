/*
 * Tests how a stream socket cuts packets into shards and puts them back together, over UDP and TCP
 * on loopback. RecordingWriter and recording_socket capture the shards a sender writes, and
 * shards_of turns one packet into its shards with a chosen packet index. UdpReceiving and tcp_pair
 * feed raw bytes into a receiving socket whose recv() does the reassembly. Packets reach a
 * StreamReceiver subscribed to their stream id, and drain reads them out and checks each payload
 * against what was sent.
 */
#include "orvo/sockets/stream_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "test_messages.hpp"
#include "test_support.hpp"

namespace orvo_sockets {
namespace {

using namespace std::chrono_literals;
using orvo_packets::EmptyHeader;
using testing::TestHeader;

constexpr std::size_t M = 1404;  // a packet size setting of 1400
// Data bytes per shard. The cases below imply an 18-byte shard header, which makes R 1386.
constexpr std::size_t R = M - SHARD_HEADER_SIZE;

// Keeps every shard written; fails the n-th send when asked to.
class RecordingWriter final : public SocketWriter {
 public:
  // fail_at counts shards already recorded. With 1, the first send succeeds and the second and
  // every later one fail, since a failed send records nothing.
  explicit RecordingWriter(std::vector<Bytes>& shards, int fail_at = -1)
      : shards_(shards), fail_at_(fail_at) {}
  orvo::Result<void> send(std::span<const std::uint8_t> bytes) override {
    if (static_cast<int>(shards_.size()) == fail_at_) return orvo::fail("network down");
    shards_.emplace_back(bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::vector<Bytes>& shards_;
  int fail_at_;
};

// A socket that only sends, into `shards`.
StreamSocket recording_socket(std::vector<Bytes>& shards, std::size_t max_packet_size = M, int fail_at = -1) {
  // No reader is given, so this socket only writes.
  return StreamSocket(std::make_unique<RecordingWriter>(shards, fail_at), nullptr, max_packet_size);
}

Bytes payload_of(std::size_t size, std::uint8_t seed = 0) {
  Bytes payload(size);
  // Byte i is i * 7 + seed modulo 256, so packets built with different seeds differ, and a shifted
  // or misplaced byte shows in the comparison.
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return payload;
}

// The shards of one packet as the sender writes them.
std::vector<Bytes> shards_of(std::uint16_t stream, const TestHeader& header, const Bytes& payload,
                             std::uint32_t index = 0) {
  // A fresh socket and sender are made per call, so the sender always starts at packet index 0.
  std::vector<Bytes> shards;
  auto socket = recording_socket(shards);
  auto sender = socket.request_stream<TestHeader>(stream);
  auto buffer = sender.get_buffer(header);
  EXPECT_TRUE(buffer);
  auto range = buffer->get_range_mut(0, payload.size());
  std::copy(payload.begin(), payload.end(), range.begin());
  EXPECT_TRUE(sender.send(std::move(*buffer)));
  // The wanted index is then patched, big-endian, into bytes 6 to 9 of every shard.
  for (Bytes& shard : shards) {
    for (int i = 0; i < 4; ++i) shard[6 + i] = static_cast<std::uint8_t>(index >> (8 * (3 - i)));
  }
  return shards;
}

// Reads width bytes at offset at as one big-endian number.
std::uint32_t field(const Bytes& shard, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | shard[at + i];
  return v;
}

TEST(StreamShards, CountsAndSizesForTheExamplePacketSizes) {
  struct Case {
    const char* name;
    std::size_t payload;  // after the 9-byte test header
    std::size_t shards;
    std::size_t last_size;
  };
  // h is the encoded size of TestHeader, which precedes the payload in the packet's data.
  constexpr std::size_t h = 9;
  // Take the last case: 100,013 data bytes at R = 1386 per shard make 72 full shards and 221 bytes
  // over, so 73 shards, the last of 221 + 18 = 239 bytes. The first case has only the header as
  // data, so its one shard is 18 + 9 = 27 bytes.
  const Case cases[] = {
      {"one data byte", 1 - 1 + 0, 1, 18 + h},
      {"exactly one shard of data", R - h, 1, M},
      {"one byte more", R - h + 1, 2, 19},
      {"video frame of 100,000 bytes behind a 13-byte header", 100'000 + 13 - h, 73, 239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shards = shards_of(VIDEO_STREAM, TestHeader{.frame = 1, .key = true}, payload_of(c.payload), 42);
    ASSERT_EQ(shards.size(), c.shards);
    EXPECT_EQ(shard_count(h + c.payload, M), c.shards);
    EXPECT_EQ(shards.back().size(), c.last_size);
    for (std::size_t i = 0; i < shards.size(); ++i) {
      EXPECT_LE(shards[i].size(), M);
      // The first field holds the shard's length minus its own four bytes. Then come the stream id
      // (2 bytes) and the packet index, shard count and shard index (4 bytes each).
      EXPECT_EQ(field(shards[i], 0, 4), shards[i].size() - 4);
      EXPECT_EQ(field(shards[i], 4, 2), VIDEO_STREAM);
      EXPECT_EQ(field(shards[i], 6, 4), 42u);
      EXPECT_EQ(field(shards[i], 10, 4), c.shards);
      EXPECT_EQ(field(shards[i], 14, 4), i);
    }
  }
}

TEST(StreamShards, AFailedSendKeepsThePacketIndex) {
  std::vector<Bytes> shards;
  auto socket = recording_socket(shards, M, /*fail_at=*/1);
  auto sender = socket.request_stream<TestHeader>(VIDEO_STREAM);
  auto buffer = sender.get_buffer(TestHeader{});
  // 2R data bytes plus the 9-byte header need three shards, and the writer fails on the second, so
  // send fails and the index must not advance.
  buffer->get_range_mut(0, 2 * R);
  EXPECT_FALSE(sender.send(std::move(*buffer)));
  EXPECT_EQ(shards.size(), 1u);  // the first shard stays sent
  EXPECT_EQ(sender.next_packet_index(), 0u);
}

TEST(StreamShards, AnEmptyPacketSendsNothingButCountsAnIndex) {
  std::vector<Bytes> shards;
  auto socket = recording_socket(shards);
  auto sender = socket.request_stream<EmptyHeader>(AUDIO_STREAM);
  // A packet with no data writes no shard, yet the sender's index still moves to 1.
  ASSERT_TRUE(sender.send_header(EmptyHeader{}));
  EXPECT_TRUE(shards.empty());
  EXPECT_EQ(sender.next_packet_index(), 1u);
  // A copy counts on its own from where the original stood.
  auto copy = sender;
  ASSERT_TRUE(copy.send_header(EmptyHeader{}));
  EXPECT_EQ(copy.next_packet_index(), 2u);
  EXPECT_EQ(sender.next_packet_index(), 1u);
}

TEST(StreamShards, WrappingComparison) {
  struct Case {
    std::uint32_t a, b;
    std::strong_ordering expected;
  };
  // wrapping_cmp compares modulo 2^32: 0 is one step after 4,294,967,295 and so greater, and
  // 2,147,483,646 ahead still counts as newer.
  const Case cases[] = {
      {5, 5, std::strong_ordering::equal},
      {6, 5, std::strong_ordering::greater},
      {5, 6, std::strong_ordering::less},
      {0, 4'294'967'295u, std::strong_ordering::greater},
      {2'147'483'646u, 0, std::strong_ordering::greater},
      {2'147'483'647u, 0, std::strong_ordering::less},  // exactly 2^31 - 1 ahead counts as older
  };
  for (const Case& c : cases) EXPECT_EQ(wrapping_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// A receiving stream socket on loopback UDP, fed raw datagrams by `inject`.
struct UdpReceiving {
  UdpSocket peer;
  StreamSocket socket;

  // link.a receives, and a duplicate of it writes; link.b becomes the peer that injects datagrams.
  // The 20 ms read timeout lets recv return try-again once nothing is waiting.
  static UdpReceiving make(std::size_t max_packet_size = M) {
    auto link = testing::udp_link();
    EXPECT_TRUE(link.a.set_read_timeout(20ms));
    auto writer = link.a.duplicate();
    return {std::move(link.b),
            StreamSocket(make_writer(std::move(*writer)), make_reader(std::move(link.a)), max_packet_size)};
  }
  void inject(std::span<const std::uint8_t> datagram) { ASSERT_TRUE(peer.send(datagram)); }
  // Handles every waiting datagram; any error other than a time-out fails the test.
  void pump() {
    // The cap turns a receive loop that never runs dry into a test failure instead of a hang.
    for (int i = 0; i < 100'000; ++i) {
      auto r = socket.recv();
      if (!r) {
        ASSERT_TRUE(r.error().is_try_again()) << r.error().to_string();
        return;
      }
    }
    FAIL() << "reception did not come to rest";
  }
};

struct Delivered {
  std::uint64_t frame;
  bool loss;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

std::vector<Delivered> drain(StreamReceiver<TestHeader>& receiver,
                             const std::map<std::uint64_t, Bytes>& payloads) {
  std::vector<Delivered> out;
  for (;;) {
    // A zero wait returns at once. A "Try again" error means a stale packet was dropped and its
    // buffer freed, so the loop goes on; any other error ends the drain.
    auto data = receiver.recv(0ms);
    if (!data) {
      if (data.error().to_string() == "Try again") continue;  // a stale packet was dropped
      break;
    }
    auto [header, payload] = *data->get();
    // Every delivered payload must match what was sent for its frame; map::at throws for a frame
    // that was never sent.
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), payloads.at(header.frame)) << "frame " << header.frame;
    out.push_back({header.frame, data->had_packet_loss()});
  }
  return out;
}

TEST(StreamReassembly, ShardsInAnyOrder) {
  // Packets 0, 1 and 2 of 5, 3 and 4 shards; a step is (packet, shard).
  using Step = std::pair<int, int>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Delivered> delivered;
  };
  // These sizes include the 9-byte header: packet 0 needs 5 shards, packet 1 needs 3 and packet 2
  // needs 4.
  const std::size_t sizes[] = {4 * R + 100, 2 * R + 1, 3 * R + 700};
  // In the interleaved case, packet 1's three shards are all in by the sixth step, so it is
  // delivered first; packet 0, completed later, is older and is dropped. In the loss cases packet
  // 1 never gets shard 1, so packet 2 arrives flagged, and a later shard of packet 1 does not
  // bring it back.
  const Case cases[] = {
      {"in order", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, {{0, false}}},
      {"reversed", {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}, {{0, false}}},
      {"scrambled", {{0, 2}, {0, 0}, {0, 4}, {0, 1}, {0, 3}}, {{0, false}}},
      {"duplicated",
       {{0, 0}, {0, 0}, {0, 1}, {0, 3}, {0, 1}, {0, 2}, {0, 2}, {0, 3}, {0, 4}, {0, 4}, {0, 2}},
       {{0, false}}},
      {"packets interleaved",
       {{1, 2}, {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {0, 3}, {0, 4}},
       {{1, false}}},  // 0 completes after 1 and is stale
      {"a lost shard loses its packet and flags the next",
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3}},
       {{0, false}, {2, true}}},
      {"a late shard of a lost packet changes nothing",
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {2, 3}, {2, 2}, {2, 1}, {2, 0}, {1, 1}, {1, 2}},
       {{0, false}, {2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = UdpReceiving::make();
    // Ten buffers, more than three packets need, so no case runs short.
    auto receiver = rx.socket.subscribe_to_stream<TestHeader>(VIDEO_STREAM, 10);
    std::map<std::uint64_t, Bytes> payloads;
    std::vector<std::vector<Bytes>> packets;
    for (std::uint32_t p = 0; p < 3; ++p) {
      payloads[p] = payload_of(sizes[p] - 9, static_cast<std::uint8_t>(p));
      packets.push_back(shards_of(VIDEO_STREAM, TestHeader{.frame = p, .key = p == 0}, payloads[p], p));
    }
    // Shards go out as raw datagrams, so each case's order and duplicates reach the socket as
    // written.
    for (auto [p, s] : c.steps) rx.inject(packets[p][s]);
    rx.pump();
    EXPECT_EQ(drain(receiver, payloads), c.delivered);
  }
}

// Sends whole packets of the given indices on one stream and returns the deliveries.
struct IndexedDelivery : UdpReceiving {
  StreamReceiver<TestHeader> receiver;
  std::map<std::uint64_t, Bytes> payloads;

  // make() builds the base first, so socket exists before the subscription is taken from it.
  explicit IndexedDelivery(std::size_t buffers)
      : UdpReceiving(make()), receiver(socket.subscribe_to_stream<TestHeader>(TRACKING_STREAM, buffers)) {}
  // The default 3R bytes of payload plus the header make four shards, all injected and pumped
  // before returning.
  void send(std::uint32_t index, std::size_t size = 3 * R) {
    payloads[index] = payload_of(size, static_cast<std::uint8_t>(index));
    for (auto& shard : shards_of(TRACKING_STREAM, TestHeader{.frame = index}, payloads[index], index))
      inject(shard);
    pump();
  }
};

TEST(StreamReassembly, IndicesWrapWithoutALoss) {
  IndexedDelivery d(10);
  // The largest index followed by 0 is one step ahead, so the second packet arrives without a loss
  // flag.
  d.send(4'294'967'295u);
  d.send(0);
  EXPECT_EQ(drain(d.receiver, d.payloads), (std::vector<Delivered>{{4'294'967'295u, false}, {0, false}}));
}

TEST(StreamReassembly, ALatePacketIsDroppedOnDeliveryAndItsBufferComesBack) {
  IndexedDelivery d(1);  // one buffer: nothing arrives unless each one comes back
  d.send(5);
  EXPECT_EQ(drain(d.receiver, d.payloads), (std::vector<Delivered>{{5, false}}));
  // Index 6 is skipped, so 7 arrives with its loss flag set.
  d.send(7);
  EXPECT_EQ(drain(d.receiver, d.payloads), (std::vector<Delivered>{{7, true}}));
  // 6 is older than the 7 already delivered, so recv drops it with "Try again" and the one buffer
  // comes back. 8 can then still arrive, and since it follows 7 it carries no loss flag.
  d.send(6);
  auto stale = d.receiver.recv(100ms);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "Try again");
  d.send(8);
  EXPECT_EQ(drain(d.receiver, d.payloads), (std::vector<Delivered>{{8, false}}));
}

TEST(StreamReassembly, APoolHeldByTheConsumerSwallowsNewPacketsUntilOneIsReleased) {
  // Both buffers stay held, by first and second.
  IndexedDelivery d(2);
  d.send(0);
  d.send(1);
  auto first = d.receiver.recv(100ms);
  auto second = d.receiver.recv(100ms);
  ASSERT_TRUE(first && second);
  d.send(2);  // no buffer: swallowed
  EXPECT_FALSE(d.receiver.recv(50ms));
  { auto released = std::move(*first); }
  d.send(3);
  EXPECT_EQ(drain(d.receiver, d.payloads), (std::vector<Delivered>{{3, true}}));
}

TEST(StreamReassembly, BadDatagramsAreDroppedAndReceptionGoesOn) {
  auto good = shards_of(STATISTICS_STREAM, TestHeader{.frame = 1}, payload_of(R), 1);  // 2 shards
  // Returns a copy of shard with value written big-endian in width bytes at offset at.
  auto with = [](Bytes shard, std::size_t at, std::uint32_t value, std::size_t width = 4) {
    for (std::size_t i = 0; i < width; ++i)
      shard[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    return shard;
  };
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // Each bad datagram is sent between the two good shards of packet 1, which must still complete.
  // A length field of M - 3 declares M + 1 bytes, one past the limit, and 13 declares 17, one
  // short of the header. Stream 9 has no subscriber, index 3 is past a count of 2, and the last
  // case gives shard 1 a count of 4 against its packet's 2.
  const Case cases[] = {
      {"empty datagram", {}},
      {"shorter than a shard header", Bytes(good[0].begin(), good[0].begin() + 17)},
      {"unknown stream id", with(good[0], 4, 9, 2)},
      {"longer than the maximum packet size", with(good[0], 0, M - 3)},
      {"shorter than its own header", with(good[0], 0, 13)},
      {"shorter than its length field", Bytes(good[0].begin(), good[0].end() - 1)},
      {"no shards", with(good[0], 10, 0)},
      {"index past the count", with(good[0], 14, 3)},
      {"more shards than any packet may have", with(with(good[0], 10, 100'000), 14, 0)},
      {"a count that differs from its packet's", with(good[1], 10, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = UdpReceiving::make();
    auto receiver = rx.socket.subscribe_to_stream<TestHeader>(STATISTICS_STREAM, 10);
    rx.inject(good[0]);
    rx.inject(c.datagram);
    rx.inject(good[1]);
    rx.pump();
    auto data = receiver.recv(100ms);
    // A failed case is reported, and the next case still runs.
    if (!data) {
      ADD_FAILURE() << data.error().to_string();
      continue;
    }
    EXPECT_EQ(data->get_header()->frame, 1u);
  }
}

TEST(StreamReassembly, AHeaderThatDoesNotDecodeFailsThatPacketOnly) {
  auto rx = UdpReceiving::make();
  auto receiver = rx.socket.subscribe_to_stream<TestHeader>(TRACKING_STREAM, 10);
  // A packet of 3 data bytes: too short for the 9-byte header.
  std::vector<Bytes> shards;
  // An EmptyHeader sender on the same stream writes packet index 0, carrying only three data
  // bytes, in a single shard.
  auto raw = recording_socket(shards).request_stream<EmptyHeader>(TRACKING_STREAM);
  auto buffer = raw.get_buffer(EmptyHeader{});
  buffer->get_range_mut(0, 3);
  ASSERT_TRUE(raw.send(std::move(*buffer)));
  rx.inject(shards[0]);
  // The good packet carries index 1, so it is newer than the bad one and is still delivered after
  // it.
  for (auto& shard : shards_of(TRACKING_STREAM, TestHeader{.frame = 4}, payload_of(10), 1)) rx.inject(shard);
  rx.pump();
  auto bad = receiver.recv(100ms);
  ASSERT_TRUE(bad);
  // The bad packet is still handed out, but get() fails on it; only that packet is affected.
  EXPECT_FALSE(bad->get());
  auto good = receiver.recv(100ms);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->get_header()->frame, 4u);
}

TEST(StreamReassembly, ReceiversLearnWhenTheSocketOrTheirSubscriptionIsGone) {
  auto rx = std::make_unique<UdpReceiving>(UdpReceiving::make());
  // A second subscription to the same stream replaces the first, whose recv then fails with an
  // error that is not try-again.
  auto old = rx->socket.subscribe_to_stream<TestHeader>(TRACKING_STREAM, 2);
  auto current = rx->socket.subscribe_to_stream<TestHeader>(TRACKING_STREAM, 2);
  auto replaced = old.recv(10ms);
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().is_try_again());

  for (auto& shard : shards_of(TRACKING_STREAM, TestHeader{.frame = 1}, payload_of(10))) rx->inject(shard);
  rx->pump();
  auto held = current.recv(100ms);
  ASSERT_TRUE(held);
  rx.reset();  // the socket goes; the packet still held frees its buffer on its own
  // With the socket gone, the remaining receiver also gets an error other than try-again.
  auto gone = current.recv(10ms);
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().is_try_again());
  EXPECT_EQ(held->get_header()->frame, 1u);
}

// Both ends of a TCP connection on loopback, engine side connected with the stream socket's own steps.
struct TcpPair {
  StreamSocket engine;
  TcpStream client;
};
TcpPair tcp_pair() {
  auto listener = TcpListener::bind({testing::kLoopback, 0});
  // connect_to_client takes the packet size setting, so M - 4 yields the same shard limit that
  // sockets built directly with M get.
  auto engine = StreamSocket::connect_to_client(50ms, testing::kLoopback, listener->local_address()->port,
                                                Transport::Tcp, DSCP_EXPEDITED_FORWARDING, std::nullopt,
                                                std::nullopt, M - 4);
  EXPECT_TRUE(engine) << engine.error().to_string();
  // The client end is the accepted connection, through which the tests write raw bytes.
  auto accepted = listener->accept(1s);
  return {std::move(*engine), std::move(accepted->first)};
}

TEST(StreamOverTcp, ShardsArriveInPiecesAndAreReassembled) {
  auto [engine, client] = tcp_pair();
  auto receiver = engine.subscribe_to_stream<TestHeader>(VIDEO_STREAM, 4);
  Bytes stream;
  const Bytes payload = payload_of(100'000);
  // A packet on stream 7, which has no subscriber, goes first, so its shards must be stepped over
  // in the byte stream before the video packet is found.
  for (auto& shard : shards_of(7, TestHeader{.frame = 8}, payload_of(500), 0))
    stream.insert(stream.end(), shard.begin(), shard.end());
  for (auto& shard : shards_of(VIDEO_STREAM, TestHeader{.frame = 9}, payload, 0))
    stream.insert(stream.end(), shard.begin(), shard.end());
  // Odd pieces, a header split among them, each followed by a receive that runs dry.
  std::size_t at = 0;
  // The pieces add up to 1425 bytes, so shard boundaries and the first header fall inside them;
  // after each piece, recv runs until it fails.
  for (std::size_t piece : {5, 13, 1400, 7}) {
    ASSERT_TRUE(client.write_all(std::span(stream).subspan(at, piece)));
    at += piece;
    while (engine.recv()) {
    }
  }
  ASSERT_TRUE(client.write_all(std::span(stream).subspan(at)));
  std::optional<ReceiverData<TestHeader>> data;
  // The rest is written at once. recv is repeated until the receiver holds the packet, and any
  // failure other than try-again ends the test.
  for (int i = 0; i < 10'000 && !data; ++i) {
    auto r = engine.recv();
    ASSERT_TRUE(r || r.error().is_try_again()) << r.error().to_string();
    if (auto got = receiver.recv(0ms)) data.emplace(std::move(*got));
  }
  ASSERT_TRUE(data);
  auto [header, bytes] = *data->get();
  EXPECT_EQ(header.frame, 9u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), payload);
}

TEST(StreamOverTcp, AnUnfollowableShardLengthEndsTheConnection) {
  auto [engine, client] = tcp_pair();
  auto receiver = engine.subscribe_to_stream<TestHeader>(VIDEO_STREAM, 4);
  auto shard = shards_of(VIDEO_STREAM, TestHeader{}, payload_of(10))[0];
  shard[0] = 0x7F;  // a length far beyond the maximum packet size
  ASSERT_TRUE(client.write_all(shard));
  ConnectionResult<void> r;
  // recv is called until it fails, at most 100 times; that failure must end the connection instead
  // of being try-again.
  for (int i = 0; i < 100 && (r = engine.recv()); ++i) {
  }
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_try_again());
}

TEST(StreamOverTcp, AClosedPeerIsTryAgainEvenInsideAShard) {
  auto [engine, client] = tcp_pair();
  auto receiver = engine.subscribe_to_stream<TestHeader>(VIDEO_STREAM, 4);
  auto shard = shards_of(VIDEO_STREAM, TestHeader{}, payload_of(100))[0];
  ASSERT_TRUE(client.write_all(std::span(shard).first(40)));
  { TcpStream gone = std::move(client); }
  for (int i = 0; i < 5; ++i) {
    auto r = engine.recv();
    EXPECT_TRUE(r || r.error().is_try_again());
  }
  // After several calls, the closed connection must still show as try-again, not as a hard error.
  auto r = engine.recv();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_try_again());
}

// A peer that names the last shard a packet may have, for packet after packet, on every stream
// subscribed: each shard would make its packet's buffer as large as the largest packet.
std::vector<Bytes> far_shards(std::uint16_t stream, std::uint32_t packets) {
  // count is the shard count of the largest packet, so count - 1 is the last shard index any
  // packet may have.
  const auto count = static_cast<std::uint32_t>(shard_count(MAX_PACKET_DATA, M));
  // One full shard of R data bytes is reused, with its packet index, count and shard index
  // overwritten for each packet.
  Bytes shard = shards_of(stream, TestHeader{}, payload_of(R - 9))[0];
  std::vector<Bytes> out;
  for (std::uint32_t p = 0; p < packets; ++p) {
    for (int i = 0; i < 4; ++i) {
      shard[6 + i] = static_cast<std::uint8_t>(p >> (8 * (3 - i)));
      shard[10 + i] = static_cast<std::uint8_t>(count >> (8 * (3 - i)));
      shard[14 + i] = static_cast<std::uint8_t>((count - 1) >> (8 * (3 - i)));
    }
    out.push_back(shard);
  }
  return out;
}

TEST(StreamReassembly, ShardsFarBeyondWhatArrivedClaimNoMemory) {
  // The 90 shards across these streams would each claim a buffer of the largest packet size; the
  // check below allows under 64 KiB in all.
  const std::uint16_t streams[] = {TRACKING_STREAM, AUDIO_STREAM, STATISTICS_STREAM};
  for (Transport transport : {Transport::Udp, Transport::Tcp}) {
    SCOPED_TRACE(transport == Transport::Udp ? "UDP" : "TCP");
    std::optional<UdpReceiving> udp;
    std::optional<TcpPair> tcp;
    if (transport == Transport::Udp) {
      udp.emplace(UdpReceiving::make());
    } else {
      tcp.emplace(tcp_pair());
    }
    // One reference serves both transports, so the feeding and checks below are the same for each.
    StreamSocket& socket = udp ? udp->socket : tcp->engine;
    std::vector<StreamReceiver<TestHeader>> receivers;
    for (auto stream : streams) receivers.push_back(socket.subscribe_to_stream<TestHeader>(stream, 10));
    auto feed = [&](const std::vector<Bytes>& shards) {
      for (const Bytes& shard : shards) {
        if (udp) {
          udp->inject(shard);
        } else {
          ASSERT_TRUE(tcp->client.write_all(shard));
        }
      }
      if (udp) {
        udp->pump();
      } else {
        // Over TCP, recv is called until it fails, draining what was written.
        while (socket.recv()) {
        }
      }
    };
    for (auto stream : streams) feed(far_shards(stream, 30));
    EXPECT_LT(socket.receive_buffer_bytes(), 64u << 10);
    // The same streams still carry whole packets.
    feed(shards_of(TRACKING_STREAM, TestHeader{.frame = 77}, payload_of(3 * R), 100));
    // Index 100 is newer than the far packets 0 to 29, so it is not taken as stale.
    auto data = receivers[0].recv(100ms);
    ASSERT_TRUE(data) << data.error().to_string();
    EXPECT_EQ(data->get_header()->frame, 77u);
  }
}

TEST(StreamReassembly, WholePacketsHoldNoMoreThanTheSocketsLimit) {
  auto rx = UdpReceiving::make();
  ASSERT_TRUE(rx.socket.set_read_timeout(1ms));  // every datagram is waiting before each pump
  auto receiver = rx.socket.subscribe_to_stream<TestHeader>(VIDEO_STREAM, 10);
  // Ten packets of 4 MiB that nobody takes: more than the limit if each kept its buffer.
  for (std::uint32_t p = 0; p < 10; ++p) {
    // Each 4 MiB packet plus its header needs 3,027 shards of 1386 data bytes.
    auto shards = shards_of(VIDEO_STREAM, TestHeader{.frame = p}, payload_of(4u << 20), p);
    for (std::size_t i = 0; i < shards.size(); ++i) {
      rx.inject(shards[i]);
      // Pumping every 64 shards bounds how many datagrams wait on the loopback socket at any time.
      if (i % 64 == 63) rx.pump();
    }
    rx.pump();
  }
  // Untaken packets must hold no more than RECEIVE_BUFFER_LIMIT in total, yet the first, index 0,
  // must still be delivered.
  EXPECT_LE(rx.socket.receive_buffer_bytes(), RECEIVE_BUFFER_LIMIT);
  auto first = receiver.recv(100ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header()->frame, 0u);
}

TEST(StreamSocketSetup, APacketSizeBelowFifteenIsRefused) {
  // A packet size setting of 14 makes the connect fail with an error that is not try-again.
  auto r = StreamSocket::connect_to_client(50ms, testing::kLoopback, 9, Transport::Tcp, std::nullopt,
                                           std::nullopt, std::nullopt, 14);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_try_again());
}

}  // namespace
}  // namespace orvo_sockets
