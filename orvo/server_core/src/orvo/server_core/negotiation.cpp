/*
 * Turns the headset's video capabilities and the current settings into the values one stream runs
 * with. negotiate rejects an empty or oversized default view size first. It then derives two
 * per-eye sizes through get_view_res, which rounds through align32, and picks a refresh rate with
 * choose_refresh_rate. For each remaining value, a server-override flag chooses between the
 * setting and the headset's preference, and the result falls back to what the headset can encode,
 * with a warning each time. bounded_display_name and real_time_config_from_settings stand apart
 * from negotiate and only read their arguments.
 */
#include "orvo/server_core/negotiation.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvo/common/log.hpp"

namespace orvo_server_core {

namespace ss = orvo_session::settings;
namespace values = orvo_protocol_values;

namespace {
constexpr std::string_view TARGET = "orvo_server_core::connection";
}

std::uint32_t align32(float value) {
  // Multiplying by 0.03125 divides by 32, so floor then times 32 rounds down to a multiple of 32:
  // 1000.5 gives 31.27, then 31, then 992.
  const float aligned = std::floor(value * 0.03125f) * 32.0f;
  // Written as a negated comparison so NaN, which compares false, lands here together with zero
  // and negatives.
  if (!(aligned > 0)) return 0;  // negative and NaN
  // 4294967296 is 2^32; anything at or above it would overflow the cast, so it saturates instead.
  if (aligned >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(aligned);
}

UVec2 get_view_res(const values::FrameSize& frame_size, UVec2 default_view_resolution) {
  const float default_width = static_cast<float>(default_view_resolution.x);
  const float default_height = static_cast<float>(default_view_resolution.y);
  // A scale multiplies both default sides: 1832x1920 at 0.75 gives 1374 and 1440, which align to
  // 1344 and 1440.
  if (const auto* scale = std::get_if<values::FrameSize::Scale>(&frame_size.value))
    return {align32(default_width * scale->value), align32(default_height * scale->value)};
  const auto& absolute = std::get<values::FrameSize::Absolute>(frame_size.value).value;
  const float width = static_cast<float>(absolute.width);
  // Without a height, the default aspect ratio is kept: width 1000 with a 2000x1000 default gives
  // height 500, which aligns to 480, and the width aligns to 992. negotiate has already rejected a
  // zero default width, so this division never divides by zero there.
  const float height =
      absolute.height ? static_cast<float>(*absolute.height) : width * default_height / default_width;
  return {align32(width), align32(height)};
}

std::optional<float> choose_refresh_rate(std::span<const float> supported, float preferred) {
  std::optional<float> chosen;
  float smallest = std::numeric_limits<float>::max();
  for (float rate : supported) {
    // The negated range test also skips NaN, since both comparisons are false for it.
    if (!(rate >= MIN_REFRESH_RATE && rate <= MAX_REFRESH_RATE)) {
      orvo::log::warn(TARGET, "Ignored the refresh rate {} offered by the client: not between {} and {} Hz",
                      rate, MIN_REFRESH_RATE, MAX_REFRESH_RATE);
      continue;
    }
    const float distance = std::fabs(rate - preferred);
    // The first usable rate is always taken, and after that only a strictly closer one replaces
    // it. With {72, 90, 120} and 105 preferred, the distances are 33, 15 and 15, so 90 stays.
    if (!chosen || distance < smallest) {
      chosen = rate;
      smallest = distance;
    }
  }
  return chosen;
}

std::string bounded_display_name(std::string_view name) {
  if (name.size() <= MAX_DISPLAY_NAME_BYTES) return std::string(name);
  std::size_t end = MAX_DISPLAY_NAME_BYTES;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  orvo::log::warn(TARGET, "The client's display name of {} bytes is cut to {}", name.size(), end);
  return std::string(name.substr(0, end));
}

orvo::Result<Negotiated> negotiate(const ss::Settings& s,
                                   const orvo_packets::VideoStreamingCapabilities& caps, bool wired) {
  const auto& video = s.video;
  const auto& encoder = video.encoder_config;
  // Both checks run before any size arithmetic: a zero side would divide by zero in get_view_res,
  // and the cap keeps products small.
  if (caps.default_view_resolution.x == 0 || caps.default_view_resolution.y == 0)
    return orvo::fail("The client's default view resolution is empty");
  if (caps.default_view_resolution.x > MAX_VIEW_SIDE || caps.default_view_resolution.y > MAX_VIEW_SIDE)
    return orvo::fail(fmt::format("The client's default view resolution {}x{} has a side above {}",
                                  caps.default_view_resolution.x, caps.default_view_resolution.y,
                                  MAX_VIEW_SIDE));

  Negotiated n;
  n.config.view_resolution = get_view_res(video.transcoding_view_resolution, caps.default_view_resolution);
  n.target_view_resolution =
      get_view_res(video.emulated_headset_view_resolution, caps.default_view_resolution);
  // A small absolute width or scale can align down to zero; for example, a width of 20 becomes 0.
  if (n.config.view_resolution.x == 0 || n.config.view_resolution.y == 0)
    return orvo::fail("The stream's view resolution rounds to zero");

  const auto refresh_rate = choose_refresh_rate(caps.supported_refresh_rates, video.preferred_fps);
  if (!refresh_rate) return orvo::fail("The client supports no usable refresh rate");
  n.config.refresh_rate_hint = *refresh_rate;
  // The exact match is looked for in every offered rate, including those choose_refresh_rate
  // skipped, and compares floats with ==.
  bool exact = false;
  for (float rate : caps.supported_refresh_rates) exact |= rate == video.preferred_fps;
  if (!exact) orvo::log::warn(TARGET, "Chosen refresh rate not supported. Using {}Hz", *refresh_rate);

  n.config.game_audio_sample_rate = s.audio.game_audio ? 48000 : 0;

  // Without the foveation setting, enable_foveated_encoding keeps the config's default and nothing
  // is logged.
  if (video.foveated_encoding) {
    n.config.enable_foveated_encoding =
        caps.supports_foveated_encoding || video.foveated_encoding->force_enable;
    if (!n.config.enable_foveated_encoding)
      orvo::log::warn(TARGET, "Foveated encoding is not supported by the client.");
  }
  n.config.use_multimodal_protocol = caps.multimodal_protocol;
  // Full range, gamma and HDR each follow the setting only when its override flag is set, and the
  // headset's preference otherwise.
  n.config.use_full_range =
      encoder.server_overrides_use_full_range ? encoder.use_full_range : caps.prefer_full_range;
  n.config.encoding_gamma =
      encoder.server_overrides_encoding_gamma ? encoder.encoding_gamma : caps.preferred_encoding_gamma;
  n.config.enable_hdr = encoder.hdr.server_overrides_enable_hdr ? encoder.hdr.enable_hdr : caps.prefer_hdr;
  n.config.wired = wired;

  auto profile = encoder.h264_profile;
  // Only High falls back, to Main; Main and Baseline pass as set.
  if (profile == ss::H264Profile::High && !caps.encoder_high_profile) {
    orvo::log::warn(TARGET, "High profile encoding is not supported by the client.");
    profile = ss::H264Profile::Main;
  }
  n.h264_profile = static_cast<std::uint32_t>(profile);

  // 10-bit is chosen the same way as full range, then dropped when the headset's encoder lacks it.
  n.use_10bit = encoder.server_overrides_use_10bit ? encoder.use_10bit : caps.prefer_10bit;
  if (n.use_10bit && !caps.encoder_10_bits) {
    orvo::log::warn(TARGET, "10 bits encoding is not supported by the client.");
    n.use_10bit = false;
  }
  n.codec = video.preferred_codec;
  // AV1 falls back to Hevc.
  if (n.codec == values::CodecType::AV1 && !caps.encoder_av1) {
    orvo::log::warn(TARGET, "AV1 encoding is not supported by the client.");
    n.codec = values::CodecType::Hevc;
  }
  return n;
}

orvo_packets::RealTimeConfig real_time_config_from_settings(
    const orvo_session::settings::VideoConfig& video) {
  orvo_packets::RealTimeConfig config;
  // Each field is copied only when the setting is present, and otherwise keeps RealTimeConfig's
  // default.
  if (video.passthrough) config.passthrough = *video.passthrough;
  if (video.clientside_post_processing) config.clientside_post_processing = *video.clientside_post_processing;
  return config;
}

}  // namespace orvo_server_core
