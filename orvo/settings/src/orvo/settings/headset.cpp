#include "orvo/settings/headset.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/headset.def"
#define ORVO_SECTION_NAME headset
#include "orvo/record/define_section.hpp"

HeadsetConfigDefault headset_config_default() {
  // Face tracking, body tracking and the VMC output start off, their contents kept for a later
  // switch.
  return {
      .position_recentering_mode = {.Local = {.view_height = 1.5f},
                                    .variant = PositionRecenteringModeDefaultVariant::LocalFloor},
      .rotation_recentering_mode = {RotationRecenteringModeDefaultVariant::Yaw},
      .controllers = {.enabled = true, .content = controllers_config_default()},
      .emulation_mode = {.Custom = {.serial_number = "Unknown"},
                         .variant = HeadsetEmulationModeDefaultVariant::Quest2},
      .extra_openvr_props = extra_openvr_props_default(),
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

}  // namespace orvo_session::settings
