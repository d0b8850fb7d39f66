// Shard send and reassembly over UDP on loopback, against a plain loopback send of the same bytes
// in datagrams of the same size. One packet is in flight at a time: the benchmark thread sends it
// and waits until the receiving thread has it whole; a sharded packet and a plain one take turns.
//
// Counters: bytes_per_second of the sharded path; plain_ratio = time of the sharded path divided by
// the time of the plain path for the same packets (1.0 would mean the shard headers, reassembly
// and hand-off cost nothing).

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "orvo/sockets/stream_socket.hpp"

namespace {

using namespace orvo_sockets;
using namespace std::chrono_literals;
using orvo_packets::EmptyHeader;

constexpr std::size_t M = 1404;  // the default packet size setting of 1400
const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);

// Two UDP sockets on loopback connected to each other, with room for a whole packet in flight.
std::pair<UdpSocket, UdpSocket> udp_pair() {
  auto a = UdpSocket::bind({kLoopback, 0});
  auto b = UdpSocket::bind({kLoopback, 0});
  a->connect(*b->local_address());
  b->connect(*a->local_address());
  for (const UdpSocket* s : {&*a, &*b}) {
    const int room = 8 << 20;
    if (setsockopt(s->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      (void)set_socket_buffers(s->fd(), std::nullopt, MAXIMUM_BUFFER_SIZE);
    (void)s->set_read_timeout(50ms);
  }
  return {std::move(*a), std::move(*b)};
}

void BM_ShardedLoopback(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto [a, b] = udp_pair();
  auto a_writer = a.duplicate();
  auto b_writer = b.duplicate();
  StreamSocket engine(make_writer(std::move(*a_writer)), make_reader(std::move(a)), M);
  StreamSocket client(make_writer(std::move(*b_writer)), make_reader(std::move(b)), M);
  auto sender = engine.request_stream<EmptyHeader>(VIDEO_STREAM);
  auto receiver = client.subscribe_to_stream<EmptyHeader>(VIDEO_STREAM, 4);
  std::atomic<bool> stop = false;
  std::thread receiving([&] {
    while (!stop.load(std::memory_order_relaxed)) (void)client.recv();
  });

  // The same bytes as plain datagrams of the same size, received on another thread and handed
  // over through a queue as the stream socket hands over a packet.
  auto [pa, pb] = udp_pair();
  auto [done_sender, done] = orvo::channel<int>();
  std::thread plain_receiving([&, &pb = pb, &done_sender = done_sender] {
    std::vector<std::uint8_t> into(size);
    while (!stop.load(std::memory_order_relaxed)) {
      std::size_t at = 0;
      while (at < size && !stop.load(std::memory_order_relaxed)) {
        if (auto n = pb.recv(std::span(into).subspan(at, std::min(M, size - at)))) at += *n;
      }
      if (at == size) done_sender.send(1);
    }
  });
  std::vector<std::uint8_t> frame(size, 0x5A);

  auto sharded_packet = [&] {
    auto buffer = sender.get_buffer(EmptyHeader{});
    auto range = buffer->get_range_mut(0, size);
    std::memcpy(range.data(), frame.data(), size);
    if (!sender.send(std::move(*buffer))) return false;
    auto got = receiver.recv(1s);
    if (!got) return false;
    benchmark::DoNotOptimize(got->get()->second.data());
    return true;
  };
  auto plain_packet = [&] {
    for (std::size_t at = 0; at < size; at += M)
      (void)pa.send(std::span(frame).subspan(at, std::min(M, size - at)));
    return done.recv_timeout(1s).has_value();
  };

  // Each iteration sends one packet each way in turn, so that a change of the machine's load falls
  // on both alike.
  using Clock = std::chrono::steady_clock;
  Clock::duration sharded_time{}, plain_time{};
  std::int64_t packets = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!sharded_packet()) {
      state.SkipWithError("a packet did not arrive whole");
      break;
    }
    const auto middle = Clock::now();
    if (!plain_packet()) {
      state.SkipWithError("plain datagrams were lost");
      break;
    }
    sharded_time += middle - start;
    plain_time += Clock::now() - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    ++packets;
  }
  stop = true;
  receiving.join();
  plain_receiving.join();

  state.SetBytesProcessed(packets * static_cast<std::int64_t>(size));
  state.counters["shards"] = static_cast<double>(shard_count(size, M));
  state.counters["plain_ratio"] = std::chrono::duration<double>(sharded_time).count() /
                                  std::max(std::chrono::duration<double>(plain_time).count(), 1e-12);
}
BENCHMARK(BM_ShardedLoopback)->Arg(1'000)->Arg(16'000)->Arg(100'031)->Arg(250'000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
