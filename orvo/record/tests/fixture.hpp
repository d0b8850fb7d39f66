#pragma once

// Small declared types that exercise every kind of field the record layer supports.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvo/record/declare.hpp"

namespace fixture {

using orvo::record::ChoiceGui;
using orvo::record::Dictionary;
using orvo::record::hidden;
using orvo::record::Slider;
using orvo::record::steamvr_restart;
using orvo::record::Switch;

#define FIXTURE_VARIANTS_Codec(X) \
  X(H264, 0)                      \
  X(Hevc, 1)                      \
  X(AV1, 2)
ORVO_ENUM(Codec, std::uint8_t, FIXTURE_VARIANTS_Codec)

#define FIXTURE_VARIANTS_Rate(X)   \
  X(Cbr, 7, .display_name = "CBR") \
  X(Vbr, 3, .display_name = "VBR")
ORVO_ENUM(Rate, std::uint32_t, FIXTURE_VARIANTS_Rate, .gui = ChoiceGui::Explicit)

#define FIXTURE_FIELDS_Upscale(X) X(factor, float)
ORVO_RECORD(Upscale, FIXTURE_FIELDS_Upscale)

#define FIXTURE_FIELDS_FrameSizeAbsolute(X) \
  X(width, std::uint32_t)                   \
  X(height, std::optional<std::uint32_t>)
ORVO_VARIANT_RECORD(FrameSizeAbsolute, FIXTURE_FIELDS_FrameSizeAbsolute)

#define FIXTURE_VARIANTS_FrameSize(X)                                                   \
  X(Scale, float, .display_name = "Scale", .slider = Slider{.start = 0.25, .end = 2.0}) \
  X(Absolute, FrameSizeAbsolute)                                                        \
  X(Native, void)
ORVO_CHOICE(FrameSize, FIXTURE_VARIANTS_FrameSize)

using Position = std::array<float, 3>;
using Labels = std::map<std::string, Codec>;

// Declaration order differs from key order, so text and value-tree readers meet errors in a
// different order.
#define FIXTURE_FIELDS_Stream(X)                                                        \
  X(preferred_fps, float, .display_name = "Preferred FPS", .flags = steamvr_restart,    \
    .slider = Slider{.start = 60.0, .end = 120.0}, .suffix = "Hz")                      \
  X(adapter_index, std::uint32_t, .help = "Adapter", .flags = hidden | steamvr_restart) \
  X(bitrate, std::uint64_t)                                                             \
  X(offset, std::int32_t)                                                               \
  X(codec, Codec)                                                                       \
  X(rate, Rate)                                                                         \
  X(size, FrameSize)                                                                    \
  X(upscaling, Switch<Upscale>)                                                         \
  X(note, std::optional<std::string>)                                                   \
  X(options, Dictionary<Codec>)                                                         \
  X(buttons, std::vector<std::string>)                                                  \
  X(position, Position, .slider = Slider{.start = -1.0, .end = 1.0, .step = 0.1f})
ORVO_COLLAPSIBLE_RECORD(Stream, FIXTURE_FIELDS_Stream)

// A record that is no settings type (no stored twin is used): maps keyed by text.
#define FIXTURE_FIELDS_Clients(X) X(labels, Labels)
ORVO_RECORD(Clients, FIXTURE_FIELDS_Clients)

// A runtime Stream with every field set to something other than its zero value.
inline Stream sample_stream() {
  return Stream{
      .preferred_fps = 72.5f,
      .adapter_index = 4294967295u,
      .bitrate = 18446744073709551615u,
      .offset = -2147483647 - 1,
      .codec = Codec::AV1,
      .rate = Rate::Vbr,
      .size = {FrameSize::Absolute{{.width = 2144, .height = std::nullopt}}},
      .upscaling = Upscale{0.1f},
      .note = "a \"note\"\n",
      .options = {{"x", Codec::Hevc}, {"x", Codec::H264}, {"", Codec::AV1}},
      .buttons = {"/user/hand/left/input/a/click"},
      .position = {0.0f, -1e-7f, 1e20f},
  };
}

inline StreamDefault sample_stream_default() {
  return StreamDefault{
      .gui_collapsed = true,
      .preferred_fps = 90.0f,
      .adapter_index = 1,
      .bitrate = 30,
      .offset = -1,
      .codec = {CodecDefaultVariant::Hevc},
      .rate = {RateDefaultVariant::Vbr},
      .size = {.Scale = 1.5f,
               .Absolute = {.width = 1920, .height = {.set = false, .content = 1080}},
               .variant = FrameSizeDefaultVariant::Scale},
      .upscaling = {.enabled = false, .content = {.factor = 1.25f}},
      .note = {.set = true, .content = "n"},
      .options = {.gui_collapsed = true,
                  .key = "priority",
                  .value = {CodecDefaultVariant::AV1},
                  .content = {{"a", {CodecDefaultVariant::H264}}, {"a", {CodecDefaultVariant::Hevc}}}},
      .buttons = {.gui_collapsed = false, .element = "e", .content = {"b", "c"}},
      .position = {.gui_collapsed = false, .content = {0.5f, 0.25f, 0.125f}},
  };
}

}  // namespace fixture
