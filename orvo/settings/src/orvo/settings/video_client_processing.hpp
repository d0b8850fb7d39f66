/*
 * Declares the client-side picture settings through X-macro lists fed to ORVO_ENUM and
 * ORVO_RECORD: two numbered mode enums, combined in the post-processing record, then a
 * colour-correction record and an upscaling record. Each field entry gives a name, a type and
 * options such as help text, flags and a slider with start, end and step. Every colour-correction
 * field carries steamvr_restart, while the post-processing and upscaling fields carry no flags.
 * Both enums use ChoiceGui::Explicit. As an example of a slider, edge_threshold runs from 1 to 16
 * in steps of 1, which gives 16 positions.
 */
#pragma once

// What the headset client does to the decoded picture: post-processing filters, color correction
// and upscaling.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

// The numbers are the client's own; JSON carries the names and packets the positions.
#define ORVO_VARIANTS_ClientsidePostProcessingSuperSamplingMode(X) \
  X(Disabled, 0)                                                   \
  X(Normal, 1)                                                     \
  X(Quality, 2)
// The variants are listed as Disabled, Normal and Quality, so each one's position equals its
// number. A packet position of 2 and the client number 2 both mean Quality here. In the sharpening
// enum below, Quality is also at position 2, but its number is 8, so the two enums must not be
// mapped the same way.
ORVO_ENUM(ClientsidePostProcessingSuperSamplingMode, std::uint32_t,
          ORVO_VARIANTS_ClientsidePostProcessingSuperSamplingMode, .gui = ChoiceGui::Explicit)

#define ORVO_VARIANTS_ClientsidePostProcessingSharpeningMode(X) \
  X(Disabled, 0)                                                \
  X(Normal, 4)                                                  \
  X(Quality, 8)
ORVO_ENUM(ClientsidePostProcessingSharpeningMode, std::uint32_t,
          ORVO_VARIANTS_ClientsidePostProcessingSharpeningMode, .gui = ChoiceGui::Explicit)

#define ORVO_FIELDS_ClientsidePostProcessingConfig(X)                                               \
  X(super_sampling, ClientsidePostProcessingSuperSamplingMode,                                     \
    .help = "Reduce flicker for high contrast edges.\nUseful when the input resolution is high "   \
            "compared to the headset display")                                                     \
  X(sharpening, ClientsidePostProcessingSharpeningMode,                                            \
    .help = "Improve clarity of high contrast edges and counteract blur.\nUseful when the input "  \
            "resolution is low compared to the headset display")
ORVO_RECORD(ClientsidePostProcessingConfig, ORVO_FIELDS_ClientsidePostProcessingConfig)

#define ORVO_FIELDS_ColorCorrectionConfig(X)                                                           \
  X(brightness, float, .flags = steamvr_restart, .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.001f}) \
  X(contrast, float, .flags = steamvr_restart, .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.001f})   \
  X(saturation, float, .flags = steamvr_restart, .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.01f})  \
  X(gamma, float, .flags = steamvr_restart, .slider = Slider{.start = 0.0, .end = 5.0, .step = 0.01f})        \
  X(sharpening, float, .flags = steamvr_restart, .slider = Slider{.start = -1.0, .end = 5.0, .step = 0.01f})
ORVO_RECORD(ColorCorrectionConfig, ORVO_FIELDS_ColorCorrectionConfig)

#define ORVO_FIELDS_UpscalingConfig(X)                                                                 \
  X(edge_direction, bool,                                                                              \
    .help = "Improves visual quality by using the edge direction to upscale at a slight performance "  \
            "loss")                                                                                    \
  X(edge_threshold, float, .slider = Slider{.start = 1.0, .end = 16.0, .step = 1.0})                   \
  X(edge_sharpness, float, .slider = Slider{.start = 1.0, .end = 2.0, .step = 0.01f})                  \
  X(upscale_factor, float,                                                                             \
    .help = "Dimensional resolution multiplier, high values will cause performance issues with "       \
            "weaker headset hardware or higher resolutions",                                           \
    .slider = Slider{.start = 1.0, .end = 3.0, .step = 0.01f})
ORVO_RECORD(UpscalingConfig, ORVO_FIELDS_UpscalingConfig)

}  // namespace orvo_session::settings
