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

// Field types with a comma need an alias; an alias may name a type of the list that is only
// declared further down.
enum class Codec : std::uint8_t;
using Position = std::array<float, 3>;
using Labels = std::map<std::string, Codec>;

#define ORVO_SECTION_FILE "fixture.def"
#define ORVO_SECTION_NAME fixture
#include "orvo/record/declare_section.hpp"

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
