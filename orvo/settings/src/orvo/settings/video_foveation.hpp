#pragma once

// Foveated encoding on the server and foveation on the headset client.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_FIELDS_FoveatedEncodingConfig(X)                                                      \
  X(force_enable, bool, .help = "Force enable on smartphone clients")                              \
  X(center_size_x, float, .display_name = "Center region width", .flags = steamvr_restart,         \
    .slider = Slider{.start = 0.0, .end = 1.0, .step = 0.01f})                                     \
  X(center_size_y, float, .display_name = "Center region height", .flags = steamvr_restart,        \
    .slider = Slider{.start = 0.0, .end = 1.0, .step = 0.01f})                                     \
  X(center_shift_x, float, .display_name = "Center shift X", .flags = steamvr_restart,             \
    .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.01f})                                    \
  X(center_shift_y, float, .display_name = "Center shift Y", .flags = steamvr_restart,             \
    .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.01f})                                    \
  X(edge_ratio_x, float, .display_name = "Horizontal edge ratio", .flags = steamvr_restart,        \
    .slider = Slider{.start = 1.0, .end = 10.0, .step = 1.0})                                      \
  X(edge_ratio_y, float, .display_name = "Vertical edge ratio", .flags = steamvr_restart,          \
    .slider = Slider{.start = 1.0, .end = 10.0, .step = 1.0})
ORVO_COLLAPSIBLE_RECORD(FoveatedEncodingConfig, ORVO_FIELDS_FoveatedEncodingConfig)

// The numbers are the client's foveation levels; the stored variant enum counts from 0.
#define ORVO_VARIANTS_ClientsideFoveationLevel(X) \
  X(Low, 1)                                       \
  X(Medium, 2)                                    \
  X(High, 3)
ORVO_ENUM(ClientsideFoveationLevel, std::uint8_t, ORVO_VARIANTS_ClientsideFoveationLevel)

#define ORVO_FIELDS_ClientsideFoveationModeStatic(X) X(level, ClientsideFoveationLevel)
ORVO_VARIANT_RECORD(ClientsideFoveationModeStatic, ORVO_FIELDS_ClientsideFoveationModeStatic)

#define ORVO_FIELDS_ClientsideFoveationModeDynamic(X) X(max_level, ClientsideFoveationLevel)
ORVO_VARIANT_RECORD(ClientsideFoveationModeDynamic, ORVO_FIELDS_ClientsideFoveationModeDynamic)

#define ORVO_VARIANTS_ClientsideFoveationMode(X) \
  X(Static, ClientsideFoveationModeStatic)       \
  X(Dynamic, ClientsideFoveationModeDynamic)
ORVO_CHOICE(ClientsideFoveationMode, ORVO_VARIANTS_ClientsideFoveationMode)

#define ORVO_FIELDS_ClientsideFoveationConfig(X)                                        \
  X(mode, ClientsideFoveationMode)                                                      \
  X(vertical_offset_deg, float, .display_name = "Foveation offset",                     \
    .slider = Slider{.start = -45.0, .end = 45.0, .step = 0.1f}, .suffix = "°")
ORVO_RECORD(ClientsideFoveationConfig, ORVO_FIELDS_ClientsideFoveationConfig)

}  // namespace orvo_session::settings
