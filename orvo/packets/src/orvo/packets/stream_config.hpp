#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/protocol_values/video_client_processing.hpp"
#include "orvo/protocol_values/video_passthrough.hpp"
#include "orvo/record/declare.hpp"

namespace orvo_packets {

using orvo_protocol_values::ClientsidePostProcessingConfig;
using orvo_protocol_values::PassthroughMode;

#define ORVO_SECTION_FILE "orvo/packets/stream_config.def"
#define ORVO_SECTION_NAME stream_config
#include "orvo/record/declare_section.hpp"

// The client's capabilities: its non-negative float entries are refresh rates (in order); each
// negative entry carries one byte (its negation, truncated, at most 255) of a JSON object of flags.
// Fails only when those bytes are not UTF-8; a text that is not JSON, a flag of another JSON type
// or a missing one leaves the flag's default. A gamma that is not a finite 32-bit number keeps its
// default and one outside MIN_ENCODING_GAMMA to MAX_ENCODING_GAMMA is clamped, each with a warning:
// it goes into the session, which must stay readable.
inline constexpr float MIN_ENCODING_GAMMA = 0.1f;
inline constexpr float MAX_ENCODING_GAMMA = 10.0f;
orvo::Result<VideoStreamingCapabilities> decode_video_streaming_capabilities(
    const VideoStreamingCapabilitiesLegacy& legacy);

// The handshake's stream configuration: the session record, written by the caller as compact
// JSON, and the negotiated values as compact JSON. Writing a declared record cannot fail.
StreamConfigPacket encode_stream_config(std::string session_json,
                                        const NegotiatedStreamingConfig& negotiated);

// The control message that carries the real-time configuration's packet form.
ServerControlPacket encode_real_time_config(const RealTimeConfig& config);

}  // namespace orvo_packets
