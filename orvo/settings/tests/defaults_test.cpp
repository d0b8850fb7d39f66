// Every default value of the settings tree, checked one by one in the builder's output read back
// through the value tree, with the unit its schema shows; the release channel's three keys.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvo/common/version.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "schema_rows.hpp"

namespace orvo_session::settings {
namespace {

namespace rec = orvo::record;
namespace json = orvo::json;

// How a default is compared: the kind of the stored value. Integers are checked against their
// range, 32-bit floats as the single-precision number nearest to the decimal given.
enum Kind { Bool, U8, U16, U32, U64, I32, I64, F32, F32s, Text, Variant, Json };

struct Default {
  const char* path;  // keys of the stored JSON joined by "."
  Kind kind;
  const char* value;  // JSON text
};

// Rows in the order in which the stored JSON writes its keys.
const Default kDefaults[] = {
    // video
    {"video.passthrough.enabled", Bool, "false"},
    {"video.passthrough.content.Blend.premultiplied_alpha", Bool, "true"},
    {"video.passthrough.content.Blend.threshold", F32, "0.5"},
    {"video.passthrough.content.RgbChromaKey.red", U8, "0"},
    {"video.passthrough.content.RgbChromaKey.green", U8, "255"},
    {"video.passthrough.content.RgbChromaKey.blue", U8, "0"},
    {"video.passthrough.content.RgbChromaKey.distance_threshold", U8, "85"},
    {"video.passthrough.content.RgbChromaKey.feathering", F32, "0.05"},
    {"video.passthrough.content.HsvChromaKey.hue_start_max_deg", F32, "70.0"},
    {"video.passthrough.content.HsvChromaKey.hue_start_min_deg", F32, "80.0"},
    {"video.passthrough.content.HsvChromaKey.hue_end_min_deg", F32, "160.0"},
    {"video.passthrough.content.HsvChromaKey.hue_end_max_deg", F32, "170.0"},
    {"video.passthrough.content.HsvChromaKey.saturation_start_max", F32, "0.2"},
    {"video.passthrough.content.HsvChromaKey.saturation_start_min", F32, "0.3"},
    {"video.passthrough.content.HsvChromaKey.saturation_end_min", F32, "1.0"},
    {"video.passthrough.content.HsvChromaKey.saturation_end_max", F32, "1.1"},
    {"video.passthrough.content.HsvChromaKey.value_start_max", F32, "0.0"},
    {"video.passthrough.content.HsvChromaKey.value_start_min", F32, "0.1"},
    {"video.passthrough.content.HsvChromaKey.value_end_min", F32, "1.0"},
    {"video.passthrough.content.HsvChromaKey.value_end_max", F32, "1.1"},
    {"video.passthrough.content.variant", Variant, R"("Blend")"},
    {"video.bitrate.gui_collapsed", Bool, "false"},
    {"video.bitrate.mode.ConstantMbps", U64, "30"},
    {"video.bitrate.mode.Adaptive.gui_collapsed", Bool, "true"},
    {"video.bitrate.mode.Adaptive.saturation_multiplier", F32, "0.95"},
    {"video.bitrate.mode.Adaptive.max_throughput_mbps.enabled", Bool, "false"},
    {"video.bitrate.mode.Adaptive.max_throughput_mbps.content", U64, "100"},
    {"video.bitrate.mode.Adaptive.min_throughput_mbps.enabled", Bool, "false"},
    {"video.bitrate.mode.Adaptive.min_throughput_mbps.content", U64, "5"},
    {"video.bitrate.mode.Adaptive.max_network_latency_ms.enabled", Bool, "false"},
    {"video.bitrate.mode.Adaptive.max_network_latency_ms.content", U64, "8"},
    {"video.bitrate.mode.Adaptive.encoder_latency_limiter.enabled", Bool, "true"},
    {"video.bitrate.mode.Adaptive.encoder_latency_limiter.content.max_saturation_multiplier", F32, "0.9"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.enabled", Bool, "true"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.gui_collapsed", Bool, "false"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.max_decoder_latency_ms", U64, "30"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.latency_overstep_frames", U64, "90"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.latency_overstep_multiplier", F32, "0.99"},
    {"video.bitrate.mode.variant", Variant, R"("ConstantMbps")"},
    {"video.bitrate.adapt_to_framerate.enabled", Bool, "false"},
    {"video.bitrate.adapt_to_framerate.content.framerate_reset_threshold_multiplier", F32, "2.0"},
    {"video.bitrate.history_size", U64, "256"},
    {"video.bitrate.image_corruption_fix", Bool, "false"},
    {"video.preferred_codec.variant", Variant, R"("H264")"},
    {"video.foveated_encoding.enabled", Bool, "true"},
    {"video.foveated_encoding.content.gui_collapsed", Bool, "true"},
    {"video.foveated_encoding.content.force_enable", Bool, "false"},
    {"video.foveated_encoding.content.center_size_x", F32, "0.45"},
    {"video.foveated_encoding.content.center_size_y", F32, "0.4"},
    {"video.foveated_encoding.content.center_shift_x", F32, "0.4"},
    {"video.foveated_encoding.content.center_shift_y", F32, "0.1"},
    {"video.foveated_encoding.content.edge_ratio_x", F32, "4.0"},
    {"video.foveated_encoding.content.edge_ratio_y", F32, "5.0"},
    {"video.color_correction.enabled", Bool, "false"},
    {"video.color_correction.content.brightness", F32, "0.0"},
    {"video.color_correction.content.contrast", F32, "0.0"},
    {"video.color_correction.content.saturation", F32, "0.5"},
    {"video.color_correction.content.gamma", F32, "1.0"},
    {"video.color_correction.content.sharpening", F32, "0.5"},
    {"video.max_buffering_frames", F32, "2.0"},
    {"video.buffering_history_weight", F32, "0.9"},
    {"video.enforce_server_frame_pacing", Bool, "true"},
    {"video.encoder_config.gui_collapsed", Bool, "true"},
    {"video.encoder_config.quality_preset.variant", Variant, R"("Speed")"},
    {"video.encoder_config.enable_vbaq", Bool, "false"},
    {"video.encoder_config.rate_control_mode.variant", Variant, R"("Cbr")"},
    {"video.encoder_config.h264_profile.variant", Variant, R"("High")"},
    {"video.encoder_config.entropy_coding.variant", Variant, R"("Cavlc")"},
    {"video.encoder_config.filler_data", Bool, "false"},
    {"video.encoder_config.use_10bit", Bool, "false"},
    {"video.encoder_config.server_overrides_use_10bit", Bool, "false"},
    {"video.encoder_config.use_full_range", Bool, "true"},
    {"video.encoder_config.server_overrides_use_full_range", Bool, "false"},
    {"video.encoder_config.encoding_gamma", F32, "1.0"},
    {"video.encoder_config.server_overrides_encoding_gamma", Bool, "false"},
    {"video.encoder_config.hdr.gui_collapsed", Bool, "true"},
    {"video.encoder_config.hdr.enable_hdr", Bool, "false"},
    {"video.encoder_config.hdr.server_overrides_enable_hdr", Bool, "false"},
    {"video.encoder_config.hdr.force_hdr_srgb_correction", Bool, "false"},
    {"video.encoder_config.hdr.clamp_hdr_extended_range", Bool, "false"},
    {"video.encoder_config.nvenc.gui_collapsed", Bool, "true"},
    {"video.encoder_config.nvenc.quality_preset.variant", Variant, R"("P1")"},
    {"video.encoder_config.nvenc.tuning_preset.variant", Variant, R"("LowLatency")"},
    {"video.encoder_config.nvenc.multi_pass.variant", Variant, R"("QuarterResolution")"},
    {"video.encoder_config.nvenc.adaptive_quantization_mode.variant", Variant, R"("Spatial")"},
    {"video.encoder_config.nvenc.low_delay_key_frame_scale", I64, "-1"},
    {"video.encoder_config.nvenc.refresh_rate", I64, "-1"},
    {"video.encoder_config.nvenc.enable_intra_refresh", Bool, "false"},
    {"video.encoder_config.nvenc.intra_refresh_period", I64, "-1"},
    {"video.encoder_config.nvenc.intra_refresh_count", I64, "-1"},
    {"video.encoder_config.nvenc.max_num_ref_frames", I64, "-1"},
    {"video.encoder_config.nvenc.gop_length", I64, "-1"},
    {"video.encoder_config.nvenc.p_frame_strategy", I64, "-1"},
    {"video.encoder_config.nvenc.rate_control_mode", I64, "-1"},
    {"video.encoder_config.nvenc.rc_buffer_size", I64, "-1"},
    {"video.encoder_config.nvenc.rc_initial_delay", I64, "-1"},
    {"video.encoder_config.nvenc.rc_max_bitrate", I64, "-1"},
    {"video.encoder_config.nvenc.rc_average_bitrate", I64, "-1"},
    {"video.encoder_config.nvenc.enable_weighted_prediction", Bool, "false"},
    {"video.encoder_config.amf.gui_collapsed", Bool, "true"},
    {"video.encoder_config.amf.enable_hmqb", Bool, "false"},
    {"video.encoder_config.amf.use_preproc", Bool, "false"},
    {"video.encoder_config.amf.preproc_sigma", U32, "4"},
    {"video.encoder_config.amf.preproc_tor", U32, "7"},
    {"video.encoder_config.amf.enable_pre_analysis", Bool, "false"},
    {"video.encoder_config.software.gui_collapsed", Bool, "true"},
    {"video.encoder_config.software.force_software_encoding", Bool, "false"},
    {"video.encoder_config.software.thread_count", U32, "0"},
    {"video.force_software_decoder", Bool, "false"},
    {"video.mediacodec_extra_options.gui_collapsed", Bool, "true"},
    {"video.mediacodec_extra_options.key", Text, R"("")"},
    {"video.mediacodec_extra_options.value.ty.variant", Variant, R"("Int32")"},
    {"video.mediacodec_extra_options.value.value", Text, R"("0")"},
    {"video.mediacodec_extra_options.content", Json,
     R"([["operating-rate",{"ty":{"variant":"Int32"},"value":"2147483647"}],["priority",{"ty":{"variant":"Int32"},"value":"0"}],["vendor.qti-ext-dec-low-latency.enable",{"ty":{"variant":"Int32"},"value":"1"}]])"},
    {"video.transcoding_view_resolution.Scale", F32, "1.0"},
    {"video.transcoding_view_resolution.Absolute.width", U32, "2144"},
    {"video.transcoding_view_resolution.Absolute.height.set", Bool, "false"},
    {"video.transcoding_view_resolution.Absolute.height.content", U32, "1072"},
    {"video.transcoding_view_resolution.variant", Variant, R"("Absolute")"},
    {"video.emulated_headset_view_resolution.Scale", F32, "1.0"},
    {"video.emulated_headset_view_resolution.Absolute.width", U32, "2144"},
    {"video.emulated_headset_view_resolution.Absolute.height.set", Bool, "false"},
    {"video.emulated_headset_view_resolution.Absolute.height.content", U32, "1072"},
    {"video.emulated_headset_view_resolution.variant", Variant, R"("Absolute")"},
    {"video.preferred_fps", F32, "72.0"},
    {"video.adapter_index", U32, "0"},
    {"video.clientside_foveation.enabled", Bool, "false"},
    {"video.clientside_foveation.content.mode.Static.level.variant", Variant, R"("High")"},
    {"video.clientside_foveation.content.mode.Dynamic.max_level.variant", Variant, R"("High")"},
    {"video.clientside_foveation.content.mode.variant", Variant, R"("Dynamic")"},
    {"video.clientside_foveation.content.vertical_offset_deg", F32, "0.0"},
    {"video.clientside_post_processing.enabled", Bool, "false"},
    {"video.clientside_post_processing.content.super_sampling.variant", Variant, R"("Quality")"},
    {"video.clientside_post_processing.content.sharpening.variant", Variant, R"("Quality")"},
    {"video.upscaling.enabled", Bool, "false"},
    {"video.upscaling.content.edge_direction", Bool, "true"},
    {"video.upscaling.content.edge_threshold", F32, "4.0"},
    {"video.upscaling.content.edge_sharpness", F32, "2.0"},
    {"video.upscaling.content.upscale_factor", F32, "1.5"},
    // audio
    {"audio.game_audio.enabled", Bool, "true"},
    {"audio.game_audio.content.gui_collapsed", Bool, "true"},
    {"audio.game_audio.content.device.set", Bool, "false"},
    {"audio.game_audio.content.device.content.NameSubstring", Text, R"("")"},
    {"audio.game_audio.content.device.content.Index", U64, "0"},
    {"audio.game_audio.content.device.content.variant", Variant, R"("NameSubstring")"},
    {"audio.game_audio.content.mute_when_streaming", Bool, "true"},
    {"audio.game_audio.content.buffering.gui_collapsed", Bool, "true"},
    {"audio.game_audio.content.buffering.average_buffering_ms", U64, "50"},
    {"audio.game_audio.content.buffering.batch_ms", U64, "10"},
    {"audio.microphone.enabled", Bool, "false"},
    {"audio.microphone.content.gui_collapsed", Bool, "true"},
    {"audio.microphone.content.devices.Custom.sink.NameSubstring", Text, R"("")"},
    {"audio.microphone.content.devices.Custom.sink.Index", U64, "0"},
    {"audio.microphone.content.devices.Custom.sink.variant", Variant, R"("NameSubstring")"},
    {"audio.microphone.content.devices.Custom.source.NameSubstring", Text, R"("")"},
    {"audio.microphone.content.devices.Custom.source.Index", U64, "0"},
    {"audio.microphone.content.devices.Custom.source.variant", Variant, R"("NameSubstring")"},
    {"audio.microphone.content.devices.variant", Variant, R"("Automatic")"},
    {"audio.microphone.content.buffering.gui_collapsed", Bool, "true"},
    {"audio.microphone.content.buffering.average_buffering_ms", U64, "50"},
    {"audio.microphone.content.buffering.batch_ms", U64, "10"},
    // headset, the controllers included
    {"headset.position_recentering_mode.Local.view_height", F32, "1.5"},
    {"headset.position_recentering_mode.variant", Variant, R"("LocalFloor")"},
    {"headset.rotation_recentering_mode.variant", Variant, R"("Yaw")"},
    {"headset.controllers.enabled", Bool, "true"},
    {"headset.controllers.content.gui_collapsed", Bool, "false"},
    {"headset.controllers.content.tracked", Bool, "true"},
    {"headset.controllers.content.hand_skeleton.enabled", Bool, "true"},
    {"headset.controllers.content.hand_skeleton.content.steamvr_input_2_0", Bool, "true"},
    {"headset.controllers.content.hand_skeleton.content.predict", Bool, "false"},
    {"headset.controllers.content.multimodal_tracking", Bool, "false"},
    {"headset.controllers.content.hand_tracking_interaction.enabled", Bool, "false"},
    {"headset.controllers.content.hand_tracking_interaction.content.only_touch", Bool, "false"},
    {"headset.controllers.content.hand_tracking_interaction.content.pinch_touch_distance", F32, "0.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.pinch_trigger_distance", F32, "0.25"},
    {"headset.controllers.content.hand_tracking_interaction.content.curl_touch_distance", F32, "2.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.curl_trigger_distance", F32, "2.5"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_deadzone", F32, "40.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_offset_horizontal", F32, "0.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_offset_vertical", F32, "0.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_range", F32, "1.0"},
    {"headset.controllers.content.hand_tracking_interaction.content.activation_delay", U32, "50"},
    {"headset.controllers.content.hand_tracking_interaction.content.deactivation_delay", U32, "100"},
    {"headset.controllers.content.hand_tracking_interaction.content.repeat_delay", U32, "100"},
    {"headset.controllers.content.steamvr_pipeline_frames", F32, "2.1"},
    {"headset.controllers.content.haptics.enabled", Bool, "true"},
    {"headset.controllers.content.haptics.content.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.haptics.content.intensity_multiplier", F32, "1.0"},
    {"headset.controllers.content.haptics.content.amplitude_curve", F32, "1.0"},
    {"headset.controllers.content.haptics.content.min_duration_s", F32, "0.01"},
    {"headset.controllers.content.emulation_mode.Custom.serial_number", Text, R"("Orvo Controller")"},
    {"headset.controllers.content.emulation_mode.Custom.button_set.gui_collapsed", Bool, "false"},
    {"headset.controllers.content.emulation_mode.Custom.button_set.element", Text,
     R"("/user/hand/left/input/a/click")"},
    {"headset.controllers.content.emulation_mode.Custom.button_set.content", Json, "[]"},
    {"headset.controllers.content.emulation_mode.variant", Variant, R"("Quest2Touch")"},
    {"headset.controllers.content.extra_openvr_props.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.extra_openvr_props.element.key.variant", Variant,
     R"("TrackingSystemNameString")"},
    {"headset.controllers.content.extra_openvr_props.element.value", Text, R"("")"},
    {"headset.controllers.content.extra_openvr_props.content", Json, "[]"},
    {"headset.controllers.content.linear_velocity_cutoff", F32, "0.05"},
    {"headset.controllers.content.angular_velocity_cutoff", F32, "10.0"},
    {"headset.controllers.content.left_controller_position_offset.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.left_controller_position_offset.content", F32s, "[0.0, 0.0, -0.11]"},
    {"headset.controllers.content.left_controller_rotation_offset.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.left_controller_rotation_offset.content", F32s, "[0.0, 0.0, 0.0]"},
    {"headset.controllers.content.left_hand_tracking_position_offset.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.left_hand_tracking_position_offset.content", F32s, "[0.04, -0.02, -0.13]"},
    {"headset.controllers.content.left_hand_tracking_rotation_offset.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.left_hand_tracking_rotation_offset.content", F32s, "[0.0, -45.0, -90.0]"},
    {"headset.controllers.content.button_mappings.set", Bool, "false"},
    {"headset.controllers.content.button_mappings.content.gui_collapsed", Bool, "false"},
    {"headset.controllers.content.button_mappings.content.key", Text, R"("/user/hand/left/input/a/click")"},
    {"headset.controllers.content.button_mappings.content.value.gui_collapsed", Bool, "false"},
    {"headset.controllers.content.button_mappings.content.value.element.destination", Text,
     R"("/user/hand/left/input/a/click")"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.HysteresisThreshold."
     "value",
     F32, "0.5"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.HysteresisThreshold."
     "deviation",
     F32, "0.05"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.BinaryToScalar.off", F32,
     "0.0"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.BinaryToScalar.on", F32,
     "1.0"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.Remap.min", F32, "0.0"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.Remap.max", F32, "1.0"},
    {"headset.controllers.content.button_mappings.content.value.element.mapping_type.variant", Variant,
     R"("Passthrough")"},
    {"headset.controllers.content.button_mappings.content.value.element.binary_conditions.gui_collapsed",
     Bool, "true"},
    {"headset.controllers.content.button_mappings.content.value.element.binary_conditions.element", Text,
     R"("/user/hand/left/input/trigger/touch")"},
    {"headset.controllers.content.button_mappings.content.value.element.binary_conditions.content", Json,
     "[]"},
    {"headset.controllers.content.button_mappings.content.value.content", Json, "[]"},
    {"headset.controllers.content.button_mappings.content.content", Json, "[]"},
    {"headset.controllers.content.button_mapping_config.gui_collapsed", Bool, "true"},
    {"headset.controllers.content.button_mapping_config.click_threshold.value", F32, "0.5"},
    {"headset.controllers.content.button_mapping_config.click_threshold.deviation", F32, "0.05"},
    {"headset.controllers.content.button_mapping_config.touch_threshold.value", F32, "0.1"},
    {"headset.controllers.content.button_mapping_config.touch_threshold.deviation", F32, "0.05"},
    {"headset.controllers.content.button_mapping_config.force_threshold", F32, "0.8"},
    {"headset.emulation_mode.Custom.serial_number", Text, R"("Unknown")"},
    {"headset.emulation_mode.variant", Variant, R"("Quest2")"},
    {"headset.extra_openvr_props.gui_collapsed", Bool, "true"},
    {"headset.extra_openvr_props.element.key.variant", Variant, R"("TrackingSystemNameString")"},
    {"headset.extra_openvr_props.element.value", Text, R"("")"},
    {"headset.extra_openvr_props.content", Json, "[]"},
    {"headset.tracking_ref_only", Bool, "false"},
    {"headset.enable_vive_tracker_proxy", Bool, "false"},
    {"headset.face_tracking.enabled", Bool, "false"},
    {"headset.face_tracking.content.gui_collapsed", Bool, "true"},
    {"headset.face_tracking.content.sources.eye_tracking_fb", Bool, "true"},
    {"headset.face_tracking.content.sources.face_tracking_fb", Bool, "true"},
    {"headset.face_tracking.content.sources.eye_expressions_htc", Bool, "true"},
    {"headset.face_tracking.content.sources.lip_expressions_htc", Bool, "true"},
    {"headset.face_tracking.content.sources.face_tracking_pico", Bool, "true"},
    {"headset.face_tracking.content.sink.VrchatEyeOsc.port", U16, "9000"},
    {"headset.face_tracking.content.sink.variant", Variant, R"("VrchatEyeOsc")"},
    {"headset.body_tracking.enabled", Bool, "false"},
    {"headset.body_tracking.content.gui_collapsed", Bool, "true"},
    {"headset.body_tracking.content.sources.body_tracking_fb.enabled", Bool, "true"},
    {"headset.body_tracking.content.sources.body_tracking_fb.content.full_body", Bool, "true"},
    {"headset.body_tracking.content.sources.body_tracking_bd.enabled", Bool, "true"},
    {"headset.body_tracking.content.sources.body_tracking_bd.content.BodyTracking.high_accuracy", Bool,
     "true"},
    {"headset.body_tracking.content.sources.body_tracking_bd.content.BodyTracking.prompt_calibration_on_"
     "start",
     Bool, "true"},
    {"headset.body_tracking.content.sources.body_tracking_bd.content.variant", Variant, R"("BodyTracking")"},
    {"headset.body_tracking.content.sink.VrchatBodyOsc.port", U16, "9000"},
    {"headset.body_tracking.content.sink.variant", Variant, R"("FakeViveTracker")"},
    {"headset.body_tracking.content.tracked", Bool, "true"},
    {"headset.vmc.enabled", Bool, "false"},
    {"headset.vmc.content.gui_collapsed", Bool, "true"},
    {"headset.vmc.content.host", Text, R"("127.0.0.1")"},
    {"headset.vmc.content.port", U16, "39539"},
    {"headset.vmc.content.publish", Bool, "true"},
    {"headset.vmc.content.orientation_correction", Bool, "true"},
    {"headset.max_prediction_ms", U64, "100"},
    // connection; a stable build selects the store client
    {"connection.stream_protocol.variant", Variant, R"("Udp")"},
    {"connection.client_discovery.enabled", Bool, "true"},
    {"connection.client_discovery.content.auto_trust_clients", Bool, "true"},
    {"connection.wired_client_type.Custom", Text, R"("orvo.client")"},
    {"connection.wired_client_type.variant", Variant, R"("Store")"},
    {"connection.wired_client_autolaunch", Bool, "true"},
    {"connection.enable_on_connect_script", Bool, "false"},
    {"connection.enable_on_disconnect_script", Bool, "false"},
    {"connection.allow_untrusted_http", Bool, "false"},
    {"connection.avoid_video_glitching", Bool, "false"},
    {"connection.packet_size", I32, "1400"},
    {"connection.stream_port", U16, "9944"},
    {"connection.web_server_port", U16, "8082"},
    {"connection.osc_local_port", U16, "9942"},
    {"connection.server_send_buffer_bytes.Custom", U32, "100000"},
    {"connection.server_send_buffer_bytes.variant", Variant, R"("Maximum")"},
    {"connection.server_recv_buffer_bytes.Custom", U32, "100000"},
    {"connection.server_recv_buffer_bytes.variant", Variant, R"("Maximum")"},
    {"connection.client_send_buffer_bytes.Custom", U32, "100000"},
    {"connection.client_send_buffer_bytes.variant", Variant, R"("Maximum")"},
    {"connection.client_recv_buffer_bytes.Custom", U32, "100000"},
    {"connection.client_recv_buffer_bytes.variant", Variant, R"("Maximum")"},
    {"connection.max_queued_server_video_frames", U64, "1024"},
    {"connection.statistics_history_size", U64, "256"},
    {"connection.minimum_idr_interval_ms", U64, "100"},
    {"connection.dscp.set", Bool, "false"},
    {"connection.dscp.content.ClassSelector", U8, "7"},
    {"connection.dscp.content.AssuredForwarding.class", U8, "4"},
    {"connection.dscp.content.AssuredForwarding.drop_probability.variant", Variant, R"("Low")"},
    {"connection.dscp.content.variant", Variant, R"("ExpeditedForwarding")"},
    // extra; this engine's version, 20.14.0, has no pre-release part: a stable build
    {"extra.steamvr_launcher.open_close_steamvr_with_dashboard", Bool, "false"},
    {"extra.capture.startup_video_recording", Bool, "false"},
    {"extra.capture.rolling_video_files.enabled", Bool, "false"},
    {"extra.capture.rolling_video_files.content.duration_s", U64, "5"},
    {"extra.capture.capture_frame_dir", Text, R"("/tmp")"},
    {"extra.logging.show_notification_tip", Bool, "true"},
    {"extra.logging.prefer_backtrace", Bool, "false"},
    {"extra.logging.notification_level.variant", Variant, R"("Info")"},
    {"extra.logging.client_log_report_level.enabled", Bool, "true"},
    {"extra.logging.client_log_report_level.content.variant", Variant, R"("Error")"},
    {"extra.logging.show_raw_events.enabled", Bool, "false"},
    {"extra.logging.show_raw_events.content.hide_spammy_events", Bool, "false"},
    {"extra.logging.log_to_disk", Bool, "true"},
    {"extra.logging.log_tracking", Bool, "false"},
    {"extra.logging.log_button_presses", Bool, "false"},
    {"extra.logging.log_haptics", Bool, "false"},
    {"extra.logging.debug_groups.server_impl", Bool, "false"},
    {"extra.logging.debug_groups.client_impl", Bool, "false"},
    {"extra.logging.debug_groups.server_core", Bool, "false"},
    {"extra.logging.debug_groups.client_core", Bool, "false"},
    {"extra.logging.debug_groups.connection", Bool, "false"},
    {"extra.logging.debug_groups.sockets", Bool, "false"},
    {"extra.logging.debug_groups.server_gfx", Bool, "false"},
    {"extra.logging.debug_groups.client_gfx", Bool, "false"},
    {"extra.logging.debug_groups.encoder", Bool, "false"},
    {"extra.logging.debug_groups.decoder", Bool, "false"},
    {"extra.patches.linux_async_compute", Bool, "false"},
    {"extra.patches.linux_async_reprojection", Bool, "false"},
    {"extra.velocities_multiplier", F32, "1.0"},
    {"extra.open_setup_wizard", Bool, "true"},
    {"extra.new_version_popup.enabled", Bool, "true"},
    {"extra.new_version_popup.content.hide_while_version", Text, R"("20.14.0")"},
};

// The value at a dotted path, or null when a key on the way is absent.
const json::Value* at_path(const json::Value& tree, const std::string& path) {
  // Walks the path one dot-separated key at a time from the root, and returns the node reached
  // after the last key.
  const json::Value* node = &tree;
  std::size_t start = 0;
  // The bound is <= rather than < so that the segment after the last dot is still read. When no
  // dot is left, find returns npos and min clamps it to the size; start then becomes size + 1,
  // which ends the loop. An empty path still runs once and looks up the key "" rather than
  // returning the root.
  while (start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    // For "a.b": the first pass finds dot 1 and key "a", and start becomes 2. The second pass gets
    // npos, clamped to 3, reads key "b", and start becomes 4, so the loop ends.
    const std::string key = path.substr(start, dot - start);
    // Only objects are descended, so a path can never step into an array item. A key that itself
    // contains a dot cannot be reached either, because the walk splits it.
    if (!node->is_object() || !node->contains(key)) return nullptr;
    node = &node->at(key);
    start = dot + 1;
  }
  return node;
}

// True only when the stored number is held as a float and equals, as a double, the
// single-precision number nearest to the row's decimal. The expected value is printed back to
// compact text and read with strtof, so "0.05" becomes 0.0500000007450580596923828125 rather than
// the double 0.05, and the stored double must equal that widened float exactly. A stored integer
// such as 2 fails even against "2.0", since is_number_float is false for it.
bool same_f32(const json::Value& node, const json::Value& expected) {
  return node.is_number_float() &&
         node.get<double>() ==
             static_cast<double>(
                 std::strtof(json::print(expected, json::TextWriter::Layout::Compact).c_str(), nullptr));
}

// "" when the stored value is the row's, else what differs.
std::string mismatch(const json::Value& tree, const Default& d) {
  // A missing key anywhere along the path is reported as absent before the row's own text is
  // parsed.
  const json::Value* node = at_path(tree, d.path);
  if (!node) return "absent";
  // The row's text is parsed anew on every call. A row that is not valid JSON reports itself,
  // rather than failing as if the stored value were wrong.
  const auto expected = json::parse(d.value);
  if (!expected) return "bad row value";
  // Checks that the stored value is an integer within the kind's range. A number held as unsigned
  // is tested only against the upper bound, and any other integer only against the lower bound. A
  // float, string, boolean or structure fails both.
  auto in_range = [&](std::int64_t low, std::uint64_t high) {
    if (node->is_number_unsigned()) return node->get<std::uint64_t>() <= high;
    return node->is_number_integer() && node->get<std::int64_t>() >= low;
  };
  // Most branches pair a test of the stored JSON type with the equality, so the string "30" never
  // passes for a U64 row and a float never passes for an integer row.
  bool ok = false;
  switch (d.kind) {
    case Bool:
      // is_boolean keeps a stored 0 or 1 from standing in for false or true.
      ok = node->is_boolean() && *node == *expected;
      break;
    case U8:
      // For U8 rows such as the chroma key's 255: a stored 255 held as unsigned passes the bound,
      // 256 fails it, -1 fails the low bound 0, and 5.0 fails as not an integer.
      ok = in_range(0, 255) && *node == *expected;
      break;
    case U16:
      ok = in_range(0, 65535) && *node == *expected;
      break;
    case U32:
      ok = in_range(0, 4294967295u) && *node == *expected;
      break;
    case U64:
      // UINT64_MAX as the upper bound lets any unsigned value through, so for U64 rows the range
      // step only rules out negatives and non-integers before the equality.
      ok = in_range(0, UINT64_MAX) && *node == *expected;
      break;
    case I32:
      // The table's one I32 row, the packet size 1400, must pass the INT32 bounds and then equal
      // the stored number.
      ok = in_range(INT32_MIN, INT32_MAX) && *node == *expected;
      break;
    case I64:
      // Every I64 row here expects -1. Such a value is not unsigned, so only the INT64_MIN bound
      // is tested, and then it must equal the row's -1.
      ok = in_range(INT64_MIN, INT64_MAX) && *node == *expected;
      break;
    case F32:
      ok = same_f32(*node, *expected);
      break;
    case F32s:
      // A fixed list of floats passes only with the same length and with each item equal under
      // same_f32. The loop condition stops at the first item that differs. For example, [0.04,
      // -0.02, -0.13] needs a three-item stored array whose items are those decimals rounded to
      // single precision.
      ok = node->is_array() && node->size() == expected->size();
      for (std::size_t i = 0; ok && i < node->size(); ++i) ok = same_f32(node->at(i), expected->at(i));
      break;
    case Text:
    case Variant:
      // Plain text and a variant's selected name are both stored as JSON strings, so they share
      // one exact string comparison.
      ok = node->is_string() && *node == *expected;
      break;
    case Json:
      // Json rows compare a whole subtree with no type test, which is how lists are checked. "[]"
      // requires an empty array, and the codec-options row requires its three pairs, in that
      // order, with every nested key equal.
      ok = *node == *expected;
      break;
  }
  // The message carries only the stored value in dump form. The test adds the path and the row's
  // expected text around it.
  return ok ? "" : "stored " + node->dump();
}

// Every path from the root to a value that is not a non-empty object.
void leaf_paths(const json::Value& node, const std::string& path, std::set<std::string>& out) {
  // A value that is not an object, or an object with no keys, ends the walk here. Every array,
  // empty or not, therefore counts as one leaf. This matches the Json and F32s rows, which name a
  // list by its own path and not by its items.
  if (!node.is_object() || node.empty()) {
    out.insert(path);
    return;
  }
  // Children of the root take their bare key as their path, and deeper ones get the parent's path
  // plus a dot. This gives the same dotted form that at_path reads and that the rows use.
  for (const auto& [key, child] : node.items()) leaf_paths(child, path.empty() ? key : path + "." + key, out);
}

// Builds the defaults once and turns them into a value tree. It checks that the tree reads back
// and matches the table row by row, then that the table and the tree name exactly the same leaves.
TEST(SessionSettingsDefault, EveryDefaultValue) {
  // Called with no version argument. ReleaseChannel checks that this equals building for version
  // 20.14.0.
  const SettingsDefault built = session_settings_default();
  const json::Value tree = rec::to_value(built);
  // Reading the tree back into the settings type and comparing it with the built value shows that
  // the tree the table is checked against stands for the builder's output. A tree that only the
  // writer could produce would not pass this step.
  auto back = rec::from_value<SettingsDefault>(tree);
  // ASSERT stops the test here, since the next line dereferences back. The error text says why
  // reading failed.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, built);

  // Paths already seen, so a duplicate row is flagged and the two-way comparison below meets each
  // path once.
  std::set<std::string> listed;
  for (const Default& d : kDefaults) {
    // An empty string means the row matched. Otherwise the failure shows "absent", "bad row value"
    // or the stored value, next to the row's path and expected text.
    EXPECT_EQ(mismatch(tree, d), "") << d.path << " should be " << d.value;
    // insert reports false in .second when the path is already in the set.
    EXPECT_TRUE(listed.insert(d.path).second) << d.path << " listed twice";
  }
  // The table names every stored value, and nothing that is not stored.
  std::set<std::string> stored;
  // Starts from an empty path so the root's keys get no leading dot.
  leaf_paths(tree, "", stored);
  // A stored leaf without a row fails here, so every added setting needs a row in kDefaults too.
  for (const auto& path : stored) EXPECT_TRUE(listed.count(path)) << path << " has no row";
  // A row whose path is not a stored leaf fails here. This covers a row naming an intermediate
  // object, even one whose Json comparison passed, and a row for a key the tree no longer has.
  for (const auto& path : listed) EXPECT_TRUE(stored.count(path)) << path << " is not stored";
}

// The unit beside each number of the defaults: the suffix of its schema node, without blanks.
const std::pair<const char*, const char*> kUnits[] = {
    {"video.passthrough.content.HsvChromaKey.hue_start_max_deg", "°"},
    {"video.passthrough.content.HsvChromaKey.hue_start_min_deg", "°"},
    {"video.passthrough.content.HsvChromaKey.hue_end_min_deg", "°"},
    {"video.passthrough.content.HsvChromaKey.hue_end_max_deg", "°"},
    {"video.bitrate.mode.ConstantMbps", "Mbps"},
    {"video.bitrate.mode.Adaptive.max_throughput_mbps.content", "Mbps"},
    {"video.bitrate.mode.Adaptive.min_throughput_mbps.content", "Mbps"},
    {"video.bitrate.mode.Adaptive.max_network_latency_ms.content", "ms"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.max_decoder_latency_ms", "ms"},
    {"video.bitrate.mode.Adaptive.decoder_latency_limiter.content.latency_overstep_frames", "frames"},
    {"video.max_buffering_frames", "frames"},
    {"video.preferred_fps", "Hz"},
    {"video.clientside_foveation.content.vertical_offset_deg", "°"},
    {"audio.game_audio.content.buffering.average_buffering_ms", "ms"},
    {"audio.game_audio.content.buffering.batch_ms", "ms"},
    {"audio.microphone.content.buffering.average_buffering_ms", "ms"},
    {"audio.microphone.content.buffering.batch_ms", "ms"},
    {"connection.packet_size", "B"},
    {"connection.server_send_buffer_bytes.Custom", "B"},
    {"connection.server_recv_buffer_bytes.Custom", "B"},
    {"connection.client_send_buffer_bytes.Custom", "B"},
    {"connection.client_recv_buffer_bytes.Custom", "B"},
    {"connection.statistics_history_size", "frames"},
    {"connection.minimum_idr_interval_ms", "ms"},
    {"headset.position_recentering_mode.Local.view_height", "m"},
    {"headset.controllers.content.hand_tracking_interaction.content.pinch_touch_distance", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.pinch_trigger_distance", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.curl_touch_distance", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.curl_trigger_distance", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_deadzone", "%"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_offset_horizontal", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_offset_vertical", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.joystick_range", "cm"},
    {"headset.controllers.content.hand_tracking_interaction.content.activation_delay", "ms"},
    {"headset.controllers.content.hand_tracking_interaction.content.deactivation_delay", "ms"},
    {"headset.controllers.content.hand_tracking_interaction.content.repeat_delay", "ms"},
    {"headset.controllers.content.steamvr_pipeline_frames", "frames"},
    {"headset.controllers.content.haptics.content.min_duration_s", "s"},
    {"headset.controllers.content.linear_velocity_cutoff", "m/s"},
    {"headset.controllers.content.angular_velocity_cutoff", "°/s"},
    {"headset.controllers.content.left_controller_position_offset.content", "m"},
    {"headset.controllers.content.left_controller_rotation_offset.content", "°"},
    {"headset.controllers.content.left_hand_tracking_position_offset.content", "m"},
    {"headset.controllers.content.left_hand_tracking_rotation_offset.content", "°"},
    {"headset.max_prediction_ms", "ms"},
    {"extra.capture.rolling_video_files.content.duration_s", "s"},
};

// Collects the unit suffix of every number node in the schema, keyed by the path its value has in
// the stored tree. It then checks the collection against kUnits in both directions: a number node
// without a row must carry no suffix, and each row must name a number node.
TEST(SessionSettingsDefault, UnitsAreTheSchemaSuffixes) {
  // Every number node of the schema, by the path of its stored value (a fixed array's items
  // share the path of the array's "content").
  std::map<std::string, std::string> suffixes;
  // Each schema row gives a node description and a path. Only descriptions beginning "number " are
  // numbers, and all other rows are skipped.
  for (const auto& row : schema_test::rows(rec::schema(session_settings_default()))) {
    if (!row.node.starts_with("number ")) continue;
    // A last segment that starts with a digit is taken as an item index and replaced by "content",
    // so "a.b.0" becomes "a.b.content" and the items of a fixed array fold onto the array's row. A
    // path with no dot is left as is. So is one ending in a dot, where path[dot + 1] reads the
    // string's terminating null, which is not a digit.
    std::string path = row.path;
    if (auto dot = path.rfind('.');
        dot != std::string::npos && std::isdigit(static_cast<unsigned char>(path[dot + 1])))
      path = path.substr(0, dot) + ".content";
    // The unit is everything after " suffix=", up to the end of the description; 8 is the length
    // of that marker. A description with no marker gives the empty string, meaning no unit.
    const auto at = row.node.find(" suffix=");
    std::string suffix = at == std::string::npos ? "" : row.node.substr(at + 8);
    // Blanks are trimmed from both ends, so " ms " becomes "ms". An all-blank suffix is cleared by
    // the first erase, because find_first_not_of returns npos. The second erase then gets npos
    // from find_last_not_of, and npos + 1 wraps to 0, which leaves the empty string unchanged.
    suffix.erase(0, suffix.find_first_not_of(' '));
    suffix.erase(suffix.find_last_not_of(' ') + 1);
    // The first item of an array records its unit. Each later item sharing the path must carry the
    // same one, otherwise the array mixes units.
    auto [it, fresh] = suffixes.emplace(path, suffix);
    EXPECT_TRUE(fresh || it->second == suffix) << path << ": items with different units";
  }
  // kUnits as a map, for lookup by path.
  std::map<std::string, std::string> expected;
  for (const auto& [path, unit] : kUnits) expected.emplace(path, unit);
  // Every number node is checked. One listed in kUnits must carry that unit, and one not listed
  // must carry none, so a new suffix in the schema also needs a row in kUnits.
  for (const auto& [path, suffix] : suffixes) {
    auto unit = expected.find(path);
    EXPECT_EQ(suffix, unit == expected.end() ? "" : unit->second) << path;
  }
  // A kUnits row naming a path with no number node fails here, such as a misspelt path or a
  // removed setting.
  for (const auto& [path, unit] : expected) EXPECT_TRUE(suffixes.count(path)) << path << " is no number";
}

// Builds the defaults for several version strings and checks the three settings that depend on the
// release channel. It also checks the version text kept for the new-version notice.
TEST(SessionSettingsDefault, ReleaseChannel) {
  using Client = orvo::ClientFlavorDefaultVariant;
  // One case: a version string, and the values the builder must give for the wired client variant,
  // the setup wizard and the new-version notice.
  struct Build {
    const char* version;
    Client wired_client;
    bool setup_wizard;
    bool new_version_popup;
  };
  // The cases pin down these rules. A plain release, or one whose build metadata is not a nightly
  // marker, gives the store client with wizard and notice on. A nightly marker in build metadata,
  // with or without a pre-release part, gives the Github client with the wizard on and the notice
  // off. A release candidate gives the Github client with both off.
  const Build builds[] = {
      {"20.14.0", Client::Store, true, true},  // stable
      {"20.14.0+nightly.20250101", Client::Github, true, false},
      {"21.0.0-dev.3+nightly", Client::Github, true, false},  // a nightly pre-release is a nightly
      {"20.14.0-rc.1", Client::Github, false, false},
      {"20.14.0+build.7", Client::Store, true, true},  // build metadata alone keeps a build stable
  };
  // Each case parses its version, builds from it and compares the three keys, naming the version
  // in every failure.
  for (const Build& b : builds) {
    const auto version = orvo::Version::parse(b.version);
    // ASSERT ends the test on a string the parser rejects, since the next line dereferences the
    // parsed version.
    ASSERT_TRUE(version) << b.version;
    const SettingsDefault d = session_settings_default(*version);
    // Only the selected variant is compared; the Custom text stored beside it is not checked here.
    EXPECT_EQ(d.connection.wired_client_type.variant, b.wired_client) << b.version;
    EXPECT_EQ(d.extra.open_setup_wizard, b.setup_wizard) << b.version;
    // The notice's enabled flag varies by case, while the version text beneath it is compared on
    // the next line and must equal the input string in every case.
    EXPECT_EQ(d.extra.new_version_popup.enabled, b.new_version_popup) << b.version;
    // The version text is kept whether or not the notice is on.
    EXPECT_EQ(d.extra.new_version_popup.content.hide_while_version, b.version);
  }
  // This engine is a stable build, and the builder keeps no state between calls.
  EXPECT_EQ(session_settings_default(), session_settings_default(*orvo::Version::parse("20.14.0")));
  // Two calls with no argument must give equal values, so nothing the first call does changes what
  // the second one builds.
  EXPECT_EQ(session_settings_default(), session_settings_default());
}

}  // namespace
}  // namespace orvo_session::settings
