#include "orvo/settings/encoder.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/encoder.def"
#define ORVO_SECTION_NAME encoder
#include "orvo/record/define_section.hpp"

EncoderConfigDefault encoder_config_default() {
  return {
      .gui_collapsed = true,
      .quality_preset = {EncoderQualityPresetDefaultVariant::Speed},
      .enable_vbaq = false,
      .rate_control_mode = {RateControlModeDefaultVariant::Cbr},
      .h264_profile = {H264ProfileDefaultVariant::High},
      .entropy_coding = {EntropyCodingDefaultVariant::Cavlc},
      .filler_data = false,
      .use_10bit = false,
      .server_overrides_use_10bit = false,
      .use_full_range = true,
      .server_overrides_use_full_range = false,
      .encoding_gamma = 1.0f,
      .server_overrides_encoding_gamma = false,
      .hdr = {.gui_collapsed = true},
      .nvenc =
          {
              .gui_collapsed = true,
              .quality_preset = {EncoderQualityPresetNvidiaDefaultVariant::P1},
              .tuning_preset = {NvencTuningPresetDefaultVariant::LowLatency},
              .multi_pass = {NvencMultiPassDefaultVariant::QuarterResolution},
              .adaptive_quantization_mode = {NvencAdaptiveQuantizationModeDefaultVariant::Spatial},
              .low_delay_key_frame_scale = -1,
              .refresh_rate = -1,
              .enable_intra_refresh = false,
              .intra_refresh_period = -1,
              .intra_refresh_count = -1,
              .max_num_ref_frames = -1,
              .gop_length = -1,
              .p_frame_strategy = -1,
              .rate_control_mode = -1,
              .rc_buffer_size = -1,
              .rc_initial_delay = -1,
              .rc_max_bitrate = -1,
              .rc_average_bitrate = -1,
              .enable_weighted_prediction = false,
          },
      .amf = {.gui_collapsed = true, .preproc_sigma = 4, .preproc_tor = 7},
      .software = {.gui_collapsed = true, .force_software_encoding = false, .thread_count = 0},
  };
}

}  // namespace orvo_session::settings
