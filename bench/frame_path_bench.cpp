// The engine's CPU time for one encoded frame, outside the encoder: on the streamer's thread the
// frame's timing reports, the key-frame rules and the queue (send_video_nal, report_composed,
// report_present, get_dynamic_encoder_params), the tracking worker's report of the sample the frame
// was rendered with, and the video send worker's share (the packet cut into shards and written to a
// UDP socket on loopback). Compare with the 13.9 ms frame period at 72 Hz.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvo_server_core;

void FramePath(benchmark::State& state) {
  const std::size_t frame_size = static_cast<std::size_t>(state.range(0));
  (void)settings_snapshot();  // the in-memory session with the default settings
  auto [events, events_receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(events), 256);
  auto [queue, frames] = orvo::bounded_channel<VideoPacket>(1024);
  *context.video_queue.lock() = queue;

  const orvo_net::IpAddress loopback = orvo_net::IpAddress::v4(127, 0, 0, 1);
  auto sink = orvo_sockets::UdpSocket::bind({loopback, 0});
  auto source = orvo_sockets::UdpSocket::bind({loopback, 0});
  if (!sink || !source || !source->connect(*sink->local_address())) {
    state.SkipWithError("no loopback UDP");
    return;
  }
  orvo_sockets::StreamSocket socket(orvo_sockets::make_writer(std::move(*source)), nullptr, 1404);
  auto video = socket.request_stream<orvo_packets::VideoPacketHeader>(orvo_sockets::VIDEO_STREAM);
  orvo_packets::Bytes encoded(frame_size, 0x5a);
  std::vector<std::uint8_t> drain(65536);

  std::int64_t frame = 0;
  for (auto _ : state) {
    const auto timestamp = std::chrono::nanoseconds(++frame * 13'888'889);
    context.statistics.write()->value().report_tracking_received(timestamp);
    report_composed(context, timestamp, 0ns);
    report_present(context, timestamp, 0ns);
    send_video_nal(context, timestamp, encoded, false);
    benchmark::DoNotOptimize(get_dynamic_encoder_params(context));
    // The video send worker's share.
    auto packet = frames.recv_timeout(0ns);
    auto buffer = video.get_buffer(packet->header);
    std::memcpy(buffer->get_range_mut(0, packet->payload.size()).data(), packet->payload.data(),
                packet->payload.size());
    benchmark::DoNotOptimize(video.send(std::move(*buffer)));
    state.PauseTiming();
    while (sink->set_nonblocking() && sink->recv(drain)) {
    }
    while (events_receiver.try_recv()) {
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame_size));
}
// 52 KB: a frame at 30 Mbps and 72 Hz; 200 KB: a key frame.
BENCHMARK(FramePath)->Arg(52'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
