// Readers of the whole video section in both forms, and the codec choice.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

// The 18 keys of the video section in declaration order, which is also the order of the positional
// array form. Stored and runtime forms share these keys.
constexpr const char* kKeys[] = {"passthrough",
                                 "bitrate",
                                 "preferred_codec",
                                 "foveated_encoding",
                                 "color_correction",
                                 "max_buffering_frames",
                                 "buffering_history_weight",
                                 "enforce_server_frame_pacing",
                                 "encoder_config",
                                 "force_software_decoder",
                                 "mediacodec_extra_options",
                                 "transcoding_view_resolution",
                                 "emulated_headset_view_resolution",
                                 "preferred_fps",
                                 "adapter_index",
                                 "clientside_foveation",
                                 "clientside_post_processing",
                                 "upscaling"};

// Turns an object into the positional array form by taking its values in kKeys order. For a count
// above 18, each extra position gets a 0, which yields the too-long cases.
json::Value as_array(const json::Value& object, std::size_t count) {
  json::Value array = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) array.push_back(i < 18 ? object.at(kKeys[i]) : json::Value(0));
  return array;
}

using rec::testing::check_tree_cases;
using rec::testing::TreeCase;

// Each case edits a fresh copy of the converted defaults and checks the reader's message. Several
// cases that are not in the lambdas below also matter. An extra key such as gui_collapsed is
// skipped. adapter_index is a u32: 1.0 is refused as a float, and -1 and 4294967296 (2^32) are out
// of range, while 4294967295 is accepted. The codec is a unit variant with case-sensitive names,
// and a switch is a newtype variant.
TEST(VideoSection, RuntimeReaderFromAValueTree) {
  const json::Value valid = runtime_tree(session_settings_default().video);
  check_tree_cases<VideoConfig>(
      valid, {
                 {"the converted defaults", [](json::Value&) {}, ""},
                 {"an extra key", [](json::Value& t) { t["gui_collapsed"] = true; }, ""},
                 {"no upscaling", [](json::Value& t) { t.erase("upscaling"); }, "missing field `upscaling`"},
                 {"the first absent key in declaration order is named",
                  [](json::Value& t) {
                    // With both keys missing, the error names passthrough, the first of the two in
                    // declaration order, not upscaling, the key removed first.
                    t.erase("upscaling");
                    t.erase("passthrough");
                  },
                  "missing field `passthrough`"},
                 // Keys are read in the tree's order, and a faulty value comes before an absent key.
                 {"adapter_index sorts before preferred_fps",
                  [](json::Value& t) {
                    // Both values are faulty. The one named in the error is adapter_index, which
                    // comes before preferred_fps alphabetically, although it comes after it in
                    // kKeys.
                    t["preferred_fps"] = "90";
                    t["adapter_index"] = 1.5;
                  },
                  "invalid type: floating point `1.5`, expected u32"},
                 {"a faulty value is reported before an absent key",
                  [](json::Value& t) {
                    // upscaling is missing as well, yet the error names the string fps.
                    t["preferred_fps"] = "90";
                    t.erase("upscaling");
                  },
                  "invalid type: string \"90\", expected f32"},
                 {"adapter_index 1.0", [](json::Value& t) { t["adapter_index"] = 1.0; },
                  "invalid type: floating point `1.0`, expected u32"},
                 {"adapter_index -1", [](json::Value& t) { t["adapter_index"] = -1; },
                  "invalid value: integer `-1`, expected u32"},
                 {"adapter_index u32 max", [](json::Value& t) { t["adapter_index"] = 4294967295u; }, ""},
                 {"adapter_index above u32", [](json::Value& t) { t["adapter_index"] = 4294967296u; },
                  "invalid value: integer `4294967296`, expected u32"},
                 {"codec Hevc", [](json::Value& t) { t["preferred_codec"] = "Hevc"; }, ""},
                 {"codec {Hevc: null}",
                  [](json::Value& t) {
                    // A map whose single key has a null value reads as that unit variant.
                    t["preferred_codec"] = {{"Hevc", nullptr}};
                  },
                  ""},
                 {"codec HEVC", [](json::Value& t) { t["preferred_codec"] = "HEVC"; },
                  "unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`"},
                 {"codec {Hevc: 1}",
                  [](json::Value& t) {
                    // The value under the variant's key must be null; 1 is refused.
                    t["preferred_codec"] = {{"Hevc", 1}};
                  },
                  "invalid type: integer `1`, expected unit"},
                 {"codec with two keys",
                  [](json::Value& t) {
                    // Two keys are refused even when both name valid variants.
                    t["preferred_codec"] = {{"H264", nullptr}, {"Hevc", nullptr}};
                  },
                  "invalid value: map, expected map with a single key"},
                 {"codec 1", [](json::Value& t) { t["preferred_codec"] = 1; },
                  "invalid type: integer `1`, expected string or map"},
                 {"codec in the stored shape",
                  [](json::Value& t) {
                    // The stored codec shape is a one-key map, so its key is taken as the variant
                    // name, and the error reads unknown variant `variant`.
                    t["preferred_codec"] = {{"variant", "Hevc"}};
                  },
                  "unknown variant `variant`, expected one of `H264`, `Hevc`, `AV1`"},
                 {"switch {Disabled: null}",
                  [](json::Value& t) {
                    // A disabled switch may also be given as a single-key map with null.
                    t["passthrough"] = {{"Disabled", nullptr}};
                  },
                  ""},
                 {"switch Enabled without content", [](json::Value& t) { t["passthrough"] = "Enabled"; },
                  "invalid type: unit variant, expected newtype variant"},
                 {"switch in the stored shape",
                  [](json::Value& t) {
                    // The stored switch shape has two keys, enabled and content, so the runtime
                    // reader refuses it as a map with more than one key.
                    t["upscaling"] = {{"enabled", false}, {"content", t["upscaling"]}};
                  },
                  "invalid value: map, expected map with a single key"},
                 {"no decoder options",
                  [](json::Value& t) { t["mediacodec_extra_options"] = json::Value::array(); }, ""},
                 {"decoder options as an object",
                  [](json::Value& t) {
                    // Decoder options must be a sequence of name-and-option pairs; a map keyed by
                    // name is refused. An empty array is accepted.
                    t["mediacodec_extra_options"] = {{"priority", {{"ty", "Int32"}, {"value", "0"}}}};
                  },
                  "invalid type: map, expected a sequence"},
                 {"a pair without its option",
                  [](json::Value& t) {
                    // Each pair must be an array of exactly two elements; one element is too
                    // short.
                    t["mediacodec_extra_options"] = json::Value::array({json::Value::array({"priority"})});
                  },
                  "invalid length 1, expected a tuple of size 2"},
                 {"a pair of three",
                  [](json::Value& t) {
                    // A third element is too long.
                    t["mediacodec_extra_options"] = json::Value::array(
                        {json::Value::array({"priority", {{"ty", "Int32"}, {"value", "0"}}, 3})});
                  },
                  "invalid length 3, expected fewer elements in array"},
                 {"a pair not an array",
                  [](json::Value& t) { t["mediacodec_extra_options"] = json::Value::array({"priority"}); },
                  "invalid type: string \"priority\", expected a tuple of size 2"},
                 {"the 18 values as an array", [](json::Value& t) { t = as_array(t, 18); }, ""},
                 {"17 values", [](json::Value& t) { t = as_array(t, 17); },
                  "invalid length 17, expected struct VideoConfig with 18 elements"},
                 {"19 values", [](json::Value& t) { t = as_array(t, 19); },
                  "invalid length 19, expected fewer elements in array"},
                 {"a text", [](json::Value& t) { t = "video"; },
                  "invalid type: string \"video\", expected struct VideoConfig"},
             });
}

// Checks that decoder options are read as an ordered sequence of pairs, not as a map, so repeated
// names and their order both survive.
TEST(VideoSection, RuntimeDecoderOptionsKeepOrderAndRepeatedNames) {
  json::Value tree = runtime_tree(session_settings_default().video);
  const json::Value option = {{"ty", "Int32"}, {"value", "0"}};
  tree["mediacodec_extra_options"] =
      json::Value::array({json::Value::array({"priority", option}),
                          json::Value::array({"priority", {{"ty", "Int64"}, {"value", "x"}}})});
  auto video = rec::from_value<VideoConfig>(tree);
  ASSERT_TRUE(video.has_value()) << video.error().message;
  // Two entries, so the repeated name did not replace the first one.
  ASSERT_EQ(video->mediacodec_extra_options.size(), 2u);
  EXPECT_EQ(video->mediacodec_extra_options[1].first, "priority");
  EXPECT_EQ(video->mediacodec_extra_options[1].second.ty, MediacodecPropType::Int64);
  EXPECT_EQ(video->mediacodec_extra_options[1].second.value, "x");
}

// The stored reader requires every field, including each nested gui_collapsed, but skips unknown
// keys. The codec must be in its struct form, and the 17-element array is too short.
TEST(VideoSection, StoredReaderFromAValueTree) {
  // The stored defaults as a value tree, before any conversion to the runtime form.
  const json::Value valid = rec::to_value(session_settings_default().video);
  check_tree_cases<VideoConfigDefault>(
      valid, {
                 {"no adapter_index", [](json::Value& t) { t.erase("adapter_index"); },
                  "missing field `adapter_index`"},
                 {"an extra gui_collapsed", [](json::Value& t) { t["gui_collapsed"] = true; }, ""},
                 {"adapter_index 1.5", [](json::Value& t) { t["adapter_index"] = 1.5; },
                  "invalid type: floating point `1.5`, expected u32"},
                 {"adapter_index -1", [](json::Value& t) { t["adapter_index"] = -1; },
                  "invalid value: integer `-1`, expected u32"},
                 {"decoder options without gui_collapsed",
                  [](json::Value& t) { t["mediacodec_extra_options"].erase("gui_collapsed"); },
                  "missing field `gui_collapsed`"},
                 {"codec as the runtime name", [](json::Value& t) { t["preferred_codec"] = "Hevc"; },
                  "invalid type: string \"Hevc\", expected struct CodecTypeDefault"},
                 {"a switch as its array form",
                  [](json::Value& t) {
                    // The stored reader also accepts a switch as a two-element array, enabled and
                    // then content.
                    t["upscaling"] = json::Value::array({true, t["upscaling"]["content"]});
                  },
                  ""},
                 {"the 18 values as an array", [](json::Value& t) { t = as_array(t, 18); }, ""},
                 {"17 values", [](json::Value& t) { t = as_array(t, 17); },
                  "invalid length 17, expected struct VideoConfigDefault with 18 elements"},
                 {"a text", [](json::Value& t) { t = "video"; },
                  "invalid type: string \"video\", expected struct VideoConfigDefault"},
             });

  json::Value integer_frames = valid;
  // An integer is accepted for the float frame count and reads as 3.0f.
  integer_frames["max_buffering_frames"] = 3;
  EXPECT_EQ(rec::from_value<VideoConfigDefault>(integer_frames)->max_buffering_frames, 3.0f);
}

TEST(VideoSection, StoredTextReaderRefusesARepeatedKey) {
  std::string text = rec::to_compact_text(session_settings_default().video);
  // Inserting after the opening brace adds a second preferred_fps entry. The text reader refuses
  // it, whatever value the first entry holds.
  text.insert(1, "\"preferred_fps\":90,");
  EXPECT_EQ(text_error<VideoConfigDefault>(text), "duplicate field `preferred_fps`");
  // A missing key fails the same way through text.
  text = rec::to_compact_text(session_settings_default().video);
  // Removes the 18 characters of "\"adapter_index\":0,". This relies on the default being 0 and on
  // another key following it; otherwise the pattern is not found.
  text.replace(text.find("\"adapter_index\":0,"), 18, "");
  EXPECT_EQ(text_error<VideoConfigDefault>(text), "missing field `adapter_index`");
}

TEST(VideoSection, ANonFiniteFloatIsWrittenAsNullAndDoesNotReadBack) {
  VideoConfigDefault d = session_settings_default().video;
  // Infinity has no JSON number form.
  d.preferred_fps = std::numeric_limits<float>::infinity();
  const json::Value tree = rec::to_value(d);
  EXPECT_TRUE(tree["preferred_fps"].is_null());
  // The compact text writes null as well.
  EXPECT_NE(rec::to_compact_text(d).find("\"preferred_fps\":null"), std::string::npos);
  auto back = rec::from_value<VideoConfigDefault>(tree);
  ASSERT_FALSE(back.has_value());
  // A null is refused for an f32 rather than read as a default.
  EXPECT_EQ(back.error().message, "invalid type: null, expected f32");
}

TEST(VideoSection, CodecStoredForm) {
  // The stored codec is a one-field struct with the field variant. It is accepted as an object or
  // as a one-element array. Unknown keys are skipped, and the display spelling HEVC is refused.
  check_reads({
      {"object", value_error<CodecTypeDefault>, R"({"variant": "AV1"})", ""},
      {"array", value_error<CodecTypeDefault>, R"(["AV1"])", ""},
      {"extra key", value_error<CodecTypeDefault>, R"({"variant": "AV1", "H264": {}})", ""},
      {"empty object", value_error<CodecTypeDefault>, "{}", "missing field `variant`"},
      {"empty array", value_error<CodecTypeDefault>, "[]",
       "invalid length 0, expected struct CodecTypeDefault with 1 element"},
      {"two elements", value_error<CodecTypeDefault>, R"(["AV1", "H264"])",
       "invalid length 2, expected fewer elements in array"},
      {"bare name", value_error<CodecTypeDefault>, R"("AV1")",
       "invalid type: string \"AV1\", expected struct CodecTypeDefault"},
      {"display name", value_error<CodecTypeDefault>, R"({"variant": "HEVC"})",
       "unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`"},
  });
  // The ignored H264 key does not affect the tag that is read.
  EXPECT_EQ(value_of<CodecTypeDefault>(R"({"variant": "AV1", "H264": {}})").variant,
            CodecTypeDefaultVariant::AV1);
  // The tag alone is written as a bare string, while the struct around it is written as an object.
  EXPECT_EQ(rec::to_value(CodecTypeDefaultVariant::Hevc), json::Value("Hevc"));
  EXPECT_EQ(rec::to_compact_text(CodecTypeDefault{CodecTypeDefaultVariant::H264}), R"({"variant":"H264"})");
}

// Checks that turning a switch off drops its content from the runtime form but keeps it in the
// stored value and in the schema defaults.
TEST(VideoSection, SwitchOffKeepsItsContentAndSchemaDefaultsFollowTheStoredValues) {
  VideoConfigDefault d = session_settings_default().video;
  d.foveated_encoding.enabled = false;
  d.preferred_fps = 144.0f;

  auto runtime = rec::from_value<VideoConfig>(runtime_tree(d));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
  // The runtime field is an empty optional once the switch is off.
  EXPECT_FALSE(runtime->foveated_encoding.has_value());
  // The stored content keeps its edge ratio default of 5.
  EXPECT_EQ(d.foveated_encoding.content.edge_ratio_y, 5.0f);

  const rec::SchemaNode node = rec::schema(d);
  const auto& entries = std::get<rec::SchemaNode::Section>(node.kind).entries;
  // Entry 3 is foveated_encoding, the same position it has in kKeys.
  const auto& fov = std::get<rec::SchemaNode::Switch>(entries[3].content->operator*().kind);
  // The schema's switch default follows the stored switch, which is now off.
  EXPECT_FALSE(fov.default_enabled);
  // The builder does not hold the default against the slider.
  const auto& fps = std::get<rec::SchemaNode::Number>(entries[13].content->operator*().kind);
  // Entry 13 is preferred_fps. Its default follows the stored 144, even though the slider ends at
  // 120.
  EXPECT_EQ(fps.default_value, 144.0);
  EXPECT_EQ(std::get<rec::Slider>(fps.gui).end, 120.0);
}

}  // namespace
}  // namespace video_test
