/*
 * Declares PassthroughMode, a choice of three variants that each carry one record: a blend record
 * with a premultiplied-alpha switch and a threshold, an RGB chroma key, and an HSV chroma key.
 * Only the blend record is declared with ORVO_VARIANT_RECORD; the two key records use ORVO_RECORD.
 * The HSV hue limits use degree sliders from -179 to 539, which span 718 degrees, so a limit may
 * lie beyond a single turn. The saturation and value limits run from -0.5 to 1.5, reaching past
 * both ends of 0 to 1.
 */
#pragma once

// How the headset combines the stream with its camera view: blending or a chroma key. Sent to the
// headset once a second in the real-time configuration packet, so every value is "real-time".

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

// The key colour's three channels are uint8 values with sliders over 0 to 255 and no step given.
// distance_threshold is also uint8, but its slider starts at 1 rather than 0. feathering is the
// only float field, with a slider from 0.01 to 1 in steps of 0.01, which gives 100 positions.
#define ORVO_FIELDS_RgbChromaKeyConfig(X)                                                           \
  X(red, std::uint8_t, .flags = real_time, .slider = Slider{.start = 0.0, .end = 255.0})             \
  X(green, std::uint8_t, .flags = real_time, .slider = Slider{.start = 0.0, .end = 255.0})           \
  X(blue, std::uint8_t, .flags = real_time, .slider = Slider{.start = 0.0, .end = 255.0})            \
  X(distance_threshold, std::uint8_t, .help = "The threshold is applied per-channel",               \
    .flags = real_time, .slider = Slider{.start = 1.0, .end = 255.0})                                \
  X(feathering, float, .flags = real_time, .slider = Slider{.start = 0.01f, .end = 1.0, .step = 0.01f})
// This record is the RgbChromaKey variant of PassthroughMode, second in the list below after
// Blend. Its position in the real-time configuration packet is therefore 1; Blend is 0 and
// HsvChromaKey is 2.
ORVO_RECORD(RgbChromaKeyConfig, ORVO_FIELDS_RgbChromaKeyConfig)

// Each channel has four limits, always start max, start min, end min, end max.
#define ORVO_FIELDS_HsvChromaKeyConfig(X)                                                                  \
  X(hue_start_max_deg, float, .display_name = "Hue start max", .flags = real_time,                         \
    .slider = Slider{.start = -179.0, .end = 539.0, .step = 1.0}, .suffix = "°")                           \
  X(hue_start_min_deg, float, .display_name = "Hue start min", .flags = real_time,                         \
    .slider = Slider{.start = -179.0, .end = 539.0, .step = 1.0}, .suffix = "°")                           \
  X(hue_end_min_deg, float, .display_name = "Hue end min", .flags = real_time,                             \
    .slider = Slider{.start = -179.0, .end = 539.0, .step = 1.0}, .suffix = "°")                           \
  X(hue_end_max_deg, float, .display_name = "Hue end max", .flags = real_time,                             \
    .slider = Slider{.start = -179.0, .end = 539.0, .step = 1.0}, .suffix = "°")                           \
  X(saturation_start_max, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f}) \
  X(saturation_start_min, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f}) \
  X(saturation_end_min, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})   \
  X(saturation_end_max, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})   \
  X(value_start_max, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})      \
  X(value_start_min, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})      \
  X(value_end_min, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})        \
  X(value_end_max, float, .flags = real_time, .slider = Slider{.start = -0.5, .end = 1.5, .step = 0.01f})
ORVO_RECORD(HsvChromaKeyConfig, ORVO_FIELDS_HsvChromaKeyConfig)

#define ORVO_FIELDS_PassthroughModeBlend(X)                                                          \
  X(premultiplied_alpha, bool,                                                                       \
    .help = "Enabling this will adapt transparency based on the brightness of each pixel.\nThis is " \
            "a similar effect to AR glasses.",                                                       \
    .flags = real_time)                                                                              \
  X(threshold, float, .flags = real_time, .slider = Slider{.start = 0.0, .end = 1.0, .step = 0.01f})
ORVO_VARIANT_RECORD(PassthroughModeBlend, ORVO_FIELDS_PassthroughModeBlend)

// The position is the variant's number in the real-time configuration packet.
#define ORVO_VARIANTS_PassthroughMode(X)                               \
  X(Blend, PassthroughModeBlend)                                       \
  X(RgbChromaKey, RgbChromaKeyConfig, .display_name = "RGB Chroma Key") \
  X(HsvChromaKey, HsvChromaKeyConfig, .display_name = "HSV Chroma Key")
ORVO_CHOICE(PassthroughMode, ORVO_VARIANTS_PassthroughMode, .gui = ChoiceGui::Explicit)

}  // namespace orvo_session::settings
