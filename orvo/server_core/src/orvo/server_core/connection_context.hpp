#pragma once

// The state that the server core context shares, by reference count, with the handshake thread,
// the connection threads and the local web server. Each field has its own lock, ranked in the one
// lock order of lock_order.hpp.

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "orvo/common/broadcast.hpp"
#include "orvo/common/channel.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/server_core/bitrate.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/joinable_thread.hpp"
#include "orvo/server_core/server_core_event.hpp"
#include "orvo/server_core/statistics.hpp"
#include "orvo/sockets/stream_socket.hpp"
#include "orvo/tracking/tracking_manager.hpp"

namespace orvo_server_core {

// One queued encoded frame: its header and the Annex-B bytes.
struct VideoPacket {
  orvo_packets::VideoPacketHeader header;
  orvo_packets::Bytes payload;
};

using VideoQueueSender = orvo::Sender<VideoPacket>;
using HapticsSender = orvo_sockets::StreamSender<orvo_packets::Haptics>;
using AudioSender = orvo_sockets::StreamSender<orvo_packets::EmptyHeader>;

struct Negotiated;

// One connection's tracking: its headset's samples and recentring, kept apart from every other
// headset's.
using ConnectionTracking = RwLock<orvo_tracking::TrackingManager>;

// What one streaming connection offers the engine's frame operations, and what it negotiated: the
// stored driver configuration follows the connection whose senders are published, and the engine
// interface reads that connection's tracking.
struct ConnectionSenders {
  std::uint64_t connection_id;
  VideoQueueSender video_queue;
  HapticsSender haptics;
  AudioSender game_audio;
  std::shared_ptr<const Negotiated> negotiated;
  std::shared_ptr<ConnectionTracking> tracking;
  // What its headset said last of itself: the game renders with its eyes, reads its inputs and
  // knows its play area while it has the stream, and is given them again when it gets it back.
  // The eyes (none yet), the value of each input of the emulated controller it reported (the rest
  // value for every other), and the play area (none yet).
  std::optional<ServerCoreEvent::Views> views{};
  std::map<std::uint64_t, orvo_packets::ButtonValue> inputs{};
  std::optional<orvo_packets::Vec2> play_area{};
};

// The local web API's mirror of the encoded video: parameter sets and frames as they are sent.
using VideoMirrorSender = orvo::BroadcastSender<orvo_packets::Bytes>;
inline constexpr std::size_t VIDEO_MIRROR_CAPACITY = 256;

// The frame interval the context starts with, before any headset has negotiated its own.
inline constexpr float INITIAL_FRAME_INTERVAL_S = 1.0f / 90.0f;

struct ConnectionContext {
  ConnectionContext(CoreEventSender sender, std::uint64_t statistics_history_size);

  // Cloned by every sender of events; sending never blocks.
  const CoreEventSender core_event_sender;
  RwLock<std::optional<StatisticsManager>> statistics;
  Mutex<BitrateManager> bitrate;
  // The senders of every connection that streams, oldest first; the newest are the published ones
  // (stream_owners.hpp).
  Mutex<std::vector<ConnectionSenders>> stream_owners{LockRank::StreamOwners};
  // Taken to send the game what the connection that has the stream says of itself
  // (stream_owners.hpp).
  Mutex<std::monostate> driver_publisher{LockRank::DriverPublisher};
  // Present while a headset streams: the senders of the newest streaming connection.
  Mutex<std::optional<VideoQueueSender>> video_queue{LockRank::VideoQueue};
  Mutex<std::optional<HapticsSender>> haptics_stream{LockRank::HapticsStream};
  Mutex<std::optional<AudioSender>> game_audio_stream{LockRank::GameAudioStream};
  // Present while a headset streams: the tracking of the same connection, whose samples the engine
  // interface looks up.
  Mutex<std::shared_ptr<ConnectionTracking>> tracking{LockRank::Tracking};
  // Made by the web API's first mirror viewer and kept for the context's life.
  Mutex<std::optional<VideoMirrorSender>> video_mirror{LockRank::VideoMirror};
  Mutex<std::unique_ptr<std::ofstream>> recording_file{LockRank::RecordingFile};
  // The latest parameter sets with their codec.
  Mutex<std::optional<orvo_packets::DecoderInitializationConfig>> decoder_config{LockRank::DecoderConfig};
  // One per connected client; joined by the handshake thread when it ends.
  Mutex<std::vector<JoinableThread>> connection_threads{LockRank::ConnectionThreads};
  // Host names whose entries leave the client list when their connection ends.
  Mutex<std::set<std::string>> clients_to_remove{LockRank::ClientsToRemove};
};

}  // namespace orvo_server_core
