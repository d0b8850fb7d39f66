/*
 * Builds the default value of the whole settings tree, the values a fresh session starts from.
 * Each section has its own helper in the anonymous namespace that returns that section's Default
 * record. session_settings_default gathers video, audio, headset, connection and extra into one
 * SettingsDefault. The version-taking overload lets a caller choose the engine version, and the
 * plain overload uses the running one. Several helpers build one local value and copy it into
 * several fields, so editing that local changes every field it feeds. Only the connection and
 * extra defaults depend on the version.
 */
#include "orvo/settings/defaults.hpp"

#include <string>

#include "orvo/common/version.hpp"

namespace orvo_session::settings {

namespace {

using orvo_protocol_values::ClientsidePostProcessingSharpeningModeDefaultVariant;
using orvo_protocol_values::ClientsidePostProcessingSuperSamplingModeDefaultVariant;
using orvo_protocol_values::CodecTypeDefaultVariant;
using orvo_protocol_values::FrameSizeDefault;
using orvo_protocol_values::FrameSizeDefaultVariant;
using orvo_protocol_values::PassthroughModeDefault;
using orvo_protocol_values::PassthroughModeDefaultVariant;

// ---- video ----------------------------------------------------------------------------------------

PassthroughModeDefault passthrough_default() {
  // All three modes carry data, and the variant picks Blend. The other two hold the values a
  // switch to them would start from. In the HSV mode each quartet of bounds is listed in rising
  // order, for hue 70, 80, 160, 170 degrees, and for saturation and value from the start bounds up
  // to 1.0 and 1.1.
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

// Starts in constant mode at 30 Mbps. The Adaptive data is kept for a later switch: its throughput
// and network-latency caps are off, but both latency limiters are on. The encoder limiter caps the
// saturation multiplier at 0.9, below the adaptive 0.95. The decoder limiter is set to 30 ms over
// 90 frames with a 0.99 step.
BitrateConfigDefault bitrate_default() {
  // This history of 256 entries is its own field and does not follow statistics_history_size in
  // the connection defaults, even though both are 256.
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

// The common part picks the Speed preset, CBR, the High H.264 profile and CAVLC, with full range
// on and gamma 1.0. Each server_overrides_* flag sits beside the value it pairs with (use_10bit,
// use_full_range, encoding_gamma, enable_hdr), and all of them start off. Every integer tuning
// field of the nvenc block starts at -1, and the software block starts with thread_count 0 and
// forced software encoding off.
EncoderConfigDefault encoder_default() {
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
      .hdr =
          {
              .gui_collapsed = true,
              .enable_hdr = false,
              .server_overrides_enable_hdr = false,
              .force_hdr_srgb_correction = false,
              .clamp_hdr_extended_range = false,
          },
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
      .amf =
          {
              .gui_collapsed = true,
              .enable_hmqb = false,
              .use_preproc = false,
              .preproc_sigma = 4,
              .preproc_tor = 7,
              .enable_pre_analysis = false,
          },
      .software = {.gui_collapsed = true, .force_software_encoding = false, .thread_count = 0},
  };
}

// Foveated encoding starts on, while client-side foveation, post-processing, upscaling, colour
// correction and passthrough start off with their contents filled in. The codec is H.264 at 72 fps
// on adapter 0, with at most 2 buffered frames and a history weight of 0.9.
VideoConfigDefault video_default() {
  // One view size, copied into both resolutions.
  const FrameSizeDefault view_resolution{
      .Scale = 1.0f,
      .Absolute = {.width = 2144, .height = {.set = false, .content = 1072}},
      .variant = FrameSizeDefaultVariant::Absolute,
  };
  // One level value is shared by the Static level and the Dynamic maximum, so both start at High;
  // Dynamic is the selected mode.
  const ClientsideFoveationLevelDefault high{ClientsideFoveationLevelDefaultVariant::High};
  // The decoder options dictionary gets its entries from int32_default. The empty key with value 0
  // is the template for a new entry. The three entries are stored as text, so 2147483647, the
  // largest std::int32_t, becomes "2147483647".
  return {
      .passthrough = {.enabled = false, .content = passthrough_default()},
      .bitrate = bitrate_default(),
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
      .encoder_config = encoder_default(),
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

// ---- audio ----------------------------------------------------------------------------------------

AudioConfigDefault audio_default() {
  // One device choice, copied into the game audio and both devices of the custom microphone pair.
  const CustomAudioDeviceConfigDefault no_device{
      .NameSubstring = "",
      .Index = 0,
      .variant = CustomAudioDeviceConfigDefaultVariant::NameSubstring,
  };
  // Game audio starts on and muted on the computer while streaming. Its device stays unset, so
  // no_device is held but not in force. The microphone starts off with Automatic devices, and its
  // Custom pair keeps no_device for both sink and source. Both directions buffer 50 ms on average
  // in 10 ms batches.
  return {
      .game_audio =
          {.enabled = true,
           .content = {.gui_collapsed = true,
                       .device = {.set = false, .content = no_device},
                       .mute_when_streaming = true,
                       .buffering = {.gui_collapsed = true, .average_buffering_ms = 50, .batch_ms = 10}}},
      .microphone =
          {.enabled = false,
           .content = {.gui_collapsed = true,
                       .devices = {.Custom = {.sink = no_device, .source = no_device},
                                   .variant = MicrophoneDevicesConfigDefaultVariant::Automatic},
                       .buffering = {.gui_collapsed = true, .average_buffering_ms = 50, .batch_ms = 10}}},
  };
}

// ---- headset --------------------------------------------------------------------------------------

ControllersConfigDefault controllers_default(
    const orvo::record::VectorDefault<OpenvrPropertyDefault>& props) {
  // A new manual mapping target starts as a passthrough of the A button, with every mapping's data
  // preset.
  const ButtonBindingTargetDefault new_target{
      .destination = "/user/hand/left/input/a/click",
      .mapping_type =
          {
              .HysteresisThreshold = {.value = 0.5f, .deviation = 0.05f},
              .BinaryToScalar = {.off = 0.0f, .on = 1.0f},
              .Remap = {.min = 0.0f, .max = 1.0f},
              .variant = ButtonMappingTypeDefaultVariant::Passthrough,
          },
      .binary_conditions = {.gui_collapsed = true,
                            .element = "/user/hand/left/input/trigger/touch",
                            .content = {}},
  };
  // The props list comes from headset_default, so the controllers' extra properties start equal to
  // the headset's. Quest2Touch emulation is selected, and the Custom serial and button set are
  // kept for a switch. Manual button_mappings stay unset, and their template maps the A click to
  // new_target. The click threshold of 0.5 ± 0.05 equals the HysteresisThreshold preset of
  // new_target. The left controller sits 0.11 along negative z, and the tracked hand is offset by
  // 0.04, -0.02, -0.13 and rotated 0, -45, -90.
  return {
      .gui_collapsed = false,
      .tracked = true,
      .hand_skeleton = {.enabled = true, .content = {.steamvr_input_2_0 = true, .predict = false}},
      .multimodal_tracking = false,
      .hand_tracking_interaction = {.enabled = false,
                                    .content =
                                        {
                                            .only_touch = false,
                                            .pinch_touch_distance = 0.0f,
                                            .pinch_trigger_distance = 0.25f,
                                            .curl_touch_distance = 2.0f,
                                            .curl_trigger_distance = 2.5f,
                                            .joystick_deadzone = 40.0f,
                                            .joystick_offset_horizontal = 0.0f,
                                            .joystick_offset_vertical = 0.0f,
                                            .joystick_range = 1.0f,
                                            .activation_delay = 50,
                                            .deactivation_delay = 100,
                                            .repeat_delay = 100,
                                        }},
      .steamvr_pipeline_frames = 2.1f,
      .haptics = {.enabled = true,
                  .content = {.gui_collapsed = true,
                              .intensity_multiplier = 1.0f,
                              .amplitude_curve = 1.0f,
                              .min_duration_s = 0.01f}},
      .emulation_mode =
          {
              .Custom = {.serial_number = "Orvo Controller",
                         .button_set = {.gui_collapsed = false,
                                        .element = "/user/hand/left/input/a/click",
                                        .content = {}}},
              .variant = ControllersEmulationModeDefaultVariant::Quest2Touch,
          },
      .extra_openvr_props = props,
      .linear_velocity_cutoff = 0.05f,
      .angular_velocity_cutoff = 10.0f,
      .left_controller_position_offset = {.gui_collapsed = true, .content = {0.0f, 0.0f, -0.11f}},
      .left_controller_rotation_offset = {.gui_collapsed = true, .content = {0.0f, 0.0f, 0.0f}},
      .left_hand_tracking_position_offset = {.gui_collapsed = true, .content = {0.04f, -0.02f, -0.13f}},
      .left_hand_tracking_rotation_offset = {.gui_collapsed = true, .content = {0.0f, -45.0f, -90.0f}},
      .button_mappings = {.set = false,
                          .content = {.gui_collapsed = false,
                                      .key = "/user/hand/left/input/a/click",
                                      .value = {.gui_collapsed = false, .element = new_target, .content = {}},
                                      .content = {}}},
      .button_mapping_config = {.gui_collapsed = true,
                                .click_threshold = {.value = 0.5f, .deviation = 0.05f},
                                .touch_threshold = {.value = 0.1f, .deviation = 0.05f},
                                .force_threshold = 0.8f},
  };
}

// Recentering uses LocalFloor for position, with the Local view height of 1.5 kept for a switch,
// and Yaw for rotation. Controllers start on and take the same props as the headset. Quest2 is the
// emulated headset. The body-tracking sink selects FakeViveTracker while its OSC port data, 9000
// like the face sink, is kept. Prediction is capped at 100 ms.
HeadsetConfigDefault headset_default() {
  // One list of extra device properties, copied into the headset's and the controllers': folded, no
  // items, a new item starting at the first key with an empty value.
  const orvo::record::VectorDefault<OpenvrPropertyDefault> props{
      .gui_collapsed = true,
      .element = {.key = {OpenvrPropKeyDefaultVariant::TrackingSystemNameString}, .value = ""},
      .content = {},
  };
  // Face tracking, body tracking and the VMC output start off, their contents kept for a later
  // switch.
  return {
      .position_recentering_mode = {.Local = {.view_height = 1.5f},
                                    .variant = PositionRecenteringModeDefaultVariant::LocalFloor},
      .rotation_recentering_mode = {RotationRecenteringModeDefaultVariant::Yaw},
      .controllers = {.enabled = true, .content = controllers_default(props)},
      .emulation_mode = {.Custom = {.serial_number = "Unknown"},
                         .variant = HeadsetEmulationModeDefaultVariant::Quest2},
      .extra_openvr_props = props,
      .tracking_ref_only = false,
      .enable_vive_tracker_proxy = false,
      .face_tracking = {.enabled = false,
                        .content = {.gui_collapsed = true,
                                    .sources = {.eye_tracking_fb = true,
                                                .face_tracking_fb = true,
                                                .eye_expressions_htc = true,
                                                .lip_expressions_htc = true,
                                                .face_tracking_pico = true},
                                    .sink = {.VrchatEyeOsc = {.port = 9000},
                                             .variant = FaceTrackingSinkConfigDefaultVariant::VrchatEyeOsc}}},
      .body_tracking = {.enabled = false,
                        .content =
                            {
                                .gui_collapsed = true,
                                .sources =
                                    {.body_tracking_fb = {.enabled = true, .content = {.full_body = true}},
                                     .body_tracking_bd =
                                         {.enabled = true,
                                          .content = {.BodyTracking = {.high_accuracy = true,
                                                                       .prompt_calibration_on_start = true},
                                                      .variant = BodyTrackingBDConfigDefaultVariant::BodyTracking}}},
                                .sink = {.VrchatBodyOsc = {.port = 9000},
                                         .variant = BodyTrackingSinkConfigDefaultVariant::FakeViveTracker},
                                .tracked = true,
                            }},
      .vmc = {.enabled = false,
              .content = {.gui_collapsed = true,
                          .host = "127.0.0.1",
                          .port = 39539,
                          .publish = true,
                          .orientation_correction = true}},
      .max_prediction_ms = 100,
  };
}

// ---- connection -----------------------------------------------------------------------------------

ConnectionConfigDefault connection_default(const orvo::Version& engine) {
  // One buffer size, copied into all four.
  const SocketBufferSizeDefault buffer_size{.Custom = 100000,
                                            .variant = SocketBufferSizeDefaultVariant::Maximum};
  // The stream uses UDP on port 9944 with 1400-byte packets, the web server uses 8082 and OSC uses
  // 9942. All four socket buffers start at Maximum and keep 100000 as the Custom size. Discovery
  // starts on and trusts new clients automatically. DSCP stays unset, with ExpeditedForwarding
  // selected and the other classes' data kept. Key-frame requests are spaced at least 100 ms
  // apart, and up to 1024 video frames may queue on the server.
  return {
      .stream_protocol = {SocketProtocolDefaultVariant::Udp},
      .client_discovery = {.enabled = true, .content = {.auto_trust_clients = true}},
      // A stable build looks for the store release of the client, any other build for the Github one.
      .wired_client_type = {.Custom = "orvo.client",
                            .variant = orvo::is_stable(engine) ? orvo::ClientFlavorDefaultVariant::Store
                                                               : orvo::ClientFlavorDefaultVariant::Github},
      .wired_client_autolaunch = true,
      .enable_on_connect_script = false,
      .enable_on_disconnect_script = false,
      .allow_untrusted_http = false,
      .avoid_video_glitching = false,
      .packet_size = 1400,
      .stream_port = 9944,
      .web_server_port = 8082,
      .osc_local_port = 9942,
      .server_send_buffer_bytes = buffer_size,
      .server_recv_buffer_bytes = buffer_size,
      .client_send_buffer_bytes = buffer_size,
      .client_recv_buffer_bytes = buffer_size,
      .max_queued_server_video_frames = 1024,
      .statistics_history_size = 256,
      .minimum_idr_interval_ms = 100,
      .dscp = {.set = false,
               .content = {.ClassSelector = 7,
                           .AssuredForwarding = {.class_ = 4,
                                                 .drop_probability = {DropProbabilityDefaultVariant::Low}},
                           .variant = DscpTosDefaultVariant::ExpeditedForwarding}},
  };
}

// ---- extra ----------------------------------------------------------------------------------------

ExtraConfigDefault extra_default(const orvo::Version& engine) {
  // Three fields follow the engine version. The setup wizard opens for stable or nightly builds.
  // The new-version popup is enabled only for stable builds, and it holds engine.to_string() as
  // the version to stay hidden for. So a stable engine gets both on, a nightly gets the wizard
  // only, and any other build gets neither. Logging writes to disk and notifies at Info, clients
  // report at Error, and every debug group starts off.
  return {
      .steamvr_launcher = {.open_close_steamvr_with_dashboard = false},
      .capture = {.startup_video_recording = false,
                  .rolling_video_files = {.enabled = false, .content = {.duration_s = 5}},
                  .capture_frame_dir = "/tmp"},
      .logging =
          {
              .show_notification_tip = true,
              .prefer_backtrace = false,
              .notification_level = {LogSeverityDefaultVariant::Info},
              .client_log_report_level = {.enabled = true, .content = {LogSeverityDefaultVariant::Error}},
              .show_raw_events = {.enabled = false, .content = {.hide_spammy_events = false}},
              .log_to_disk = true,
              .log_tracking = false,
              .log_button_presses = false,
              .log_haptics = false,
              .debug_groups =
                  {
                      .server_impl = false,
                      .client_impl = false,
                      .server_core = false,
                      .client_core = false,
                      .connection = false,
                      .sockets = false,
                      .server_gfx = false,
                      .client_gfx = false,
                      .encoder = false,
                      .decoder = false,
                  },
          },
      .patches = {.linux_async_compute = false, .linux_async_reprojection = false},
      .velocities_multiplier = 1.0f,
      .open_setup_wizard = orvo::is_stable(engine) || orvo::is_nightly(engine),
      .new_version_popup = {.enabled = orvo::is_stable(engine),
                            .content = {.hide_while_version = engine.to_string()}},
  };
}

}  // namespace

// Lives outside the anonymous namespace, and video_default calls it before this point, so it
// relies on the declaration in defaults.hpp.
MediacodecPropertyDefault int32_default(std::int32_t n) {
  // The value is stored as decimal text tagged Int32, so int32_default(1) gives type Int32 and
  // value "1".
  return {.ty = {MediacodecPropTypeDefaultVariant::Int32}, .value = std::to_string(n)};
}

// Each call runs every section helper again, so two calls return independent trees. Only
// connection and extra read the engine version.
SettingsDefault session_settings_default(const orvo::Version& engine) {
  return {
      .video = video_default(),
      .audio = audio_default(),
      .headset = headset_default(),
      .connection = connection_default(engine),
      .extra = extra_default(engine),
  };
}

// Passes the running engine's version, so the stable-dependent fields (client flavor, setup
// wizard, new-version popup) follow the build that runs this.
SettingsDefault session_settings_default() {
  return session_settings_default(*orvo::ORVO_VERSION);
}

}  // namespace orvo_session::settings
