#pragma once

// Which streaming connection gets the engine's video, haptics and game audio, and whose tracking,
// buttons, recentring and views reach the engine interface. Each connection that reaches its streams
// offers its senders and its tracking; the newest connection's are published (a second headset
// takes the stream from the first). When the connection whose senders are published leaves, the
// newest of those still streaming gets them back, so no streaming headset is left without video
// while another has gone.

#include <cstdint>

#include "orvo/server_core/connection_context.hpp"

namespace orvo_server_core {

// Registers the connection's senders and publishes them. Its headset's views are read only once
// they are offered: they reach the game as soon as it says them (report_views).
void offer_senders(ConnectionContext& context, ConnectionSenders senders);

// Takes the connection's senders away. When they were the published ones, the newest remaining
// connection's are published instead (or none), the recording is closed, and the game is sent the
// views of the headset that takes the stream over, and asked for a key frame for it. True when
// another connection took the stream over.
bool withdraw_senders(ConnectionContext& context, std::uint64_t connection_id);

// Keeps the views the connection's headset said last. They reach the game now when it has the
// stream, or else once it gets it back: the game must render with the eyes of the headset that
// shows its frames, never with the other's.
void report_views(ConnectionContext& context, std::uint64_t connection_id,
                  const ServerCoreEvent::Views& views);

// Whether the connection's senders are the published ones: only then do its headset's tracking,
// buttons, recentring and requests for key frames reach the engine interface; another headset's
// are read and dropped, or the game would render the video of one headset with the head pose of
// the other.
bool holds_stream(ConnectionContext& context, std::uint64_t connection_id);

}  // namespace orvo_server_core
