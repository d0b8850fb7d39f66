#pragma once

// The worker threads of one connection, by name, and their bodies (the control receive worker's is
// in control_receive.hpp). Each worker asks its `Connection` whether the headset still streams, at
// the top of every pass; none takes the session's lock.

#include <cstdint>
#include <memory>
#include <thread>

#include "orvo/audio/devices.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/server_core/connection.hpp"
#include "orvo/server_core/control_receive.hpp"
#include "orvo/settings/audio.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace orvo_server_core {

// The ten workers, in the order the pipeline starts them. A worker that is switched off in the
// settings (game audio, microphone) is a thread that ends at once.
struct ConnectionWorkers {
  std::thread video_send;
  std::thread game_audio;
  std::thread microphone;
  std::thread tracking;
  std::thread statistics;
  std::thread real_time_config;
  std::thread keep_alive;
  std::thread control_receive;
  std::thread stream_receive;
  std::thread client_list_watcher;

  // Waits for every started worker: the senders first, then the receivers, the keep-alive and the
  // watcher last.
  void join();
};

// Sends each queued frame on the video stream; ends with the connection or once the queue's
// senders are gone.
void video_send_worker(const Connection& connection, orvo::Receiver<VideoPacket> queue,
                       orvo_sockets::StreamSender<orvo_packets::VideoPacketHeader> sender);
// Holds the game audio's place while the headset streams (the samples go out through
// `send_native_audio`).
void game_audio_worker(const Connection& connection);
// Plays the headset's microphone on the virtual microphone's sink.
void microphone_worker(const Connection& connection, const orvo_audio::AudioDevice& sink,
                       std::uint32_t sample_rate,
                       const orvo_session::settings::AudioBufferingConfig& buffering,
                       orvo_sockets::StreamReceiver<orvo_packets::EmptyHeader> receiver);
// The tracking loop over the connection context and the connection's own tracking; its samples
// reach the engine interface while the connection `connection_id` has the stream.
void tracking_worker(ConnectionContext& context, const Connection& connection, std::uint64_t connection_id,
                     std::shared_ptr<ConnectionTracking> tracking,
                     const orvo_session::settings::Settings& start_settings, bool multimodal_protocol,
                     orvo_sockets::StreamReceiver<orvo_packets::Tracking> receiver);
// Feeds the headset's statistics to the statistics and bitrate managers; ends quietly on a broken
// stream or a report that does not decode.
void statistics_worker(ConnectionContext& context, const Connection& connection,
                       orvo_sockets::StreamReceiver<orvo_packets::ClientStatistics> receiver);
// The real-time configuration of the current settings, once a second.
void real_time_config_worker(const Connection& connection, const SharedControlSender& control);
// A keep-alive every 500 ms; a failed send ends the connection.
void keep_alive_worker(Connection& connection, const SharedControlSender& control);
// Receives and reassembles the stream packets; a failure other than a time-out ends the connection.
void stream_receive_worker(Connection& connection, orvo_sockets::StreamSocket& socket);
// Ends the connection once the client leaves the list or stops being Streaming there (an edit from
// outside), or the server core stops running; looks every 500 ms.
void client_list_watcher(Connection& connection, const Lifecycle& lifecycle);

}  // namespace orvo_server_core
