/*
 * Builds the flat driver configuration from a session. It starts from a copy of the stored
 * openvr_config, converts the session into Settings, and overwrites every settings-derived field
 * from that snapshot, so the fields it does not assign keep their stored values. Enumerations go
 * through number to become their underlying integers. Each optional section sets its enable flag
 * from whether it is present and zeroes or clears its dependent fields when it is absent.
 * Controller emulation modes map to fixed integer codes through controller_profile.
 */
#include "orvo/server_core/openvr_config.hpp"

#include "orvo/session/conversion.hpp"

namespace orvo_server_core {

namespace ss = orvo_session::settings;

namespace {

// Casts an enumeration to its underlying value as unsigned 32 bits, so the stored number follows
// the enumerator's declared value.
template <class E>
std::uint32_t number(E value) {
  return static_cast<std::uint32_t>(value);
}

// std::visit dispatches on the active alternative at compile time. Each alternative listed here
// gets a fixed code, and any other alternative falls to the last branch.
std::int32_t controller_profile(const ss::ControllersEmulationMode& mode) {
  using M = ss::ControllersEmulationMode;
  return std::visit(
      [](const auto& variant) -> std::int32_t {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, M::RiftSTouch>)
          return 0;
        else if constexpr (std::is_same_v<V, M::Quest2Touch>)
          return 1;
        else if constexpr (std::is_same_v<V, M::Quest3Plus>)
          return 2;
        else if constexpr (std::is_same_v<V, M::QuestPro>)
          return 3;
        else if constexpr (std::is_same_v<V, M::Pico4>)
          return 10;
        else if constexpr (std::is_same_v<V, M::ValveIndex>)
          return 20;
        else if constexpr (std::is_same_v<V, M::ViveWand>)
          return 40;
        else if constexpr (std::is_same_v<V, M::ViveTracker>)
          return 41;
        else
          return 500;  // Custom, whatever its serial number
      },
      mode.value);
}

}  // namespace

orvo_session::OpenvrConfig contruct_openvr_config(const orvo_session::SessionConfig& session) {
  orvo_session::OpenvrConfig c = session.openvr_config;  // keeps the nine fields a connection decides
  // The Settings are held by value, so every reference below points into s and stays valid until
  // the function returns.
  const ss::Settings s = orvo_session::to_settings(session);
  const auto& video = s.video;
  const auto& encoder = video.encoder_config;
  const auto& nvenc = encoder.nvenc;
  const auto& amf = encoder.amf;
  const auto& headset = s.headset;

  c.tracking_ref_only = headset.tracking_ref_only;
  c.enable_vive_tracker_proxy = headset.enable_vive_tracker_proxy;
  c.minimum_idr_interval_ms = s.connection.minimum_idr_interval_ms;
  c.adapter_index = video.adapter_index;
  // The codec is stored as its underlying value narrowed to eight bits.
  c.codec = static_cast<std::uint8_t>(video.preferred_codec);
  c.h264_profile = number(encoder.h264_profile);
  c.force_hdr_srgb_correction = encoder.hdr.force_hdr_srgb_correction;
  c.clamp_hdr_extended_range = encoder.hdr.clamp_hdr_extended_range;
  c.enable_amf_pre_analysis = amf.enable_pre_analysis;
  c.enable_vbaq = encoder.enable_vbaq;
  c.enable_amf_hmqb = amf.enable_hmqb;
  c.use_amf_preproc = amf.use_preproc;
  c.amf_preproc_sigma = amf.preproc_sigma;
  c.amf_preproc_tor = amf.preproc_tor;
  c.encoder_quality_preset = number(encoder.quality_preset);
  c.rate_control_mode = number(encoder.rate_control_mode);
  c.filler_data = encoder.filler_data;
  c.entropy_coding = number(encoder.entropy_coding);
  c.force_sw_encoding = encoder.software.force_software_encoding;
  c.sw_thread_count = encoder.software.thread_count;

  // Present controllers are enabled, and their three derived fields come from the emulation mode
  // and hand skeleton.
  if (const auto& controllers = headset.controllers) {
    c.controllers_enabled = true;
    c.controller_is_tracker = std::holds_alternative<ss::ControllersEmulationMode::ViveTracker>(
        controllers->emulation_mode.value);
    // Separate hand trackers need both a hand skeleton section and its steamvr_input_2_0 flag set.
    c.use_separate_hand_trackers =
        controllers->hand_skeleton && controllers->hand_skeleton->steamvr_input_2_0;
    c._controller_profile = controller_profile(controllers->emulation_mode);
  } else {
    // The chained assignment clears all three flags, and the profile is reset so no stale stored
    // code survives.
    c.controllers_enabled = c.controller_is_tracker = c.use_separate_hand_trackers = false;
    c._controller_profile = 0;
  }

  if (const auto& body = headset.body_tracking) {
    // Vive tracker output is enabled only when the sink is the FakeViveTracker alternative.
    c.body_tracking_vive_enabled =
        std::holds_alternative<ss::BodyTrackingSinkConfig::FakeViveTracker>(body->sink.value);
    // The FB source takes precedence: when it is present, legs follow its full_body flag and the
    // BD source is not consulted.
    if (const auto& fb = body->sources.body_tracking_fb) {
      c.body_tracking_has_legs = fb->full_body;
    } else {
      const auto& bd = body->sources.body_tracking_bd;
      // With no FB source, legs need a BD source whose value is the BodyTracking alternative; a
      // missing BD source gives false.
      c.body_tracking_has_legs =
          bd && std::holds_alternative<ss::BodyTrackingBDConfig::BodyTracking>(bd->value);
    }
  } else {
    c.body_tracking_vive_enabled = c.body_tracking_has_legs = false;
  }

  const auto& foveation = video.foveated_encoding;
  // Without foveation, all six foveation parameters are written as 0 rather than left at their
  // stored values.
  c.enable_foveated_encoding = foveation.has_value();
  c.foveation_center_size_x = foveation ? foveation->center_size_x : 0.0f;
  c.foveation_center_size_y = foveation ? foveation->center_size_y : 0.0f;
  c.foveation_center_shift_x = foveation ? foveation->center_shift_x : 0.0f;
  c.foveation_center_shift_y = foveation ? foveation->center_shift_y : 0.0f;
  c.foveation_edge_ratio_x = foveation ? foveation->edge_ratio_x : 0.0f;
  c.foveation_edge_ratio_y = foveation ? foveation->edge_ratio_y : 0.0f;

  const auto& color = video.color_correction;
  // The color correction values follow the same rule: absent means the flag is off and all five
  // values are 0.
  c.enable_color_correction = color.has_value();
  c.brightness = color ? color->brightness : 0.0f;
  c.contrast = color ? color->contrast : 0.0f;
  c.saturation = color ? color->saturation : 0.0f;
  c.gamma = color ? color->gamma : 0.0f;
  c.sharpening = color ? color->sharpening : 0.0f;

  c.linux_async_compute = s.extra.patches.linux_async_compute;
  c.linux_async_reprojection = s.extra.patches.linux_async_reprojection;
  // The NVENC enumerations go through number, while the NVENC numeric and boolean fields are
  // copied as they are.
  c.nvenc_quality_preset = number(nvenc.quality_preset);
  c.nvenc_tuning_preset = number(nvenc.tuning_preset);
  c.nvenc_multi_pass = number(nvenc.multi_pass);
  c.nvenc_adaptive_quantization_mode = number(nvenc.adaptive_quantization_mode);
  c.nvenc_low_delay_key_frame_scale = nvenc.low_delay_key_frame_scale;
  c.nvenc_refresh_rate = nvenc.refresh_rate;
  c.enable_intra_refresh = nvenc.enable_intra_refresh;
  c.intra_refresh_period = nvenc.intra_refresh_period;
  c.intra_refresh_count = nvenc.intra_refresh_count;
  c.max_num_ref_frames = nvenc.max_num_ref_frames;
  c.gop_length = nvenc.gop_length;
  c.p_frame_strategy = nvenc.p_frame_strategy;
  c.nvenc_rate_control_mode = nvenc.rate_control_mode;
  c.rc_buffer_size = nvenc.rc_buffer_size;
  c.rc_initial_delay = nvenc.rc_initial_delay;
  c.rc_max_bitrate = nvenc.rc_max_bitrate;
  c.rc_average_bitrate = nvenc.rc_average_bitrate;
  c.nvenc_enable_weighted_prediction = nvenc.enable_weighted_prediction;
  c.capture_frame_dir = s.extra.capture.capture_frame_dir;
  c.amd_bitrate_corruption_fix = video.bitrate.image_corruption_fix;

  const auto& groups = s.extra.logging.debug_groups;
  // Each debug group flag is copied one to one into its underscore-prefixed field.
  c._server_impl_debug = groups.server_impl;
  c._client_impl_debug = groups.client_impl;
  c._server_core_debug = groups.server_core;
  c._client_core_debug = groups.client_core;
  c._connection_debug = groups.connection;
  c._sockets_debug = groups.sockets;
  c._server_gfx_debug = groups.server_gfx;
  c._client_gfx_debug = groups.client_gfx;
  c._encoder_debug = groups.encoder;
  c._decoder_debug = groups.decoder;
  return c;
}

}  // namespace orvo_server_core
