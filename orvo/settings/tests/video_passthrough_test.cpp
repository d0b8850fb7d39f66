// The passthrough mode and its chroma keys: readers of both forms, the stored variants at run time
// and in the schema. The packet bytes are in video_binary_test.cpp.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

// The passthrough switch's stored content: the data of all three modes plus the tag.
const PassthroughModeDefault stored_default = session_settings_default().video.passthrough.content;
// Compact text of the stored RGB key. The runtime readers below also accept it, and with() edits
// it to build faulty inputs.
const std::string rgb = rec::to_compact_text(stored_default.RgbChromaKey);
const std::string hsv = rec::to_compact_text(stored_default.HsvChromaKey);
// A Blend object with both of its fields. The runtime Blend and the stored Blend both read it.
const std::string blend = R"({"premultiplied_alpha": true, "threshold": 0.5})";

// The object of a record with one key changed (or removed when the value is empty), in text.
std::string with(const std::string& object, const std::string& key, const std::string& value) {
  // parse and then value(), so the object given must be valid JSON.
  json::Value tree = json::parse(object).value();
  // An empty value removes the key. Nesting two calls removes two keys, and the error then shows
  // which missing key is named first.
  if (value.empty())
    tree.erase(key);
  else
    tree[key] = json::parse(value).value();
  return tree.dump();
}

// The runtime mode is a struct variant in a single-key map, and every variant's payload must be a
// full object of its fields. The stored mode is a four-element struct: three payloads plus the
// tag.
TEST(VideoPassthrough, ModeReaders) {
  // The runtime chroma key accepts its positional array form. Blend refuses both a bare name and
  // an array payload. The stored array of three lacks the tag. The stored object without Blend and
  // the tag names Blend. The stored tag uses only the full variant names.
  check_reads({
      {"Blend", value_error<PassthroughMode>, R"({"Blend": )" + blend + "}", ""},
      {"two modes", value_error<PassthroughMode>,
       R"({"Blend": )" + blend + R"(, "RgbChromaKey": )" + rgb + "}",
       "invalid value: map, expected map with a single key"},
      {"Blend without threshold", value_error<PassthroughMode>, R"({"Blend": {"premultiplied_alpha": true}})",
       "missing field `threshold`"},
      {"premultiplied_alpha 1", value_error<PassthroughMode>,
       R"({"Blend": {"premultiplied_alpha": 1, "threshold": 0.5}})",
       "invalid type: integer `1`, expected a boolean"},
      {"bare Blend", value_error<PassthroughMode>, R"("Blend")",
       "invalid type: unit variant, expected struct variant"},
      {"Blend as array", value_error<PassthroughMode>, R"({"Blend": [true, 0.5]})",
       "invalid type: sequence, expected struct variant"},
      {"chroma key as array", value_error<PassthroughMode>, R"({"RgbChromaKey": [255, 0, 128, 1, 0.5]})", ""},
      {"unknown mode", value_error<PassthroughMode>, R"({"Chroma": {}})",
       "unknown variant `Chroma`, expected one of `Blend`, `RgbChromaKey`, `HsvChromaKey`"},
      {"stored as array", value_error<PassthroughModeDefault>,
       "[" + blend + "," + rgb + "," + hsv + R"(, "Blend"])", ""},
      {"stored of 3", value_error<PassthroughModeDefault>, "[" + blend + "," + rgb + "," + hsv + "]",
       "invalid length 3, expected struct PassthroughModeDefault with 4 elements"},
      {"stored without Blend and variant", text_error<PassthroughModeDefault>,
       R"({"RgbChromaKey": )" + rgb + R"(, "HsvChromaKey": )" + hsv + "}", "missing field `Blend`"},
      {"stored Blend short", value_error<PassthroughModeBlendDefault>, "[true]",
       "invalid length 1, expected struct PassthroughModeBlendDefault with 2 elements"},
      {"stored variant name", text_error<PassthroughModeDefaultVariant>, R"("Hsv")",
       "unknown variant `Hsv`, expected one of `Blend`, `RgbChromaKey`, `HsvChromaKey`"},
  });
  // Out of the slider's range, read and written unchanged.
  EXPECT_EQ(rec::to_compact_text(
                value_of<PassthroughMode>(R"({"Blend": {"premultiplied_alpha": false, "threshold": 3.5}})")),
            R"({"Blend":{"premultiplied_alpha":false,"threshold":3.5}})");
}

// Checks that the stored text reader takes keys in any order, while the writer always uses
// declaration order.
TEST(VideoPassthrough, StoredKeysInAnyOrderAreWrittenBackInDeclarationOrder) {
  // All four keys appear here in reverse: the tag first, then HSV, RGB and Blend.
  const std::string reversed = R"({"variant": "HsvChromaKey", "HsvChromaKey": )" + hsv +
                               R"(, "RgbChromaKey": )" + rgb + R"(, "Blend": )" + blend + "}";
  // The text reader accepts the reversed order.
  auto read = rec::from_text<PassthroughModeDefault>(reversed);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  const std::string written = rec::to_compact_text(*read);
  // The written text starts with Blend at offset 0 and ends with the tag.
  EXPECT_EQ(written.find(R"({"Blend":)"), 0u);
  EXPECT_NE(written.find(R"(,"variant":"HsvChromaKey"})"), std::string::npos);

  // At run time only the chosen chroma key is left.
  auto runtime = rec::from_value<PassthroughMode>(runtime_tree(*read));
  // Converting with runtime_tree and reading with the runtime reader leaves only the variant the
  // tag names.
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
  ASSERT_TRUE(std::holds_alternative<PassthroughMode::HsvChromaKey>(runtime->value));
  // 170 is the HSV key's stored default, carried over unchanged.
  EXPECT_EQ(std::get<PassthroughMode::HsvChromaKey>(runtime->value).value.hue_end_max_deg, 170.0f);
}

// Stored chroma keys are fixed-length structs that refuse repeated keys in text. Runtime keys
// ignore extra keys and name the first missing field they find.
TEST(VideoPassthrough, ChromaKeyReaders) {
  // Reversed keys plus gui_collapsed, which is not one of the five stored RGB fields. Its integer
  // value is therefore skipped as an unknown key instead of being checked as a boolean.
  const std::string rgb_reversed =
      R"({"feathering": 0.05, "distance_threshold": 85, "blue": 0, "green": 255, "red": 0, "gui_collapsed": 1})";
  // Colour channels are u8: 0 to 255 are accepted, 256 and -1 are out of range, and 1.0 is refused
  // as a float. The HSV struct has 12 fields. Values outside the slider's range are accepted. 1e39
  // is larger than the greatest finite f32, about 3.4e38.
  check_reads({
      {"rgb array", value_error<RgbChromaKeyConfig>, "[255, 0, 128, 1, 0.5]", ""},
      {"rgb array of 4", value_error<RgbChromaKeyConfig>, "[255, 0, 128, 1]",
       "invalid length 4, expected struct RgbChromaKeyConfig with 5 elements"},
      {"rgb stored array of 4", value_error<RgbChromaKeyConfigDefault>, "[255, 0, 128, 1]",
       "invalid length 4, expected struct RgbChromaKeyConfigDefault with 5 elements"},
      {"rgb keys reversed, extra key", text_error<RgbChromaKeyConfigDefault>, rgb_reversed, ""},
      {"rgb blue twice", text_error<RgbChromaKeyConfigDefault>,
       R"({"red": 0, "green": 255, "blue": 0, "blue": 1, "distance_threshold": 85, "feathering": 0.05})",
       "duplicate field `blue`"},
      {"rgb without feathering and green", value_error<RgbChromaKeyConfig>,
       with(with(rgb, "feathering", ""), "green", ""), "missing field `green`"},
      {"red 256", value_error<RgbChromaKeyConfig>, with(rgb, "red", "256"),
       "invalid value: integer `256`, expected u8"},
      {"red -1", value_error<RgbChromaKeyConfig>, with(rgb, "red", "-1"),
       "invalid value: integer `-1`, expected u8"},
      {"red 1.0", value_error<RgbChromaKeyConfig>, with(rgb, "red", "1.0"),
       "invalid type: floating point `1.0`, expected u8"},
      {"distance_threshold 0", value_error<RgbChromaKeyConfig>, with(rgb, "distance_threshold", "0"), ""},
      {"hsv array of 11", value_error<HsvChromaKeyConfigDefault>, "[0,0,0,0,0,0,0,0,0,0,0]",
       "invalid length 11, expected struct HsvChromaKeyConfigDefault with 12 elements"},
      {"hsv array of 12", value_error<HsvChromaKeyConfigDefault>, "[0,0,0,0,0,0,0,0,0,0,0,0]", ""},
      {"hsv value_end_max twice", text_error<HsvChromaKeyConfigDefault>,
       hsv.substr(0, hsv.size() - 1) + R"(,"value_end_max":2})", "duplicate field `value_end_max`"},
      {"hsv without two limits", value_error<HsvChromaKeyConfig>,
       with(with(hsv, "saturation_end_min", ""), "hue_end_max_deg", ""), "missing field `hue_end_max_deg`"},
      {"hue as text", value_error<HsvChromaKeyConfig>, with(hsv, "hue_end_max_deg", R"("300")"),
       "invalid type: string \"300\", expected f32"},
      {"hue beyond the slider", value_error<HsvChromaKeyConfig>, with(hsv, "hue_end_max_deg", "720"), ""},
      {"saturation beyond the slider", value_error<HsvChromaKeyConfig>,
       with(hsv, "saturation_start_min", "-3"), ""},
      // Refused rather than read as an infinity that could only be written back as null.
      {"saturation 1e39", value_error<HsvChromaKeyConfigDefault>, with(hsv, "saturation_end_max", "1e39"),
       "invalid value: floating point `1e39`, expected f32"},
  });
  // The integer 1 is accepted for a float field and reads as 1.0f.
  EXPECT_EQ(value_of<RgbChromaKeyConfig>(with(rgb, "feathering", "1")).feathering, 1.0f);
  // The number 300 is accepted where the string "300" was refused above.
  EXPECT_EQ(value_of<HsvChromaKeyConfig>(with(hsv, "hue_end_max_deg", "300")).hue_end_max_deg, 300.0f);
}

// Checks that NaN and infinity in stored floats are written as null, and that null is then refused
// when the tree is read back.
TEST(VideoPassthrough, NonFiniteValuesDoNotSurviveTheValueTree) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PassthroughModeDefault d = stored_default;
  d.Blend.threshold = nan;
  d.RgbChromaKey.feathering = nan;
  d.HsvChromaKey.value_end_min = std::numeric_limits<float>::infinity();
  // to_value writes each non-finite float as null, at every depth.
  const json::Value tree = rec::to_value(d);
  EXPECT_TRUE(tree["Blend"]["threshold"].is_null());
  EXPECT_TRUE(tree["RgbChromaKey"]["feathering"].is_null());
  EXPECT_TRUE(tree["HsvChromaKey"]["value_end_min"].is_null());
  // The whole read fails on a null float; no field falls back to a default.
  EXPECT_EQ(rec::from_value<PassthroughModeDefault>(tree).error().message,
            "invalid type: null, expected f32");
}

// Checks that the schema carries the stored data of variants that are not chosen, including a
// changed value in an unchosen variant.
TEST(VideoPassthrough, SchemaCarriesEveryStoredVariant) {
  PassthroughModeDefault d = stored_default;
  d.variant = PassthroughModeDefaultVariant::RgbChromaKey;
  // Blend is not chosen, yet its changed threshold of 0.25 must show up as the schema default.
  d.Blend.threshold = 0.25f;
  const auto choice = std::get<rec::SchemaNode::Choice>(rec::schema(d).kind);
  EXPECT_EQ(choice.default_variant, "RgbChromaKey");
  // Variant 0 is Blend. Its entries are premultiplied_alpha and then threshold.
  const auto& blend_entries = std::get<rec::SchemaNode::Section>((*choice.variants[0].content)->kind).entries;
  EXPECT_EQ(std::get<rec::SchemaNode::Number>((*blend_entries[1].content)->kind).default_value, 0.25);
  // The help string is attached to premultiplied_alpha, and its exact length is pinned, so any
  // edit to the text makes this check fail.
  EXPECT_EQ(blend_entries[0].strings.at("help").size(), 116u);
}

}  // namespace
}  // namespace video_test
