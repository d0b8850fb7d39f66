// The bitrate subsection: readers of both forms, equality (which the bitrate manager uses to notice
// a change), and what the stored form gives at run time and in the schema.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

// Compact text of the stored Adaptive part on its own. The stored-mode cases below splice it in so
// that each of them carries a complete Adaptive part and differs from a valid input only where the
// case name says.
const std::string adaptive_stored =
    rec::to_compact_text(session_settings_default().video.bitrate.mode.Adaptive);
// The whole stored mode, holding both variants' data and the tag. The stored-section case uses it
// so that the only key left out there is gui_collapsed.
const std::string mode_stored = rec::to_compact_text(session_settings_default().video.bitrate.mode);

// Converts a stored mode with runtime_tree and reads the result back through the runtime reader.
// If that read fails, it records a non-fatal failure with the reader's message and returns a
// default-constructed BitrateMode, so the calling test keeps running.
BitrateMode runtime_mode(BitrateModeDefault stored) {
  auto mode = rec::from_value<BitrateMode>(runtime_tree(stored));
  // EXPECT rather than ASSERT, because gtest allows fatal assertions only in functions that return
  // void.
  EXPECT_TRUE(mode.has_value()) << mode.error().message;
  return mode ? *mode : BitrateMode{};
}

TEST(VideoBitrate, Readers) {
  // Runtime text of the default Adaptive part, so that the two-modes object below has a valid
  // payload under each key and fails only because it has two keys.
  const std::string adaptive_runtime =
      runtime_tree(session_settings_default().video.bitrate.mode.Adaptive).dump();
  // ConstantMbps comes first, then Adaptive: both payloads are valid, and the reader must still
  // refuse a map with more than one key.
  const std::string two_modes = R"({"ConstantMbps": 30, "Adaptive": )" + adaptive_runtime + "}";
  // The stored mode as a positional array in the order ConstantMbps data, Adaptive data, tag. That
  // order is the one the text reader expects for the three elements.
  const std::string mode_array = "[30, " + adaptive_stored + R"(, "ConstantMbps"])";
  // The same array without the tag, which gives the length error for 2 of 3 elements.
  const std::string mode_short = "[30, " + adaptive_stored + "]";
  // The runtime section has four fields in declaration order, both as an object and as an array.
  // history_size is a u64, so 0 is accepted while -1 and 2.5 are refused. The stored section also
  // requires gui_collapsed. The stored forms of the decoder and encoder limiters have one more
  // element than their runtime forms. The runtime decoder limiter ignores an unknown key but
  // refuses a repeated one in text. With ConstantMbps and the tag both absent, the error names
  // only ConstantMbps.
  check_reads({
      {"runtime section", value_error<BitrateConfig>,
       R"({"mode": {"ConstantMbps": 30}, "adapt_to_framerate": "Disabled", "history_size": 256,
           "image_corruption_fix": false})",
       ""},
      {"runtime section as array", value_error<BitrateConfig>,
       R"([{"ConstantMbps": 30}, "Disabled", 256, false])", ""},
      {"runtime section of 3", value_error<BitrateConfig>, R"([{"ConstantMbps": 30}, "Disabled", 256])",
       "invalid length 3, expected struct BitrateConfig with 4 elements"},
      {"runtime section without the last two", value_error<BitrateConfig>,
       R"({"mode": {"ConstantMbps": 30}, "adapt_to_framerate": "Disabled"})", "missing field `history_size`"},
      {"history_size 0", value_error<BitrateConfig>, R"([{"ConstantMbps": 30}, "Disabled", 0, false])", ""},
      {"history_size -1", value_error<BitrateConfig>, R"([{"ConstantMbps": 30}, "Disabled", -1, false])",
       "invalid value: integer `-1`, expected u64"},
      {"history_size 2.5", value_error<BitrateConfig>, R"([{"ConstantMbps": 30}, "Disabled", 2.5, false])",
       "invalid type: floating point `2.5`, expected u64"},
      {"stored section without gui_collapsed", text_error<BitrateConfigDefault>,
       R"({"mode": )" + mode_stored +
           R"(, "adapt_to_framerate": [false, [2]], "history_size": 256, "image_corruption_fix": false})",
       "missing field `gui_collapsed`"},
      {"two modes", value_error<BitrateMode>, two_modes,
       "invalid value: map, expected map with a single key"},
      {"ConstantMbps 30.5", value_error<BitrateMode>, R"({"ConstantMbps": 30.5})",
       "invalid type: floating point `30.5`, expected u64"},
      {"ConstantMbps -1", value_error<BitrateMode>, R"({"ConstantMbps": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"bare ConstantMbps", value_error<BitrateMode>, R"("ConstantMbps")",
       "invalid type: unit variant, expected newtype variant"},
      {"bare Adaptive", value_error<BitrateMode>, R"("Adaptive")",
       "invalid type: unit variant, expected struct variant"},
      {"Adaptive as array", value_error<BitrateMode>, R"({"Adaptive": [0.95]})",
       "invalid type: sequence, expected struct variant"},
      {"unknown mode", value_error<BitrateMode>, R"({"Constant": 30})",
       "unknown variant `Constant`, expected `ConstantMbps` or `Adaptive`"},
      {"stored mode as array", text_error<BitrateModeDefault>, mode_array, ""},
      {"stored mode of 2", text_error<BitrateModeDefault>, mode_short,
       "invalid length 2, expected struct BitrateModeDefault with 3 elements"},
      {"stored mode without ConstantMbps and variant", text_error<BitrateModeDefault>,
       (R"({"Adaptive": )" + adaptive_stored + "}"), "missing field `ConstantMbps`"},
      {"stored Adaptive without gui_collapsed", value_error<BitrateModeAdaptiveDefault>,
       R"({"saturation_multiplier": 1})", "missing field `gui_collapsed`"},
      {"decoder limiter as array", value_error<DecoderLatencyLimiterDefault>, "[false, 30, 90, 0.99]", ""},
      {"decoder limiter of 3", value_error<DecoderLatencyLimiterDefault>, "[false, 30, 90]",
       "invalid length 3, expected struct DecoderLatencyLimiterDefault with 4 elements"},
      {"decoder limiter extra key", value_error<DecoderLatencyLimiter>,
       R"({"max_decoder_latency_ms": 30, "latency_overstep_frames": 90, "latency_overstep_multiplier": 1, "x": 0})",
       ""},
      {"decoder limiter repeated key", text_error<DecoderLatencyLimiter>,
       R"({"max_decoder_latency_ms": 30, "latency_overstep_frames": 90, "latency_overstep_frames": 9})",
       "duplicate field `latency_overstep_frames`"},
      {"decoder latency -1", value_error<DecoderLatencyLimiter>, "[-1, 90, 0.99]",
       "invalid value: integer `-1`, expected u64"},
      {"decoder latency 2.5", value_error<DecoderLatencyLimiter>, "[2.5, 90, 0.99]",
       "invalid type: floating point `2.5`, expected u64"},
      {"encoder limiter short", value_error<EncoderLatencyLimiterDefault>, "[]",
       "invalid length 0, expected struct EncoderLatencyLimiterDefault with 1 element"},
  });
  // An integer 1 is accepted for the float multiplier and reads as 1.0f.
  EXPECT_EQ(value_of<DecoderLatencyLimiter>("[30, 90, 1]").latency_overstep_multiplier, 1.0f);
  // The Enabled payload of the framerate switch may be a one-element array; [2] becomes a config
  // holding 2.0f.
  EXPECT_EQ(
      value_of<BitrateConfig>(R"([{"ConstantMbps": 30}, {"Enabled": [2]}, 256, false])").adapt_to_framerate,
      Switch<BitrateAdaptiveFramerateConfig>(BitrateAdaptiveFramerateConfig{2.0f}));
}

// Checks that the runtime value built from the defaults is written with fixed key order and
// spelling, and that this text reads back to the same value.
TEST(VideoBitrate, RuntimeFormWrittenAndReadBack) {
  // The stored defaults, turned into a value tree with runtime_tree and read by the runtime
  // reader.
  auto runtime = rec::from_value<BitrateConfig>(runtime_tree(session_settings_default().video.bitrate));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
  // Keys come out in declaration order. The chosen mode is written as a single-key map, and a
  // disabled switch is written as the bare string "Disabled".
  const std::string text = rec::to_compact_text(*runtime);
  EXPECT_EQ(
      text,
      R"({"mode":{"ConstantMbps":30},"adapt_to_framerate":"Disabled","history_size":256,"image_corruption_fix":false})");
  // Reading the written text gives a value equal to the one that was written.
  EXPECT_EQ(value_of<BitrateConfig>(text), *runtime);
}

// Checks that a stored mode keeps the data of both variants and only changes which one the runtime
// form and the schema treat as chosen.
TEST(VideoBitrate, StoredModeKeepsBothVariants) {
  BitrateModeDefault stored = session_settings_default().video.bitrate.mode;
  // The default tag selects ConstantMbps with 30.
  EXPECT_EQ(runtime_mode(stored), (BitrateMode{BitrateMode::ConstantMbps{30}}));

  // Only the tag changes. The ConstantMbps value of 30 stays in the stored text, as the next check
  // shows.
  stored.variant = BitrateModeDefaultVariant::Adaptive;
  EXPECT_NE(rec::to_compact_text(stored).find(R"("ConstantMbps":30)"), std::string::npos);
  // The runtime form now holds only the Adaptive map. Disabled switches appear as "Disabled" and
  // enabled ones as {"Enabled": {...}}, with the defaults 0.95, 0.9, 30, 90 and 0.99.
  EXPECT_EQ(
      rec::to_compact_text(runtime_mode(stored)),
      R"({"Adaptive":{"saturation_multiplier":0.95,"max_throughput_mbps":"Disabled",)"
      R"("min_throughput_mbps":"Disabled","max_network_latency_ms":"Disabled",)"
      R"("encoder_latency_limiter":{"Enabled":{"max_saturation_multiplier":0.9}},)"
      R"("decoder_latency_limiter":{"Enabled":{"max_decoder_latency_ms":30,"latency_overstep_frames":90,)"
      R"("latency_overstep_multiplier":0.99}}}})");

  // The schema still offers the stored data of the variant that is not chosen.
  const auto choice = std::get<rec::SchemaNode::Choice>(rec::schema(stored).kind);
  // The schema's default variant follows the stored tag.
  EXPECT_EQ(choice.default_variant, "Adaptive");
  // Variant 0 is ConstantMbps; its number node still carries the stored 30 although it is not
  // chosen.
  const auto& constant = std::get<rec::SchemaNode::Number>((*choice.variants[0].content)->kind);
  EXPECT_EQ(constant.default_value, 30.0);
  // Variant 1 is the Adaptive section; its entry 1 is the max_throughput_mbps switch.
  const auto& adaptive = std::get<rec::SchemaNode::Section>((*choice.variants[1].content)->kind);
  const auto& max_throughput = std::get<rec::SchemaNode::Switch>((*adaptive.entries[1].content)->kind);
  // The switch is off by default, yet its content still has the default 100. The runtime form
  // drops that value and writes only "Disabled".
  EXPECT_FALSE(max_throughput.default_enabled);
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(max_throughput.content->kind).default_value, 100.0);
}

// Flips gui_collapsed at three depths: the section, the Adaptive part and the decoder limiter's
// content. The schema must stay the same.
TEST(VideoBitrate, SchemaIgnoresTheStoredCollapsedStates) {
  BitrateConfigDefault folded = session_settings_default().video.bitrate;
  BitrateConfigDefault unfolded = folded;
  unfolded.gui_collapsed = !folded.gui_collapsed;
  unfolded.mode.Adaptive.gui_collapsed = !folded.mode.Adaptive.gui_collapsed;
  unfolded.mode.Adaptive.decoder_latency_limiter.content.gui_collapsed =
      !folded.mode.Adaptive.decoder_latency_limiter.content.gui_collapsed;
  // The schema nodes compare equal, so none of the three flags reaches them.
  EXPECT_EQ(rec::schema(folded), rec::schema(unfolded));
  // The section stays collapsible whatever its stored flag says.
  EXPECT_TRUE(std::get<rec::SchemaNode::Section>(rec::schema(folded).kind).collapsible);
}

// Equality of runtime values is checked member by member, including fields nested inside variants
// and switches, with plain float comparison.
TEST(VideoBitrate, Equality) {
  // A quiet NaN compares unequal to everything, itself included, and the checks below rely on
  // that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BitrateModeDefault stored = [] {
    BitrateModeDefault m = session_settings_default().video.bitrate.mode;
    m.variant = BitrateModeDefaultVariant::Adaptive;
    return m;
  }();
  // Two conversions of the same stored mode compare equal, so a value that has not changed is seen
  // as unchanged.
  const BitrateMode adaptive = runtime_mode(stored);
  const BitrateMode constant{BitrateMode::ConstantMbps{30}};
  EXPECT_EQ(adaptive, runtime_mode(stored));
  EXPECT_NE(adaptive, constant);

  BitrateMode other_limiter = adaptive;
  // The decoder limiter sits inside the Adaptive variant and is reached through ->. Changing one
  // of its fields from 30 to 31 is enough to make the modes unequal.
  std::get<BitrateMode::Adaptive>(other_limiter.value).value.decoder_latency_limiter->max_decoder_latency_ms =
      31;
  EXPECT_NE(adaptive, other_limiter);

  BitrateMode nan_mode = adaptive;
  std::get<BitrateMode::Adaptive>(nan_mode.value).value.saturation_multiplier = nan;
  // A NaN multiplier makes the mode unequal to itself, so a comparison against the same
  // NaN-holding mode reports a difference.
  EXPECT_NE(nan_mode, nan_mode);

  // The same NaN rule holds for the limiter when it stands alone.
  const DecoderLatencyLimiter nan_limiter{30, 90, nan};
  EXPECT_NE(nan_limiter, nan_limiter);

  // {} default-constructs the framerate switch; the other three fields are set by position.
  const BitrateConfig base{constant, {}, 256, false};
  BitrateConfig fix = base;
  // Changing only the boolean field is enough to make the configs unequal.
  fix.image_corruption_fix = true;
  EXPECT_NE(base, fix);
  BitrateConfig nan_framerate = base;
  // Switches the framerate switch on with a NaN payload; the config then compares unequal to
  // itself.
  nan_framerate.adapt_to_framerate = BitrateAdaptiveFramerateConfig{nan};
  EXPECT_NE(nan_framerate, nan_framerate);
}

}  // namespace
}  // namespace video_test
