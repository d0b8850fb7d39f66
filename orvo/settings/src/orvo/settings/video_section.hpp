#pragma once

// The video section of the settings ("video"): codec, view sizes, frame rate and buffering, and the
// encoder, bitrate, passthrough, foveation and client-side processing subsections.

#include "orvo/settings/declare.hpp"
#include "orvo/settings/encoder.hpp"
#include "orvo/settings/video_bitrate.hpp"
#include "orvo/settings/video_client_processing.hpp"
#include "orvo/settings/video_decoder.hpp"
#include "orvo/settings/video_foveation.hpp"
#include "orvo/settings/video_frame.hpp"
#include "orvo/settings/video_passthrough.hpp"

namespace orvo_session::settings {

#define ORVO_FIELDS_VideoConfig(X)                                                                        \
  X(passthrough, Switch<PassthroughMode>, .flags = real_time)                                            \
  X(bitrate, BitrateConfig)                                                                               \
  X(preferred_codec, CodecType,                                                                           \
    .help = "HEVC may provide better visual fidelity at the cost of increased encoder latency",           \
    .flags = steamvr_restart)                                                                             \
  X(foveated_encoding, Switch<FoveatedEncodingConfig>,                                                    \
    .notice = "Disabling foveated encoding may result in significantly higher encode/decode times and "   \
              "stuttering, or even crashing.\nIf you want to reduce the amount of pixelation on the "     \
              "edges, increase the center region width and height",                                      \
    .flags = steamvr_restart)                                                                             \
  X(color_correction, Switch<ColorCorrectionConfig>, .flags = steamvr_restart)                            \
  X(max_buffering_frames, float, .display_name = "Maximum buffering",                                     \
    .help = "Increasing this value will help reduce stutter but it will increase latency",                \
    .slider = Slider{.start = 1.0, .end = 10.0, .step = 0.1f, .logarithmic = true}, .suffix = " frames")  \
  X(buffering_history_weight, float, .slider = Slider{.start = 0.5, .end = 0.99f, .step = 0.01f})         \
  X(enforce_server_frame_pacing, bool,                                                                    \
    .help = "This works only on Windows. It shouldn't be disabled except in certain circumstances when "   \
            "you know the VR game will not meet the target framerate.",                                   \
    .flags = hidden | real_time)                                                                          \
  X(encoder_config, EncoderConfig, .flags = steamvr_restart)                                              \
  X(force_software_decoder, bool,                                                                         \
    .help = "Attempts to use a software decoder on the device. Slow, but may work around broken codecs.") \
  X(mediacodec_extra_options, Dictionary<MediacodecProperty>)                                             \
  X(transcoding_view_resolution, FrameSize,                                                               \
    .help = "Resolution used for encoding and decoding. Relative to a single eye view.",                  \
    .flags = steamvr_restart)                                                                             \
  X(emulated_headset_view_resolution, FrameSize,                                                          \
    .help = "This is the resolution that SteamVR will use as default for the game rendering. Relative "   \
            "to a single eye view.",                                                                      \
    .flags = steamvr_restart)                                                                             \
  X(preferred_fps, float, .display_name = "Preferred FPS", .flags = steamvr_restart,                      \
    .slider = Slider{.start = 60.0, .end = 120.0}, .suffix = "Hz")                                        \
  X(adapter_index, std::uint32_t,                                                                         \
    .help = "You probably don't want to change this. Allows for changing adapter for Orvo compositor.",   \
    .flags = hidden | steamvr_restart)                                                                    \
  X(clientside_foveation, Switch<ClientsideFoveationConfig>)                                              \
  X(clientside_post_processing, Switch<ClientsidePostProcessingConfig>,                                   \
    .display_name = "Client-side post-processing",                                                        \
    .help = "Hardware optimized algorithms, available on Quest and Pico headsets", .flags = real_time)    \
  X(upscaling, Switch<UpscalingConfig>, .help = "Snapdragon Game Super Resolution client-side upscaling")
ORVO_RECORD(VideoConfig, ORVO_FIELDS_VideoConfig)

// A decoder option of type Int32 whose value is the decimal text of n.
MediacodecPropertyDefault int32_default(std::int32_t n);

// The subsections and the whole video section as a new session stores them.
BitrateConfigDefault bitrate_config_default();
PassthroughModeDefault passthrough_mode_default();
VideoConfigDefault video_config_default();

}  // namespace orvo_session::settings
