/*
 * Bodies of one connection's worker threads. Each loops while the Connection reports streaming and
 * waits only in bounded steps (500 ms receives or pauses), so it notices the end quickly. A worker
 * either returns quietly or calls request_disconnect so that the others stop too. The video sender
 * drains the frame queue onto the video stream, the statistics worker feeds the context's
 * statistics and bitrate managers, and the control-side workers share one locked control sender.
 */
#include "orvo/server_core/connection_workers.hpp"

#include <chrono>
#include <cstring>

#include "orvo/audio/microphone.hpp"
#include "orvo/common/frame_stamps.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/server_core/connection_tracking.hpp"
#include "orvo/server_core/negotiation.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/tracking/tracking_loop.hpp"

namespace orvo_server_core {

namespace {

using namespace std::chrono_literals;
using orvo_packets::ServerControlPacket;

constexpr std::string_view TARGET = "orvo_server_core::connection";
// Bounds how long a receiving worker can go without rechecking whether the connection still
// streams.
constexpr auto RECEIVE_WAIT = 500ms;
constexpr auto KEEPALIVE_INTERVAL = 500ms;
constexpr auto REAL_TIME_CONFIG_INTERVAL = 1s;
constexpr auto GAME_AUDIO_PAUSE = 20ms;
constexpr auto WATCHER_INTERVAL = 500ms;

// Threads never started are not joinable, and joining one would throw std::system_error.
void join_if_started(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

// Joined in the listed order; each join blocks until that worker has left its loop.
void ConnectionWorkers::join() {
  for (std::thread* worker :
       {&video_send, &game_audio, &microphone, &tracking, &statistics, &real_time_config, &control_receive,
        &stream_receive, &keep_alive, &client_list_watcher})
    join_if_started(*worker);
}

void video_send_worker(const Connection& connection, orvo::Receiver<VideoPacket> queue,
                       orvo_sockets::StreamSender<orvo_packets::VideoPacketHeader> sender) {
  while (connection.streaming()) {
    auto packet = queue.recv_timeout(RECEIVE_WAIT);
    if (!packet) {
      // Disconnected means every queue sender is gone, so nothing more can arrive; a plain
      // time-out loops back to recheck streaming.
      if (packet.error() == orvo::RecvTimeoutError::Disconnected) return;
      continue;
    }
    // The header's timestamp as a plain count is the key that ties this frame's send_start and
    // send_end stamps together.
    const auto sample_time =
        static_cast<std::uint64_t>(orvo_packets::to_chrono(packet->header.timestamp).count());
    orvo::frame_stamps::note(orvo::frame_stamps::Stage::send_start, sample_time);
    auto buffer = sender.get_buffer(packet->header);
    if (!buffer) {  // cannot happen for a valid header; the frame is skipped
      orvo::log::error(TARGET, "Could not build a video packet: {}", buffer.error().to_string());
      continue;
    }
    const auto& payload = packet->payload;
    // An empty payload skips the copy; otherwise the bytes fill the buffer's first payload.size()
    // bytes.
    if (!payload.empty())
      std::memcpy(buffer->get_range_mut(0, payload.size()).data(), payload.data(), payload.size());
    (void)sender.send(std::move(*buffer));
    orvo::frame_stamps::note(orvo::frame_stamps::Stage::send_end, sample_time);
  }
}

void game_audio_worker(const Connection& connection) {
  // The body is empty: it only sleeps in 20 ms steps until streaming stops or pause reports false.
  while (connection.streaming() && connection.pause(GAME_AUDIO_PAUSE)) {
  }
}

void microphone_worker(const Connection& connection, const orvo_audio::AudioDevice& sink,
                       std::uint32_t sample_rate,
                       const orvo_session::settings::AudioBufferingConfig& buffering,
                       orvo_sockets::StreamReceiver<orvo_packets::EmptyHeader> receiver) {
  // Plays a single channel until streaming stops; any error is shown once the loop ends.
  auto played = orvo_audio::play_audio_loop([&] { return connection.streaming(); }, sink, 1, sample_rate,
                                            buffering.average_buffering_ms, buffering.batch_ms, receiver);
  orvo::show_err(std::move(played));
}

void tracking_worker(ConnectionContext& context, const Connection& connection, std::uint64_t connection_id,
                     std::shared_ptr<ConnectionTracking> own_tracking,
                     const orvo_session::settings::Settings& start_settings, bool multimodal_protocol,
                     orvo_sockets::StreamReceiver<orvo_packets::Tracking> receiver) {
  // The tracking adapter lives on this thread for the whole loop, so its hand-gesture state
  // belongs to this connection only.
  ContextTrackingConnection tracking(context, connection_id, std::move(own_tracking));
  orvo_tracking::TrackingLoop loop(start_settings, multimodal_protocol, tracking);
  orvo_tracking::run_tracking_loop(loop, receiver, [&] { return connection.streaming(); });
}

void statistics_worker(ConnectionContext& context, const Connection& connection,
                       orvo_sockets::StreamReceiver<orvo_packets::ClientStatistics> receiver) {
  orvo_tracking::SkippedPackets skipped("statistics");
  while (connection.streaming()) {
    auto packet = receiver.recv(RECEIVE_WAIT);
    if (!packet) {
      // A time-out loops; any other receive error ends this worker without requesting a
      // disconnect.
      if (packet.error().is_try_again()) continue;
      return;
    }
    auto stats = packet->get_header();
    if (!stats) {
      skipped.skip(stats.error());
      continue;
    }
    const auto current = settings_snapshot();
    StatisticsReport report;
    {
      // The statistics write lock is held while the bitrate lock is taken, so statistics always
      // come before bitrate here.
      auto statistics = context.statistics.write();
      // With no statistics manager the packet is skipped; leaving the scope releases the lock.
      if (!*statistics) continue;
      report = (*statistics)->report_statistics(*stats);
      context.bitrate.lock()->report_frame_latencies(
          current->video.bitrate.mode, orvo_packets::to_chrono(stats->target_timestamp), report.network,
          orvo_packets::to_chrono(stats->video_decode));
    }
    // Sent and published after both locks are released.
    context.core_event_sender.send({ServerCoreEvent::GameRenderLatencyFeedback{report.game_time}});
    publish(report);
  }
}

void real_time_config_worker(const Connection& connection, const SharedControlSender& control) {
  while (connection.streaming()) {
    // Settings are reread each pass, so a changed video setting reaches the headset within about a
    // second.
    const auto config = real_time_config_from_settings(settings_snapshot()->video);
    const ServerControlPacket packet = orvo_packets::encode_real_time_config(config);
    (void)control->lock()->send(packet);
    // A false pause means the connection is ending.
    if (!connection.pause(REAL_TIME_CONFIG_INTERVAL)) return;
  }
}

void keep_alive_worker(Connection& connection, const SharedControlSender& control) {
  while (connection.streaming()) {
    // The control sender's lock is held only for this send.
    orvo::Result<void> sent = control->lock()->send(ServerControlPacket{ServerControlPacket::KeepAlive{}});
    if (!sent) {
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", sent.error().detailed());
      // A failed keep-alive ends the whole connection, not just this worker.
      connection.request_disconnect();
      return;
    }
    if (!connection.pause(KEEPALIVE_INTERVAL)) return;
  }
}

void stream_receive_worker(Connection& connection, orvo_sockets::StreamSocket& socket) {
  while (connection.streaming()) {
    auto received = socket.recv();
    // Try-again errors just loop; every other error disconnects.
    if (!received && !received.error().is_try_again()) {
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", received.error().error().to_string());
      connection.request_disconnect();
      return;
    }
  }
}

void client_list_watcher(Connection& connection, const Lifecycle& lifecycle) {
  while (connection.streaming()) {
    // Leaves once the host is no longer streaming in the client list or the lifecycle is anything
    // but Running.
    if (!is_streaming(connection.hostname())) break;
    if (lifecycle.get() != orvo::LifecycleState::Running) break;
    (void)connection.pause(WATCHER_INTERVAL);
  }
  // Also reached when streaming ended on its own, so every exit requests a disconnect.
  connection.request_disconnect();
}

}  // namespace orvo_server_core
