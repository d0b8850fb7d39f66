#pragma once

// Which streaming connection gets the engine's video, haptics and game audio, and whose tracking,
// inputs, recentring, views and play area reach the engine interface. Each connection that reaches
// its streams offers its senders and its tracking; the newest connection's are published (a second
// headset takes the stream from the first). When the connection whose senders are published leaves,
// the newest of those still streaming gets them back, so no streaming headset is left without video
// while another has gone.
//
// The headset that has the stream drives the game. Each connection keeps what its headset said last
// of itself (views, inputs, play area), and at every change of the driver the game is told the new
// driver's, so nothing one headset held outlives its turn: its views and play area as it said them
// last, and every input of the emulated controller as it last reported it, the rest value for the
// others. When no connection is left, every input goes back to rest.

#include <cstdint>
#include <vector>

#include "orvo/server_core/connection_context.hpp"

namespace orvo_server_core {

// Registers the connection's senders and publishes them. When they take the stream from another
// connection, the game's inputs go back to rest: the new headset has reported none yet. Its views
// and play area reach the game as soon as it says them.
void offer_senders(ConnectionContext& context, ConnectionSenders senders);

// Takes the connection's senders away. When they were the published ones, the newest remaining
// connection's are published instead (or none), the recording is closed, and the game is sent what
// the headset that takes the stream over said last (views, play area, inputs) and asked for a key
// frame for it, or, when none is left, every input at rest. True when another connection took the
// stream over.
bool withdraw_senders(ConnectionContext& context, std::uint64_t connection_id);

// Keeps the views the connection's headset said last. They reach the game now when it has the
// stream, or else once it gets it back: the game must render with the eyes of the headset that
// shows its frames, never with the other's.
void report_views(ConnectionContext& context, std::uint64_t connection_id,
                  const ServerCoreEvent::Views& views);

// Keeps the values of the emulated controller's inputs that the connection's headset changed; they
// reach the game now when it has the stream, or else once it gets it back.
void report_inputs(ConnectionContext& context, std::uint64_t connection_id,
                   std::vector<orvo_packets::ButtonEntry> entries);

// Keeps the play area the connection's headset said last; it reaches the game now when it has the
// stream, or else once it gets it back.
void report_play_area(ConnectionContext& context, std::uint64_t connection_id, orvo_packets::Vec2 area);

// Whether the connection's senders are the published ones: only then do its headset's tracking,
// inputs, recentring, views, play area and requests for key frames reach the engine interface;
// another headset's are dropped or kept for its turn, or the game would render the video of one
// headset with the head pose of the other.
bool holds_stream(ConnectionContext& context, std::uint64_t connection_id);

}  // namespace orvo_server_core
