/*
 * Turns the client's legacy capabilities into the structured form and builds the handshake's
 * stream configuration packet and the real-time configuration message. The legacy list mixes
 * refresh rates with bytes of a hidden JSON flag object, and the two are split by sign. Only the
 * capabilities decoder can fail, and only when the hidden bytes are not UTF-8. Text that does not
 * parse, and any missing or mistyped key, leave the defaults in place.
 */
#include "orvo/packets/stream_config.hpp"
#include "orvo/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvo/common/log.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/packets/codec.hpp"
#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/stream_config.def"
#define ORVO_SECTION_NAME stream_config
#include "orvo/record/define_section.hpp"

namespace {

// Log target of the gamma warnings below.
constexpr std::string_view TARGET = "orvo_packets::stream_config";

// One hidden byte from a negative entry: its negation truncated toward zero, at most 255.
std::uint8_t hidden_byte(float entry) {
  // Worked examples: -123.7 gives 123, -300 gives 255, and -0.4 gives byte 0.
  const float magnitude = -entry;
  if (magnitude >= 255.0f) return 255;
  return static_cast<std::uint8_t>(magnitude);
}

}  // namespace

orvo::Result<VideoStreamingCapabilities> decode_video_streaming_capabilities(
    const VideoStreamingCapabilitiesLegacy& legacy) {
  VideoStreamingCapabilities caps;
  caps.default_view_resolution = legacy.default_view_resolution;
  caps.microphone_sample_rate = legacy.microphone_sample_rate;
  std::string hidden;
  // Rates keep their relative order, and hidden bytes are appended in the order their entries
  // appear.
  for (float entry : legacy.supported_refresh_rates_plus_extra_data) {
    if (entry < 0.0f)  // false for 0, negative zero and NaN: those are rates
      hidden.push_back(static_cast<char>(hidden_byte(entry)));
    else
      caps.supported_refresh_rates.push_back(entry);
  }
  // Checked before parsing, so non-UTF-8 bytes are the one failure; everything after this point
  // falls back to defaults.
  if (auto text = check_utf8(hidden); !text) return std::unexpected(std::move(text.error()));

  // A text that does not parse becomes a default Value, which is not an object, so every flag
  // below keeps its default.
  auto parsed = orvo::json::parse(hidden);
  const orvo::json::Value flags = parsed ? std::move(*parsed) : orvo::json::Value();
  // Writes only when the key is present and holds a boolean; otherwise `out` stays untouched.
  auto flag = [&](const char* key, bool& out) {
    if (flags.is_object() && flags.contains(key) && flags[key].is_boolean()) out = flags[key].get<bool>();
  };
  flag("supports_foveated_encoding", caps.supports_foveated_encoding);
  flag("encoder_high_profile", caps.encoder_high_profile);
  flag("encoder_10_bits", caps.encoder_10_bits);
  flag("encoder_av1", caps.encoder_av1);
  flag("multimodal_protocol", caps.multimodal_protocol);
  flag("prefer_10bit", caps.prefer_10bit);
  flag("prefer_full_range", caps.prefer_full_range);
  flag("prefer_hdr", caps.prefer_hdr);
  // A gamma given as anything other than a number is ignored the same way a missing one is.
  if (flags.is_object() && flags.contains("preferred_encoding_gamma") &&
      flags["preferred_encoding_gamma"].is_number()) {
    const double gamma = flags["preferred_encoding_gamma"].get<double>();
    if (!std::isfinite(gamma)) {
      orvo::log::warn(TARGET, "The client's encoding gamma is not a finite number; {} is used",
                      caps.preferred_encoding_gamma);
    } else {
      // For example, 12.5 becomes 10 and 0.05 becomes 0.1, each logged; a value already in range
      // passes through unchanged.
      const double clamped = std::clamp(gamma, double{MIN_ENCODING_GAMMA}, double{MAX_ENCODING_GAMMA});
      if (clamped != gamma)
        orvo::log::warn(TARGET, "The client's encoding gamma {} is outside {} to {}; {} is used", gamma,
                        MIN_ENCODING_GAMMA, MAX_ENCODING_GAMMA, clamped);
      caps.preferred_encoding_gamma = static_cast<float>(clamped);
    }
  }
  return caps;
}

StreamConfigPacket encode_stream_config(std::string session_json,
                                        const NegotiatedStreamingConfig& negotiated) {
  // The session text goes in exactly as the caller wrote it; only the negotiated values are
  // serialized here.
  return {.session = std::move(session_json), .negotiated = orvo::record::to_compact_text(negotiated)};
}

ServerControlPacket encode_real_time_config(const RealTimeConfig& config) {
  // The binary record form of the config travels inside the server's ReservedBuffer message.
  return {ServerControlPacket::ReservedBuffer{orvo::record::to_binary(config)}};
}

}  // namespace orvo_packets
