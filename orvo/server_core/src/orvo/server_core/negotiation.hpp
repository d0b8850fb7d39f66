#pragma once

// The streaming values negotiated from the headset's capabilities and the settings, checked before
// any of them reaches arithmetic: the view sizes, the refresh rate and the game audio sample rate
// that the headset is told, and what only the driver configuration keeps.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvo/common/error.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/settings/settings.hpp"

namespace orvo_server_core {

using orvo_packets::UVec2;

// The value rounded down to a multiple of 32, saturating into unsigned 32 bits (negative and NaN: 0).
std::uint32_t align32(float value);

// The stream's per-eye size for a frame-size setting and the headset's default view size.
UVec2 get_view_res(const orvo_protocol_values::FrameSize& frame_size, UVec2 default_view_resolution);

// What a headset may offer, beyond which its values are refused: refresh rates (in Hz), a default
// view side (in pixels) and its display name (in bytes; a longer one is cut).
inline constexpr float MIN_REFRESH_RATE = 1.0f;
inline constexpr float MAX_REFRESH_RATE = 1000.0f;
inline constexpr std::uint32_t MAX_VIEW_SIDE = 16384;
inline constexpr std::size_t MAX_DISPLAY_NAME_BYTES = 128;

// The supported rate closest to the preferred one (the earlier of two equally close); rates outside
// MIN_REFRESH_RATE to MAX_REFRESH_RATE (and those that are not numbers) are skipped with a warning.
// Nothing when no usable rate is left.
std::optional<float> choose_refresh_rate(std::span<const float> supported, float preferred);

// The headset's display name as the client list keeps it: cut to MAX_DISPLAY_NAME_BYTES at a
// character boundary, with a warning.
std::string bounded_display_name(std::string_view name);

struct Negotiated {
  orvo_packets::NegotiatedStreamingConfig config;  // sent to the headset
  UVec2 target_view_resolution;
  std::uint32_t h264_profile = 0;  // High 0, Main 1, Baseline 2
  bool use_10bit = false;
  orvo_protocol_values::CodecType codec{};
};

// The real-time configuration the headset is sent once a second, from the video settings (the only
// section it reads): passthrough and client-side post-processing, each when switched on.
orvo_packets::RealTimeConfig real_time_config_from_settings(const orvo_session::settings::VideoConfig& video);

// Fails (the handshake ends) when the headset offers no usable refresh rate, or a default view size
// of zero or with a side above MAX_VIEW_SIDE. Logs the warnings of every value the headset cannot have as
// asked.
orvo::Result<Negotiated> negotiate(const orvo_session::settings::Settings& settings,
                                   const orvo_packets::VideoStreamingCapabilities& capabilities, bool wired);

}  // namespace orvo_server_core
