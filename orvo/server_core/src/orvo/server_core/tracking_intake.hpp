#pragma once

// One tracking sample from the headset into the connection's state: the statistics manager learns
// when it arrived, the tracking manager stores its poses, and the engine interface hears of it.

#include "orvo/packets/stream_headers.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/settings/settings.hpp"

namespace orvo_server_core {

// The eyes-closed reading uses the first and third HTC eye-expression weights.
inline constexpr std::size_t MIN_HTC_EYE_EXPRESSIONS = 3;

// Drops what the headset sent that cannot be read safely: an HTC eye-expression list shorter than
// the weights read from it. True when something was dropped.
bool sanitize_face_data(orvo_packets::FaceData& face_data);

void store_tracking_sample(ConnectionContext& context, const orvo_session::settings::Settings& settings,
                           orvo_packets::Tracking& sample);

}  // namespace orvo_server_core
