#pragma once

// Which streaming connection gets the engine's video, haptics and game audio, and whose tracking,
// buttons and recentring reach the engine interface. Each connection that reaches its streams
// offers its senders and its tracking; the newest connection's are published (a second headset
// takes the stream from the first). When the connection whose senders are published leaves, the
// newest of those still streaming gets them back, so no streaming headset is left without video
// while another has gone.

#include <cstdint>

#include "orvo/server_core/connection_context.hpp"

namespace orvo_server_core {

// Registers the connection's senders and publishes them.
void offer_senders(ConnectionContext& context, ConnectionSenders senders);

// Takes the connection's senders away. When they were the published ones, the newest remaining
// connection's are published instead (or none), the recording is closed, and a key frame is asked
// for the headset that takes the stream over. True when another connection took the stream over.
bool withdraw_senders(ConnectionContext& context, std::uint64_t connection_id);

// Whether the connection's senders are the published ones: only then do its headset's tracking,
// buttons and recentring reach the engine interface; another headset's are read and dropped, or
// the game would render the video of one headset with the head pose of the other.
bool holds_stream(ConnectionContext& context, std::uint64_t connection_id);

}  // namespace orvo_server_core
