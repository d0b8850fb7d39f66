#include "orvo/settings/controllers.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/controllers.def"
#define ORVO_SECTION_NAME controllers
#include "orvo/record/define_section.hpp"

ControllersConfigDefault controllers_config_default() {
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
      .extra_openvr_props = extra_openvr_props_default(),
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

}  // namespace orvo_session::settings
