#include "orvo/settings/video_section.hpp"

#include "orvo/record/define.hpp"

#include <string>

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_section.def"
#define ORVO_SECTION_NAME video_section
#include "orvo/record/define_section.hpp"

MediacodecPropertyDefault int32_default(std::int32_t n) {
  return {.ty = {MediacodecPropTypeDefaultVariant::Int32}, .value = std::to_string(n)};
}

BitrateConfigDefault bitrate_config_default() {
  return {
      .gui_collapsed = false,
      .mode =
          {
              .ConstantMbps = 30,
              .Adaptive =
                  {
                      .gui_collapsed = true,
                      .saturation_multiplier = 0.95f,
                      .max_throughput_mbps = {.enabled = false, .content = 100},
                      .min_throughput_mbps = {.enabled = false, .content = 5},
                      .max_network_latency_ms = {.enabled = false, .content = 8},
                      .encoder_latency_limiter = {.enabled = true,
                                                  .content = {.max_saturation_multiplier = 0.9f}},
                      .decoder_latency_limiter = {.enabled = true,
                                                  .content = {.gui_collapsed = false,
                                                              .max_decoder_latency_ms = 30,
                                                              .latency_overstep_frames = 90,
                                                              .latency_overstep_multiplier = 0.99f}},
                  },
              .variant = BitrateModeDefaultVariant::ConstantMbps,
          },
      .adapt_to_framerate = {.enabled = false, .content = {.framerate_reset_threshold_multiplier = 2.0f}},
      .history_size = 256,
      .image_corruption_fix = false,
  };
}

PassthroughModeDefault passthrough_mode_default() {
  return {
      .Blend = {.premultiplied_alpha = true, .threshold = 0.5f},
      .RgbChromaKey = {.red = 0, .green = 255, .blue = 0, .distance_threshold = 85, .feathering = 0.05f},
      .HsvChromaKey =
          {
              .hue_start_max_deg = 70.0f,
              .hue_start_min_deg = 80.0f,
              .hue_end_min_deg = 160.0f,
              .hue_end_max_deg = 170.0f,
              .saturation_start_max = 0.2f,
              .saturation_start_min = 0.3f,
              .saturation_end_min = 1.0f,
              .saturation_end_max = 1.1f,
              .value_start_max = 0.0f,
              .value_start_min = 0.1f,
              .value_end_min = 1.0f,
              .value_end_max = 1.1f,
          },
      .variant = PassthroughModeDefaultVariant::Blend,
  };
}

VideoConfigDefault video_config_default() {
  // One view size, copied into both resolutions.
  const FrameSizeDefault view_resolution{
      .Scale = 1.0f,
      .Absolute = {.width = 2144, .height = {.set = false, .content = 1072}},
      .variant = FrameSizeDefaultVariant::Absolute,
  };
  const ClientsideFoveationLevelDefault high{ClientsideFoveationLevelDefaultVariant::High};
  return {
      .passthrough = {.enabled = false, .content = passthrough_mode_default()},
      .bitrate = bitrate_config_default(),
      .preferred_codec = {CodecTypeDefaultVariant::H264},
      .foveated_encoding = {.enabled = true,
                            .content = {.gui_collapsed = true,
                                        .force_enable = false,
                                        .center_size_x = 0.45f,
                                        .center_size_y = 0.4f,
                                        .center_shift_x = 0.4f,
                                        .center_shift_y = 0.1f,
                                        .edge_ratio_x = 4.0f,
                                        .edge_ratio_y = 5.0f}},
      .color_correction = {.enabled = false,
                           .content = {.brightness = 0.0f,
                                       .contrast = 0.0f,
                                       .saturation = 0.5f,
                                       .gamma = 1.0f,
                                       .sharpening = 0.5f}},
      .max_buffering_frames = 2.0f,
      .buffering_history_weight = 0.9f,
      .enforce_server_frame_pacing = true,
      .encoder_config = encoder_config_default(),
      .force_software_decoder = false,
      .mediacodec_extra_options =
          {
              .gui_collapsed = true,
              .key = "",
              .value = int32_default(0),
              .content = {{"operating-rate", int32_default(2147483647)},
                          {"priority", int32_default(0)},
                          {"vendor.qti-ext-dec-low-latency.enable", int32_default(1)}},
          },
      .transcoding_view_resolution = view_resolution,
      .emulated_headset_view_resolution = view_resolution,
      .preferred_fps = 72.0f,
      .adapter_index = 0,
      .clientside_foveation = {.enabled = false,
                               .content = {.mode = {.Static = {.level = high},
                                                    .Dynamic = {.max_level = high},
                                                    .variant =
                                                        ClientsideFoveationModeDefaultVariant::Dynamic},
                                           .vertical_offset_deg = 0.0f}},
      .clientside_post_processing =
          {.enabled = false,
           .content = {.super_sampling = {ClientsidePostProcessingSuperSamplingModeDefaultVariant::Quality},
                       .sharpening = {ClientsidePostProcessingSharpeningModeDefaultVariant::Quality}}},
      .upscaling = {.enabled = false,
                    .content = {.edge_direction = true,
                                .edge_threshold = 4.0f,
                                .edge_sharpness = 2.0f,
                                .upscale_factor = 1.5f}},
  };
}

}  // namespace orvo_session::settings
