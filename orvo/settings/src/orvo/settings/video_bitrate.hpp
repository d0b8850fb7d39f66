#pragma once

// The bitrate subsection of the video settings: constant or adaptive bitrate, the latency limiters
// of the adaptive mode and the adaptation to the measured frame rate.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_FIELDS_EncoderLatencyLimiter(X)                                                \
  X(max_saturation_multiplier, float,                                                       \
    .help = "Allowed percentage of frame interval to allocate for video encoding",          \
    .flags = real_time, .slider = Slider{.start = 0.3f, .end = 1.0, .step = 0.01f})
ORVO_RECORD(EncoderLatencyLimiter, ORVO_FIELDS_EncoderLatencyLimiter)

#define ORVO_FIELDS_DecoderLatencyLimiter(X)                                                           \
  X(max_decoder_latency_ms, std::uint64_t, .display_name = "Maximum decoder latency",                  \
    .help = "When the decoder latency goes above this threshold, the bitrate will be reduced",        \
    .flags = real_time, .slider = Slider{.start = 1.0, .end = 50.0}, .suffix = "ms")                   \
  X(latency_overstep_frames, std::uint64_t, .display_name = "latency overstep",                       \
    .help = "Number of consecutive frames above the threshold to trigger a bitrate reduction",        \
    .flags = real_time, .slider = Slider{.start = 1.0, .end = 100.0}, .suffix = " frames")             \
  X(latency_overstep_multiplier, float,                                                                \
    .help = "Controls how much the bitrate is reduced when the decoder latency goes above the "       \
            "threshold",                                                                               \
    .flags = real_time, .slider = Slider{.start = 0.5, .end = 1.0})
ORVO_COLLAPSIBLE_RECORD(DecoderLatencyLimiter, ORVO_FIELDS_DecoderLatencyLimiter)

#define ORVO_FIELDS_BitrateModeAdaptive(X)                                                              \
  X(saturation_multiplier, float,                                                                       \
    .help = "Percentage of network bandwidth to allocate for video transmission", .flags = real_time,   \
    .slider = Slider{.start = 0.5, .end = 5.0, .step = 0.01f})                                          \
  X(max_throughput_mbps, Switch<std::uint64_t>, .display_name = "Maximum bitrate", .flags = real_time, \
    .slider = Slider{.start = 1.0, .end = 1000.0, .logarithmic = true}, .suffix = "Mbps")               \
  X(min_throughput_mbps, Switch<std::uint64_t>, .display_name = "Minimum bitrate", .flags = real_time, \
    .slider = Slider{.start = 1.0, .end = 100.0, .logarithmic = true}, .suffix = "Mbps")                \
  X(max_network_latency_ms, Switch<std::uint64_t>, .display_name = "Maximum network latency",          \
    .flags = real_time, .slider = Slider{.start = 1.0, .end = 50.0}, .suffix = "ms")                    \
  X(encoder_latency_limiter, Switch<EncoderLatencyLimiter>, .flags = real_time)                         \
  X(decoder_latency_limiter, Switch<DecoderLatencyLimiter>,                                             \
    .help = "Currently there is a bug where the decoder latency keeps rising when above a certain "     \
            "bitrate",                                                                                  \
    .flags = real_time)
ORVO_COLLAPSIBLE_VARIANT_RECORD(BitrateModeAdaptive, ORVO_FIELDS_BitrateModeAdaptive)

#define ORVO_VARIANTS_BitrateMode(X)                                                               \
  X(ConstantMbps, std::uint64_t, .display_name = "Constant",                                       \
    .slider = Slider{.start = 5.0, .end = 1000.0, .logarithmic = true}, .suffix = "Mbps")          \
  X(Adaptive, BitrateModeAdaptive)
ORVO_CHOICE(BitrateMode, ORVO_VARIANTS_BitrateMode, .gui = ChoiceGui::Explicit)

#define ORVO_FIELDS_BitrateAdaptiveFramerateConfig(X)                                                \
  X(framerate_reset_threshold_multiplier, float, .display_name = "FPS reset threshold multiplier",  \
    .help = "If the framerate changes more than this factor, trigger a parameters update",          \
    .flags = real_time, .slider = Slider{.start = 1.0, .end = 3.0, .step = 0.1f})
ORVO_RECORD(BitrateAdaptiveFramerateConfig, ORVO_FIELDS_BitrateAdaptiveFramerateConfig)

#define ORVO_FIELDS_BitrateConfig(X)                                                                     \
  X(mode, BitrateMode, .flags = real_time)                                                               \
  X(adapt_to_framerate, Switch<BitrateAdaptiveFramerateConfig>,                                          \
    .help = "Ensure that the specified bitrate value is respected regardless of the framerate",          \
    .flags = real_time)                                                                                  \
  X(history_size, std::uint64_t, .help = "Controls the smoothness during calculations")                  \
  X(image_corruption_fix, bool,                                                                          \
    .help = "When this is enabled, an IDR frame is requested after the bitrate is changed.\nThis has an " \
            "effect only on AMD GPUs.",                                                                  \
    .flags = steamvr_restart)
ORVO_COLLAPSIBLE_RECORD(BitrateConfig, ORVO_FIELDS_BitrateConfig)

}  // namespace orvo_session::settings
