// Readers of the value types inside the video section: view sizes, foveation, decoder options and
// the client-side processing settings, in both forms; and how their stored forms become runtime
// values.

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

// The runtime FrameSize is read as a one-key map naming its variant. Scale takes a number: the
// integer 1 counts as an f32, but text does not. Absolute takes an object whose width must be an
// integer from 0 to 4294967295. Its height may be absent or null, and unknown keys are passed
// over. The stored FrameSizeDefault holds both variants plus a "variant" name, three slots in all.
// Its array form must therefore have exactly three elements, and its optional height is a {set,
// content} struct that null cannot fill.
TEST(VideoTypes, FrameSizeReaders) {
  // A stored object must carry Scale and variant even when Absolute is chosen. The variant name
  // must be spelled exactly as Scale or Absolute, so "Size" is rejected by name. An unknown key
  // such as gui_collapsed is passed over in the stored form as well.
  check_reads({
      {"Scale integer", value_error<FrameSize>, R"({"Scale": 1})", ""},
      {"Scale text", value_error<FrameSize>, R"({"Scale": "1"})", "invalid type: string \"1\", expected f32"},
      {"no height", value_error<FrameSize>, R"({"Absolute": {"width": 1920}})", ""},
      {"null height", value_error<FrameSize>, R"({"Absolute": {"width": 1920, "height": null}})", ""},
      {"extra key", value_error<FrameSize>, R"({"Absolute": {"width": 1920, "height": 1080, "depth": 3}})",
       ""},
      {"no width", value_error<FrameSize>, R"({"Absolute": {"height": 1080}})", "missing field `width`"},
      {"Absolute array", value_error<FrameSize>, R"({"Absolute": [1920, 1080]})",
       "invalid type: sequence, expected struct variant"},
      {"bare Absolute", value_error<FrameSize>, R"("Absolute")",
       "invalid type: unit variant, expected struct variant"},
      {"bare Scale", value_error<FrameSize>, R"("Scale")",
       "invalid type: unit variant, expected newtype variant"},
      {"two variants", value_error<FrameSize>, R"({"Scale": 1.0, "Absolute": {"width": 1920}})",
       "invalid value: map, expected map with a single key"},
      {"width 1920.0", value_error<FrameSize>, R"({"Absolute": {"width": 1920.0}})",
       "invalid type: floating point `1920.0`, expected u32"},
      {"width -1", value_error<FrameSize>, R"({"Absolute": {"width": -1}})",
       "invalid value: integer `-1`, expected u32"},
      {"width 2^32", value_error<FrameSize>, R"({"Absolute": {"width": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"width u32 max", value_error<FrameSize>, R"({"Absolute": {"width": 4294967295}})", ""},
      {"stored arrays", value_error<FrameSizeDefault>, R"([1.0, [1920, [false, 1080]], "Absolute"])", ""},
      {"stored 2 of 3", value_error<FrameSizeDefault>, R"([1.0, [1920, [false, 1080]]])",
       "invalid length 2, expected struct FrameSizeDefault with 3 elements"},
      {"stored 4 of 3", value_error<FrameSizeDefault>, R"([1.0, [1920, [false, 1080]], "Absolute", 0])",
       "invalid length 4, expected fewer elements in array"},
      {"stored no Scale", value_error<FrameSizeDefault>,
       R"({"Absolute": {"width": 2144, "height": {"set": false, "content": 1072}}, "variant": "Absolute"})",
       "missing field `Scale`"},
      {"stored no variant", text_error<FrameSizeDefault>,
       R"({"Scale": 1.0, "Absolute": {"width": 2144, "height": {"set": false, "content": 1072}}})",
       "missing field `variant`"},
      {"stored extra key", text_error<FrameSizeDefault>,
       R"({"gui_collapsed": true, "Scale": 1, "Absolute": [2144, [false, 1072]], "variant": "Scale"})", ""},
      {"stored unknown variant", text_error<FrameSizeDefault>,
       R"({"Scale": 1, "Absolute": [2144, [false, 1072]], "variant": "Size"})",
       "unknown variant `Size`, expected `Scale` or `Absolute`"},
      {"stored width 2144.5", text_error<FrameSizeAbsoluteDefault>,
       R"({"width": 2144.5, "height": [false, 0]})", "invalid type: floating point `2144.5`, expected u32"},
      {"stored absolute short", value_error<FrameSizeAbsoluteDefault>, "[2144]",
       "invalid length 1, expected struct FrameSizeAbsoluteDefault with 2 elements"},
      {"stored height null", value_error<FrameSizeAbsoluteDefault>, R"({"width": 2144, "height": null})",
       "invalid type: null, expected struct OptionalDefault"},
  });
}

// Converting a stored FrameSize keeps only the chosen variant. The session default picks Absolute
// with width 2144 and a height whose content is 1072 but whose set flag is false, so the runtime
// height is nullopt.
TEST(VideoTypes, FrameSizeStoredToRuntime) {
  FrameSizeDefault d = session_settings_default().video.transcoding_view_resolution;
  auto runtime = [](const FrameSizeDefault& stored) {
    auto size = rec::from_value<FrameSize>(runtime_tree(stored));
    // The streamed message is evaluated only when the expectation fails, so error() is reached
    // only when size holds an error; the fallback FrameSize{} lets the comparisons below still
    // run.
    EXPECT_TRUE(size.has_value()) << size.error().message;
    return size ? *size : FrameSize{};
  };
  EXPECT_EQ(runtime(d), (FrameSize{FrameSize::Absolute{{.width = 2144, .height = std::nullopt}}}));
  // Changing only the variant makes the runtime value Scale 1.0, the value the default already
  // keeps in its Scale slot.
  d.variant = FrameSizeDefaultVariant::Scale;
  EXPECT_EQ(runtime(d), (FrameSize{FrameSize::Scale{1.0f}}));
  // Choosing Scale does not clear the Absolute slot, so choosing Absolute again would give the
  // same Absolute value as before.
  EXPECT_EQ(d.Absolute.height.content, 1072u);  // the other variant's data stays stored

  // The stored form may mix shapes: the outer record is an array while its Absolute slot is an
  // object. With set true, the height 1200 reaches the runtime value.
  const auto stored = value_of<FrameSizeDefault>(
      R"([1.0, {"width": 2144, "height": {"set": true, "content": 1200}}, "Absolute"])");
  EXPECT_EQ(runtime(stored), (FrameSize{FrameSize::Absolute{{.width = 2144, .height = 1200u}}}));
}

// Level and mode names are matched case-sensitively. The runtime config may be an array [mode,
// vertical_offset_deg] of exactly two elements. A stored level accepts {"variant": name}, a
// one-element array, or {"variant": {name: null}}. A stored mode needs its variant key, wherever
// it stands among the per-variant slots.
TEST(VideoTypes, ClientsideFoveationReaders) {
  // In the "stored config short" row, the single element 0 is checked as the mode struct before
  // the length is, so a type error is reported instead of a length error.
  check_reads({
      {"Static", value_error<ClientsideFoveationMode>, R"({"Static": {"level": "High"}})", ""},
      {"Static without level", value_error<ClientsideFoveationMode>, R"({"Static": {"max_level": "Low"}})",
       "missing field `level`"},
      {"level in lower case", value_error<ClientsideFoveationMode>, R"({"Static": {"level": "high"}})",
       "unknown variant `high`, expected one of `Low`, `Medium`, `High`"},
      {"config as array", value_error<ClientsideFoveationConfig>,
       R"([{"Dynamic": {"max_level": "Low"}}, 60])", ""},
      {"config short array", value_error<ClientsideFoveationConfig>, R"([{"Dynamic": {"max_level": "Low"}}])",
       "invalid length 1, expected struct ClientsideFoveationConfig with 2 elements"},
      {"stored level object", value_error<ClientsideFoveationLevelDefault>, R"({"variant": "Medium"})", ""},
      {"stored level array", value_error<ClientsideFoveationLevelDefault>, R"(["Medium"])", ""},
      {"stored level as {name: null}", value_error<ClientsideFoveationLevelDefault>,
       R"({"variant": {"Medium": null}})", ""},
      {"stored mode, keys in any order", text_error<ClientsideFoveationModeDefault>,
       R"({"variant": "Static", "Dynamic": {"max_level": ["Low"]}, "Static": {"level": ["High"]}})", ""},
      {"stored mode without variant", text_error<ClientsideFoveationModeDefault>,
       R"({"Dynamic": {"max_level": ["Low"]}, "Static": {"level": ["High"]}})", "missing field `variant`"},
      {"stored mode variant name", text_error<ClientsideFoveationModeDefault>,
       R"({"Static": [["High"]], "Dynamic": [["Low"]], "variant": "static"})",
       "unknown variant `static`, expected `Static` or `Dynamic`"},
      {"stored config short", value_error<ClientsideFoveationConfigDefault>, "[0]",
       "invalid type: integer `0`, expected struct ClientsideFoveationModeDefault"},
  });
  const auto mode = value_of<ClientsideFoveationMode>(R"({"Dynamic": {"max_level": "Low"}})");
  ASSERT_TRUE(std::holds_alternative<ClientsideFoveationMode::Dynamic>(mode.value));
  // The level enum's underlying numbers are pinned here: Low reads as 1 and, on the next line,
  // High as 3.
  EXPECT_EQ(static_cast<int>(std::get<ClientsideFoveationMode::Dynamic>(mode.value).value.max_level), 1);
  EXPECT_EQ(static_cast<int>(value_of<ClientsideFoveationLevel>(R"("High")")), 3);
  // Out of the slider's range, still read as it is.
  EXPECT_EQ(value_of<ClientsideFoveationConfig>(
                R"({"mode": {"Static": {"level": "Low"}}, "vertical_offset_deg": 60})")
                .vertical_offset_deg,
            60.0f);
}

// The stored foveation switch keeps a slot for each mode. Its default content chooses Dynamic with
// max_level High and an offset of 0.0, so setting the Static level to Medium leaves the runtime
// tree of the content unchanged.
TEST(VideoTypes, ClientsideFoveationStoredToRuntime) {
  rec::SwitchDefault<ClientsideFoveationConfigDefault> d =
      session_settings_default().video.clientside_foveation;
  // runtime_tree(d.content) converts the content alone and never looks at enabled; the flag
  // matters only when the whole switch is converted below.
  d.enabled = true;
  d.content.mode.Static.level.variant = ClientsideFoveationLevelDefaultVariant::Medium;
  EXPECT_EQ(runtime_tree(d.content).dump(),
            R"({"mode":{"Dynamic":{"max_level":"High"}},"vertical_offset_deg":0.0})");
  // Each variant keeps its own level.
  d.content.mode.variant = ClientsideFoveationModeDefaultVariant::Static;
  // With enabled true, the converted switch holds its content, so the inner Switch must have a
  // value. With Static now chosen, the Medium level set earlier comes through.
  auto runtime = rec::from_value<Switch<ClientsideFoveationConfig>>(
      runtime_tree_of<Switch<ClientsideFoveationConfig>>(d));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
  ASSERT_TRUE(runtime->has_value());
  EXPECT_EQ((*runtime)->mode,
            (ClientsideFoveationMode{ClientsideFoveationMode::Static{{ClientsideFoveationLevel::Medium}}}));
  // to_compact_text writes the runtime value with field names and writes the offset as 0.0, not 0.
  EXPECT_EQ(rec::to_compact_text(**runtime),
            R"({"mode":{"Static":{"level":"Medium"}},"vertical_offset_deg":0.0})");
}

// The stored record carries gui_collapsed besides the seven runtime fields, eight slots in all,
// and its first two slots are booleans. Reading the seven-element runtime array as stored
// therefore fails at its second element, where 0.45 meets a boolean. Seven elements that begin
// with two booleans fail only on length. In object form the runtime reader passes over
// gui_collapsed, and booleans never accept an integer such as 1.
TEST(VideoTypes, FoveatedEncodingReaders) {
  const char* stored8 = "[true, false, 0.45, 0.4, 0.4, 0.1, 4, 5]";
  const char* runtime7 = "[false, 0.45, 0.4, 0.4, 0.1, 4, 5]";
  check_reads({
      {"stored array of 8", value_error<FoveatedEncodingConfigDefault>, stored8, ""},
      {"stored array of 7", value_error<FoveatedEncodingConfigDefault>, runtime7,
       "invalid type: floating point `0.45`, expected a boolean"},
      {"stored array of 7 booleans first", value_error<FoveatedEncodingConfigDefault>,
       "[true, false, 0.45, 0.4, 0.4, 0.1, 4]",
       "invalid length 7, expected struct FoveatedEncodingConfigDefault with 8 elements"},
      {"runtime array of 7", value_error<FoveatedEncodingConfig>, runtime7, ""},
      {"stored without gui_collapsed", value_error<FoveatedEncodingConfigDefault>,
       R"({"force_enable": false, "center_size_x": 0.45, "center_size_y": 0.4, "center_shift_x": 0.4,
           "center_shift_y": 0.1, "edge_ratio_x": 4, "edge_ratio_y": 5})",
       "missing field `gui_collapsed`"},
      {"runtime skips gui_collapsed", value_error<FoveatedEncodingConfig>,
       R"({"gui_collapsed": true, "force_enable": false, "center_size_x": 0.45, "center_size_y": 0.4,
           "center_shift_x": 0.4, "center_shift_y": 0.1, "edge_ratio_x": 4, "edge_ratio_y": 5})",
       ""},
      {"runtime without center_shift_y", value_error<FoveatedEncodingConfig>,
       R"({"force_enable": false, "center_size_x": 0.45, "center_size_y": 0.4, "center_shift_x": 0.4,
           "edge_ratio_x": 4, "edge_ratio_y": 5})",
       "missing field `center_shift_y`"},
      {"force_enable 1", value_error<FoveatedEncodingConfig>, "[1, 0.45, 0.4, 0.4, 0.1, 4, 5]",
       "invalid type: integer `1`, expected a boolean"},
      {"a text", value_error<FoveatedEncodingConfig>, R"("on")",
       "invalid type: string \"on\", expected struct FoveatedEncodingConfig"},
  });
  // The integer 12 in sixth position is read as edge_ratio_x 12.0f; integers are accepted wherever
  // a float is expected.
  EXPECT_EQ(value_of<FoveatedEncodingConfig>("[false, 0.45, 0.4, 0.4, 0.1, 12, 5]").edge_ratio_x, 12.0f);
}

// A runtime decoder option names its type as a plain string and always carries its value as text,
// so a numeric value is rejected even for Int32. The stored form wraps the type in a {"variant":
// name} struct. Each form rejects the other's type shape, and "int32" fails in both because names
// are matched exactly.
TEST(VideoTypes, DecoderOptionReaders) {
  // In the "runtime with stored type" row, the map given as the runtime type is read as a one-key
  // enum map, so its key "variant" is what gets reported as the unknown variant.
  check_reads({
      {"runtime", value_error<MediacodecProperty>, R"({"ty": "Int32", "value": "1"})", ""},
      {"runtime value as number", value_error<MediacodecProperty>, R"({"ty": "Int32", "value": 1})",
       "invalid type: integer `1`, expected a string"},
      {"runtime array", value_error<MediacodecProperty>, R"(["Int64", "5"])", ""},
      {"runtime short array", value_error<MediacodecProperty>, R"(["Int64"])",
       "invalid length 1, expected struct MediacodecProperty with 2 elements"},
      {"runtime with stored type", value_error<MediacodecProperty>,
       R"({"ty": {"variant": "Float"}, "value": "0.5"})",
       "unknown variant `variant`, expected one of `Float`, `Int32`, `Int64`, `String`"},
      {"runtime type in lower case", value_error<MediacodecProperty>, R"({"ty": "int32", "value": "1"})",
       "unknown variant `int32`, expected one of `Float`, `Int32`, `Int64`, `String`"},
      {"stored", text_error<MediacodecPropertyDefault>, R"({"ty": {"variant": "Float"}, "value": "0.5"})",
       ""},
      {"stored with runtime type", text_error<MediacodecPropertyDefault>,
       R"({"ty": "Float", "value": "0.5"})",
       "invalid type: string \"Float\", expected struct MediacodecPropTypeDefault"},
      {"stored without value", text_error<MediacodecPropertyDefault>, R"({"ty": {"variant": "Int32"}})",
       "missing field `value`"},
      {"stored type in lower case", text_error<MediacodecPropertyDefault>,
       R"({"ty": {"variant": "int32"}, "value": "1"})",
       "unknown variant `int32`, expected one of `Float`, `Int32`, `Int64`, `String`"},
      {"stored type short", value_error<MediacodecPropTypeDefault>, "[]",
       "invalid length 0, expected struct MediacodecPropTypeDefault with 1 element"},
  });
  // The text is never compared with the type.
  EXPECT_EQ(value_of<MediacodecProperty>(R"({"ty": "Int32", "value": "abc"})").value, "abc");
}

// int32_default writes its number as decimal text, including both ends of the int32 range (INT_MIN
// becomes "-2147483648"), and tags it with the Int32 variant.
TEST(VideoTypes, DecoderOptionDefaults) {
  EXPECT_EQ(int32_default(2147483647).value, "2147483647");
  EXPECT_EQ(int32_default(0).value, "0");
  EXPECT_EQ(int32_default(-5).value, "-5");
  EXPECT_EQ(int32_default(INT_MIN).value, "-2147483648");
  EXPECT_EQ(int32_default(7).ty.variant, MediacodecPropTypeDefaultVariant::Int32);

  // The stored dictionary converts to a runtime list of [name, property] pairs, not to a JSON
  // object, and the type is written as a bare name.
  auto options = session_settings_default().video.mediacodec_extra_options;
  EXPECT_EQ(
      runtime_tree_of<Dictionary<MediacodecProperty>>(options).dump(),
      R"([["operating-rate",{"ty":"Int32","value":"2147483647"}],["priority",{"ty":"Int32","value":"0"}],)"
      R"(["vendor.qti-ext-dec-low-latency.enable",{"ty":"Int32","value":"1"}]])");
  // With every entry removed, the conversion and read must still succeed and give an empty
  // dictionary, not an error.
  options.content.clear();
  EXPECT_EQ(rec::from_value<Dictionary<MediacodecProperty>>(
                runtime_tree_of<Dictionary<MediacodecProperty>>(options)),
            Dictionary<MediacodecProperty>{});
}

// Both forms require sharpening. In map form, a unit variant accepts only null as its content, so
// {"Normal": 1} is rejected. The stored reader passes over gui_collapsed whatever its type, here
// the integer 1. The stored array must hold exactly the two modes.
TEST(VideoTypes, PostProcessingReaders) {
  check_reads({
      {"runtime without sharpening", value_error<ClientsidePostProcessingConfig>,
       R"({"super_sampling": "Quality"})", "missing field `sharpening`"},
      {"mode as {name: 1}", value_error<ClientsidePostProcessingSharpeningMode>, R"({"Normal": 1})",
       "invalid type: integer `1`, expected unit"},
      {"stored", text_error<ClientsidePostProcessingConfigDefault>,
       R"({"super_sampling": {"variant": "Quality"}, "sharpening": {"variant": "Disabled"}, "gui_collapsed": 1})",
       ""},
      {"stored without sharpening", text_error<ClientsidePostProcessingConfigDefault>,
       R"({"super_sampling": {"variant": "Quality"}})", "missing field `sharpening`"},
      {"stored mode in lower case", text_error<ClientsidePostProcessingSharpeningModeDefault>,
       R"({"variant": "quality"})",
       "unknown variant `quality`, expected one of `Disabled`, `Normal`, `Quality`"},
      {"stored array", value_error<ClientsidePostProcessingConfigDefault>,
       R"([{"variant": "Normal"}, {"variant": "Disabled"}])", ""},
      {"stored short array", value_error<ClientsidePostProcessingConfigDefault>, R"([{"variant": "Normal"}])",
       "invalid length 1, expected struct ClientsidePostProcessingConfigDefault with 2 elements"},
  });
  // The runtime modes hold the client's numbers; the stored variant enums count positions.
  EXPECT_EQ(static_cast<int>(value_of<ClientsidePostProcessingSharpeningMode>(R"("Normal")")), 4);
  // {"Quality": null} reads the same as the bare name and gives 8, while Normal gives 4. The
  // super-sampling Quality gives 2, so each enum numbers its names on its own.
  EXPECT_EQ(static_cast<int>(value_of<ClientsidePostProcessingSharpeningMode>(R"({"Quality": null})")), 8);
  EXPECT_EQ(static_cast<int>(value_of<ClientsidePostProcessingSuperSamplingMode>(R"("Quality")")), 2);
  // Stored variant enums are written by name, so the stored text does not depend on their
  // underlying numbers.
  EXPECT_EQ(rec::to_value(ClientsidePostProcessingSharpeningModeDefaultVariant::Normal),
            json::Value("Normal"));
  EXPECT_EQ(rec::to_value(MediacodecPropTypeDefaultVariant::Int32), json::Value("Int32"));
}

// Color correction accepts integers as floats and matches keys by exact case; the stored
// duplicate-key row goes through text_error. Arrays must match the field count exactly, so 4 or 6
// elements fail for 5 fields. The upscaling array is positional, so swapping the boolean and the
// threshold fails on type. Stored upscaling passes over an unknown key such as "x" but still
// demands upscale_factor.
TEST(VideoTypes, ColorCorrectionAndUpscalingReaders) {
  check_reads({
      {"integers as floats", value_error<ColorCorrectionConfig>,
       R"({"brightness": 0, "contrast": 0.5, "saturation": -1, "gamma": 2, "sharpening": 1})", ""},
      {"key in other case", value_error<ColorCorrectionConfig>,
       R"({"Brightness": 0, "contrast": 0.5, "saturation": -1, "gamma": 2, "sharpening": 1})",
       "missing field `brightness`"},
      {"stored empty", value_error<ColorCorrectionConfigDefault>, "{}", "missing field `brightness`"},
      {"stored without gamma", text_error<ColorCorrectionConfigDefault>,
       R"({"brightness": 0, "contrast": 0, "saturation": 0.5, "sharpening": 0.5, "gui_collapsed": false})",
       "missing field `gamma`"},
      {"stored contrast twice", text_error<ColorCorrectionConfigDefault>,
       R"({"brightness": 0, "contrast": 0, "contrast": 1, "saturation": 0.5, "gamma": 1, "sharpening": 0.5})",
       "duplicate field `contrast`"},
      {"runtime array", value_error<ColorCorrectionConfig>, "[0, 0, 0, 1, 0]", ""},
      {"runtime 4", value_error<ColorCorrectionConfig>, "[0, 0, 0, 1]",
       "invalid length 4, expected struct ColorCorrectionConfig with 5 elements"},
      {"runtime 6", value_error<ColorCorrectionConfig>, "[0, 0, 0, 1, 0, 0]",
       "invalid length 6, expected fewer elements in array"},
      {"stored 4", text_error<ColorCorrectionConfigDefault>, "[0, 0, 0, 1]",
       "invalid length 4, expected struct ColorCorrectionConfigDefault with 5 elements"},
      {"upscaling array", value_error<UpscalingConfig>, "[true, 4, 1.5, 2]", ""},
      {"upscaling array out of order", value_error<UpscalingConfig>, "[4, true, 1.5, 2]",
       "invalid type: integer `4`, expected a boolean"},
      {"edge_direction as text", value_error<UpscalingConfig>, R"(["true", 4, 1.5, 2])",
       "invalid type: string \"true\", expected a boolean"},
      {"stored without upscale_factor", text_error<UpscalingConfigDefault>,
       R"({"edge_direction": true, "edge_threshold": 4, "edge_sharpness": 2, "x": [1]})",
       "missing field `upscale_factor`"},
      {"stored 3", text_error<UpscalingConfigDefault>, "[false, 8, 1.5]",
       "invalid length 3, expected struct UpscalingConfigDefault with 4 elements"},
  });
  // The array fills the five stored fields in the same order that the aggregate initializer below
  // uses.
  const auto cc = value_of<ColorCorrectionConfigDefault>("[0.1, 0.2, 0.3, 1.5, 0.0]");
  EXPECT_EQ(cc, (ColorCorrectionConfigDefault{0.1f, 0.2f, 0.3f, 1.5f, 0.0f}));
  EXPECT_EQ(value_of<UpscalingConfigDefault>("[false, 8, 1.5, 2.0]"),
            (UpscalingConfigDefault{false, 8.0f, 1.5f, 2.0f}));
  // Beyond the slider, read and written unchanged.
  EXPECT_EQ(rec::to_compact_text(value_of<ColorCorrectionConfigDefault>("[0, 0, 0.5, 7.0, 0.5]")),
            R"({"brightness":0.0,"contrast":0.0,"saturation":0.5,"gamma":7.0,"sharpening":0.5})");
}

// Turning on the three switches makes each runtime entry a one-key {"Enabled": content} map. The
// default color correction content is brightness 0, contrast 0, gamma 1, saturation 0.5 and
// sharpening 0.5.
TEST(VideoTypes, SwitchedOnContentBecomesTheRuntimeValue) {
  VideoConfigDefault d = session_settings_default().video;
  d.color_correction.enabled = true;
  d.upscaling.enabled = true;
  d.clientside_post_processing.enabled = true;
  const json::Value tree = runtime_tree(d);
  // The tree's dump orders keys differently from to_compact_text (gamma before saturation), so
  // this expected text follows dump's order.
  EXPECT_EQ(tree["color_correction"].dump(),
            R"({"Enabled":{"brightness":0.0,"contrast":0.0,"gamma":1.0,"saturation":0.5,"sharpening":0.5}})");
  // The whole section must read back as VideoConfig. The checks then search the compact text with
  // find, because only the two switched entries are compared within the longer text.
  auto video = rec::from_value<VideoConfig>(tree);
  ASSERT_TRUE(video.has_value()) << video.error().message;
  const std::string text = rec::to_compact_text(*video);
  EXPECT_NE(
      text.find(
          R"("upscaling":{"Enabled":{"edge_direction":true,"edge_threshold":4.0,"edge_sharpness":2.0,"upscale_factor":1.5}})"),
      std::string::npos);
  EXPECT_NE(
      text.find(
          R"("clientside_post_processing":{"Enabled":{"super_sampling":"Quality","sharpening":"Quality"}})"),
      std::string::npos);
}

// to_value writes infinity and NaN as null. A stored record holding either therefore fails to read
// back, since its f32 field meets null, and the whole read is rejected, not just that field.
TEST(VideoTypes, NonFiniteFloatsDoNotSurviveTheValueTree) {
  ClientsideFoveationConfigDefault fov = session_settings_default().video.clientside_foveation.content;
  fov.vertical_offset_deg = std::numeric_limits<float>::infinity();
  EXPECT_EQ(rec::from_value<ClientsideFoveationConfigDefault>(rec::to_value(fov)).error().message,
            "invalid type: null, expected f32");
  // Only brightness is set by the designated initializer and the rest keep their defaults, so the
  // NaN alone causes the failure.
  ColorCorrectionConfigDefault cc{.brightness = std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(rec::from_value<ColorCorrectionConfigDefault>(rec::to_value(cc)).error().message,
            "invalid type: null, expected f32");
}

}  // namespace
}  // namespace video_test
