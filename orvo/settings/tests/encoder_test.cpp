/*
 * Tests the encoder settings in two forms: the runtime EncoderConfig and the defaults form
 * EncoderConfigDefault that session_settings_default() supplies. The cases cover the written text
 * and key order of the defaults, the enum numbers and positional variant indices, the exact error
 * messages each reader gives on bad input, round trips for every form, and the settings schema
 * built from the defaults. sample_runtime() fills every member with a non-initial or extreme
 * value. runtime_tree() parses that into a value tree that single cases edit, and compact() turns
 * an edited tree back into reader input.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "test_support.hpp"

namespace orvo_session::settings {
namespace {

namespace rec = orvo::record;
using rec::Reader;
using rec::SchemaEntry;
using rec::SchemaNode;
using rec::testing::error_of;
using rec::testing::ErrorOf;
using Node = SchemaNode;

// Every member differs from its initial value, so any member that is dropped or swapped shows up
// in a round trip. The nvenc integers hold INT64_MIN and INT64_MAX and preproc_tor holds the u32
// maximum, so reads must keep the full range.
EncoderConfig sample_runtime() {
  return EncoderConfig{
      .quality_preset = EncoderQualityPreset::Balanced,
      .enable_vbaq = true,
      .rate_control_mode = RateControlMode::Vbr,
      .h264_profile = H264Profile::Baseline,
      .entropy_coding = EntropyCoding::Cabac,
      .filler_data = true,
      .use_10bit = true,
      .server_overrides_use_10bit = false,
      .use_full_range = true,
      .server_overrides_use_full_range = true,
      .encoding_gamma = 2.2f,
      .server_overrides_encoding_gamma = true,
      .hdr = {true, false, true, false},
      .nvenc = {EncoderQualityPresetNvidia::P7, NvencTuningPreset::Lossless, NvencMultiPass::FullResolution,
                NvencAdaptiveQuantizationMode::Temporal, INT64_MIN, INT64_MAX, true, 0, 1, 2, 3, 4, 5, 6, 7,
                8, 9, true},
      .amf = {true, true, 11, 4294967295u, true},
      .software = {true, 16},
  };
}

// A runtime encoder section as a value tree, to change single members in a case.
orvo::json::Value runtime_tree() {
  // The parse result is dereferenced without a check, because its text comes straight from the
  // record writer.
  return *orvo::json::parse(rec::to_compact_text(sample_runtime()));
}

std::string compact(const orvo::json::Value& v) {
  return orvo::json::print(v, orvo::json::TextWriter::Layout::Compact);
}

// Text output follows declaration order with gui_collapsed first in each section. Every defaults
// choice is written as an object holding a "variant" name, and unset nvenc integers are written as
// -1.
TEST(EncoderSettings, DefaultsAsWritten) {
  EncoderConfigDefault d = session_settings_default().video.encoder_config;
  EXPECT_EQ(
      rec::to_compact_text(d),
      R"({"gui_collapsed":true,"quality_preset":{"variant":"Speed"},"enable_vbaq":false,)"
      R"("rate_control_mode":{"variant":"Cbr"},"h264_profile":{"variant":"High"},)"
      R"("entropy_coding":{"variant":"Cavlc"},"filler_data":false,"use_10bit":false,)"
      R"("server_overrides_use_10bit":false,"use_full_range":true,"server_overrides_use_full_range":false,)"
      R"("encoding_gamma":1.0,"server_overrides_encoding_gamma":false,)"
      R"("hdr":{"gui_collapsed":true,"enable_hdr":false,"server_overrides_enable_hdr":false,)"
      R"("force_hdr_srgb_correction":false,"clamp_hdr_extended_range":false},)"
      R"("nvenc":{"gui_collapsed":true,"quality_preset":{"variant":"P1"},"tuning_preset":{"variant":"LowLatency"},)"
      R"("multi_pass":{"variant":"QuarterResolution"},"adaptive_quantization_mode":{"variant":"Spatial"},)"
      R"("low_delay_key_frame_scale":-1,"refresh_rate":-1,"enable_intra_refresh":false,"intra_refresh_period":-1,)"
      R"("intra_refresh_count":-1,"max_num_ref_frames":-1,"gop_length":-1,"p_frame_strategy":-1,)"
      R"("rate_control_mode":-1,"rc_buffer_size":-1,"rc_initial_delay":-1,"rc_max_bitrate":-1,)"
      R"("rc_average_bitrate":-1,"enable_weighted_prediction":false},)"
      R"("amf":{"gui_collapsed":true,"enable_hmqb":false,"use_preproc":false,"preproc_sigma":4,"preproc_tor":7,)"
      R"("enable_pre_analysis":false},)"
      R"("software":{"gui_collapsed":true,"force_software_encoding":false,"thread_count":0}})");
  // The indented writer uses a two-space indent and a ": " separator after keys.
  EXPECT_TRUE(
      rec::to_indented_text(d).starts_with("{\n  \"gui_collapsed\": true,\n  \"quality_preset\": {\n"));

  // Keys taken from the value tree come back sorted, unlike the declaration order of the text
  // above. The 17 keys are the 16 settings plus gui_collapsed.
  std::vector<std::string> keys;
  const orvo::json::Value tree = rec::to_value(d);
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "amf", "enable_vbaq", "encoding_gamma", "entropy_coding", "filler_data",
                      "gui_collapsed", "h264_profile", "hdr", "nvenc", "quality_preset", "rate_control_mode",
                      "server_overrides_encoding_gamma", "server_overrides_use_10bit",
                      "server_overrides_use_full_range", "software", "use_10bit", "use_full_range"}));
}

// A runtime enum and its defaults variant number the same choice differently: EntropyCoding::Cavlc
// is 1 while EntropyCodingDefaultVariant::Cavlc is 0. Text always uses the variant name, so
// neither number ever appears there.
TEST(EncoderSettings, RuntimeNumbersAreTheChoicesOwn) {
  EXPECT_EQ(static_cast<int>(EntropyCoding::Cavlc), 1);
  EXPECT_EQ(static_cast<int>(EntropyCodingDefaultVariant::Cavlc), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(NvencAdaptiveQuantizationMode::Temporal), 2u);
  EXPECT_EQ(static_cast<std::uint32_t>(NvencTuningPreset::HighQuality), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(EncoderQualityPresetNvidia::P1), 1u);
  EXPECT_EQ(rec::to_compact_text(EntropyCoding::Cavlc), R"("Cavlc")");
  EXPECT_EQ(rec::from_text<EntropyCoding>(R"("Cabac")").value(), EntropyCoding::Cabac);
  EXPECT_EQ(rec::from_text<EncoderQualityPresetNvidia>(R"("P7")").value(), EncoderQualityPresetNvidia::P7);
  // A runtime section starts from the first variant of each choice, never an undeclared number.
  EXPECT_EQ(NvencConfig{}.tuning_preset, NvencTuningPreset::HighQuality);

  using orvo::json::Content;
  using orvo::json::Number;
  // Builds a one-entry mapping whose key is a variant index and whose value is null, which is how
  // buffered content can select a unit variant by position.
  auto by_position = [](std::uint64_t i) {
    return Content::mapping({{Content::of(Number::of_unsigned(i)), Content::null()}});
  };
  // Index 1 selects Cabac, so the defaults variants run Cavlc then Cabac.
  EXPECT_EQ(rec::from_content<EntropyCodingDefaultVariant>(by_position(1)).value(),
            EntropyCodingDefaultVariant::Cabac);
  EXPECT_EQ(rec::from_content<H264ProfileDefaultVariant>(by_position(2)).value(),
            H264ProfileDefaultVariant::Baseline);
  // H264 has three variants, indices 0 to 2, so index 3 is out of range and the message gives the
  // valid bound.
  EXPECT_EQ(rec::from_content<H264ProfileDefaultVariant>(by_position(3)).error().message,
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // Rate control has only two variants, so index 2 already fails.
  EXPECT_EQ(rec::from_content<RateControlModeDefaultVariant>(by_position(2)).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // Index 6 is the last of the seven Nvidia presets, P7.
  EXPECT_EQ(rec::from_content<EncoderQualityPresetNvidiaDefaultVariant>(by_position(6)).value(),
            EncoderQualityPresetNvidiaDefaultVariant::P7);

  // Buffered content may name the defaults form's members by position: 0 is gui_collapsed.
  orvo::json::Value tree = rec::to_value(session_settings_default().video.encoder_config);
  // Removing the named key means gui_collapsed can only come from position 0 below. Its value
  // false differs from the default true, so the final check proves the positional entry was used.
  tree.erase("gui_collapsed");
  auto content = orvo::json::parse_content(compact(tree)).value();
  content.map().push_back({Content::of(Number::of_unsigned(0)), Content::of(false)});
  // Position 17 is past the last member (0 to 16), and the read is still expected to succeed, so
  // an index with no member is skipped.
  content.map().push_back({Content::of(Number::of_unsigned(17)), Content::sequence({})});
  auto read = rec::from_content<EncoderConfigDefault>(content);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->gui_collapsed);
}

// Each case pairs a reader function for one type, the reader mode (value tree or streamed text),
// the input, and the expected message, where "ok" means the read succeeded.
TEST(EncoderSettings, ReaderErrors) {
  struct Case {
    ErrorOf read;
    Reader reader;
    std::string input;
    std::string error;
  };
  // Starts from the full runtime tree, applies one edit, and returns compact text, so each case
  // differs from valid input in a single place.
  auto runtime_with = [](auto change) {
    orvo::json::Value v = runtime_tree();
    change(v);
    return compact(v);
  };
  // The sequence form of the runtime section: its 16 values in declaration order, with no
  // gui_collapsed slot, read positionally.
  const std::string runtime_array = [] {
    orvo::json::Value v = orvo::json::Value::array();
    orvo::json::Value ordered = orvo::json::parse(rec::to_compact_text(sample_runtime())).value();
    for (const char* k : {"quality_preset", "enable_vbaq", "rate_control_mode", "h264_profile",
                          "entropy_coding", "filler_data", "use_10bit", "server_overrides_use_10bit",
                          "use_full_range", "server_overrides_use_full_range", "encoding_gamma",
                          "server_overrides_encoding_gamma", "hdr", "nvenc", "amf", "software"})
      v.push_back(ordered[k]);
    return compact(v);
  }();
  // The edit replaces the whole tree with the sequence and drops its last element (software),
  // leaving 15.
  const std::string array15 = runtime_with([&](orvo::json::Value& v) {
    v = orvo::json::parse(runtime_array).value();
    v.erase(v.size() - 1);
  });
  // Appends a seventeenth element to trigger the too-many-elements error.
  const std::string array17 = runtime_with([&](orvo::json::Value& v) {
    v = orvo::json::parse(runtime_array).value();
    v.push_back(1);
  });
  // An extra gui_collapsed key on the runtime form is accepted, so unknown keys are ignored. With
  // both hdr and software removed, only hdr is reported, the first missing field in declaration
  // order. Strings are never coerced to numbers. nvenc.rate_control_mode is a plain i64, not a
  // choice. 9223372036854775808 is one past INT64_MAX. Only text-mode reads append a line and
  // column.
  const Case cases[] = {
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) { v["gui_collapsed"] = true; }),
       "ok"},
      {error_of<EncoderConfig>, Reader::Value, runtime_array, "ok"},
      {error_of<EncoderConfig>, Reader::Value, array15,
       "invalid length 15, expected struct EncoderConfig with 16 elements"},
      {error_of<EncoderConfig>, Reader::Value, array17,
       "invalid length 17, expected fewer elements in array"},
      {error_of<EncoderConfig>, Reader::Value,
       runtime_with([](auto& v) { v.erase("hdr"), v.erase("software"); }), "missing field `hdr`"},
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) {
         // Keys are case-sensitive. The renamed key is ignored as unknown, and the real field is
         // reported as missing.
         v["Encoding_gamma"] = v["encoding_gamma"];
         v.erase("encoding_gamma");
       }),
       "missing field `encoding_gamma`"},
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) { v["encoding_gamma"] = "2.2"; }),
       "invalid type: string \"2.2\", expected f32"},
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) { v["encoding_gamma"] = nullptr; }),
       "invalid type: null, expected f32"},
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) { v["quality_preset"] = "Fast"; }),
       "unknown variant `Fast`, expected one of `Quality`, `Balanced`, `Speed`"},
      {error_of<EncoderConfig>, Reader::Value, runtime_with([](auto& v) { v["rate_control_mode"] = "CBR"; }),
       "unknown variant `CBR`, expected `Cbr` or `Vbr`"},
      {error_of<EncoderConfig>, Reader::Value,
       runtime_with([](auto& v) { v["nvenc"]["rate_control_mode"] = "Cbr"; }),
       "invalid type: string \"Cbr\", expected i64"},
      {error_of<NvencConfig>, Reader::Value, R"({"gop_length": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {error_of<NvencConfig>, Reader::Value, R"({"gop_length": 5.0})",
       "invalid type: floating point `5.0`, expected i64"},
      {error_of<NvencConfigDefault>, Reader::Text, R"({"quality_preset": {"variant": "P1"}})",
       "missing field `gui_collapsed` at line 1 column 37"},
      {error_of<NvencConfigDefault>, Reader::Value, "[true]",
       "invalid length 1, expected struct NvencConfigDefault with 19 elements"},
      {error_of<NvencConfig>, Reader::Text, "\"P1\"",
       "invalid type: string \"P1\", expected struct NvencConfig at line 1 column 4"},
      {error_of<AmfConfig>, Reader::Value, "{}", "missing field `enable_hmqb`"},
      {error_of<AmfConfig>, Reader::Value, R"({"preproc_sigma": -1})",
       "invalid value: integer `-1`, expected u32"},
      {error_of<AmfConfig>, Reader::Value, R"({"preproc_tor": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {error_of<AmfConfigDefault>, Reader::Value, "[true, false, false, 4, 7]",
       "invalid length 5, expected struct AmfConfigDefault with 6 elements"},
      {error_of<SoftwareEncodingConfig>, Reader::Value, "{}", "missing field `force_software_encoding`"},
      {error_of<SoftwareEncodingConfig>, Reader::Value, R"({"thread_count": 2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {error_of<HDRConfig>, Reader::Value, "{}", "missing field `enable_hdr`"},
      {error_of<HDRConfigDefault>, Reader::Value, "{}", "missing field `gui_collapsed`"},
      {error_of<HDRConfigDefault>, Reader::Value, "1",
       "invalid type: integer `1`, expected struct HDRConfigDefault"},
      {error_of<RateControlModeDefault>, Reader::Text, R"({"variant": "Vbr", "variant": "Cbr"})",
       "duplicate field `variant` at line 1 column 28"},
      {error_of<RateControlModeDefault>, Reader::Value, "[]",
       "invalid length 0, expected struct RateControlModeDefault with 1 element"},
      {error_of<RateControlModeDefault>, Reader::Value, R"({"gui_collapsed": true, "variant": "Vbr"})", "ok"},
      {error_of<RateControlMode>, Reader::Value, R"(" Cbr")",
       "unknown variant ` Cbr`, expected `Cbr` or `Vbr`"},
      {error_of<NvencMultiPass>, Reader::Value, R"("disabled")",
       "unknown variant `disabled`, expected one of `Disabled`, `QuarterResolution`, `FullResolution`"},
  };
  // Streams the input alongside a failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.reader, c.input), c.error) << c.input;

  // Integers keep their extremes and an integer gamma reads as a float.
  auto gamma = rec::from_value<EncoderConfig>(runtime_tree());
  // The sample's INT64 extremes have to survive the write, parse and read cycle unchanged.
  ASSERT_TRUE(gamma);
  EXPECT_EQ(gamma->nvenc.low_delay_key_frame_scale, INT64_MIN);
  EXPECT_EQ(gamma->nvenc.refresh_rate, INT64_MAX);
  orvo::json::Value two = runtime_tree();
  // An integer where an f32 is expected is accepted and widened, unlike a string or a float given
  // for an integer.
  two["encoding_gamma"] = 2;
  EXPECT_EQ(rec::from_value<EncoderConfig>(two)->encoding_gamma, 2.0f);
}

// Each call is labelled, so a failure names the form that did not survive the trip.
TEST(EncoderSettings, RoundTripEveryForm) {
  using rec::testing::expect_round_trip;
  expect_round_trip(sample_runtime(), "EncoderConfig");
  // The initial runtime value is included because every choice starts from its first variant
  // rather than a number outside the declared set.
  expect_round_trip(EncoderConfig{}, "EncoderConfig initial");
  expect_round_trip(session_settings_default().video.encoder_config, "EncoderConfigDefault");
  EncoderConfigDefault changed = session_settings_default().video.encoder_config;
  // 0.1f has no exact binary form, so this checks float precision through text. The u32 maximum
  // and a nested gui_collapsed set to false cover edges that the defaults never hit.
  changed.encoding_gamma = 0.1f;
  changed.nvenc.multi_pass.variant = NvencMultiPassDefaultVariant::Disabled;
  changed.amf.preproc_tor = 4294967295u;
  changed.software.gui_collapsed = false;
  expect_round_trip(changed, "EncoderConfigDefault changed");
  expect_round_trip(H264ProfileDefaultVariant::Main, "H264ProfileDefaultVariant");
  expect_round_trip(H264ProfileDefault{H264ProfileDefaultVariant::Baseline}, "H264ProfileDefault");
}

// Returns the node of entry i in a section node. at() checks the index, but node() is dereferenced
// unchecked, so this is only used for entries that carry a node. Choice variants have none.
const Node& node_of(const Node& section, std::size_t i) {
  return *std::get<Node::Section>(section.kind).entries.at(i).node();
}

// The schema has 16 entries, because gui_collapsed becomes the section's collapsible flag rather
// than an entry. The positions used below are 2 rate_control_mode, 3 h264_profile, 4
// entropy_coding, 10 encoding_gamma, 12 hdr, 13 nvenc, 14 amf and 15 software.
TEST(EncoderSettings, Schema) {
  EncoderConfigDefault d = session_settings_default().video.encoder_config;
  Node node = rec::schema(d);
  const auto& section = std::get<Node::Section>(node.kind);
  EXPECT_TRUE(section.collapsible);
  ASSERT_EQ(section.entries.size(), 16u);
  const std::set<std::string> restart{"steamvr-restart"};
  const std::set<std::string> hidden_restart{"hidden", "steamvr-restart"};
  for (const SchemaEntry& e : section.entries) {
    // software carries no flags, rate_control_mode and amf are hidden as well as needing a
    // restart, and every other entry needs only the restart flag.
    const auto expected = e.name == "software"                               ? std::set<std::string>{}
                          : e.name == "rate_control_mode" || e.name == "amf" ? hidden_restart
                                                                             : restart;
    EXPECT_EQ(e.flags, expected) << e.name;
  }
  EXPECT_EQ(section.entries[2].strings.count("display_name"), 0u);
  EXPECT_EQ(section.entries[3].strings.at("display_name"), "h264: Profile");
  // The default comes from the defaults value, so gamma 1.0 appears as a float number with a plain
  // field and no slider.
  EXPECT_EQ(node_of(node, 10), (Node{Node::Number{1.0, rec::NumberType::Float, rec::NumberField{}, {}}}));

  // gui_collapsed has no effect on the schema, so it stays equal to the first one.
  d.gui_collapsed = false;
  EXPECT_EQ(rec::schema(d), node);
  d.encoding_gamma = 2.2f;
  d.h264_profile.variant = H264ProfileDefaultVariant::Baseline;
  Node changed = rec::schema(d);
  // 2.2f widened to double gives 2.200000047683716, the float nearest to 2.2, so the schema keeps
  // the float's exact value.
  EXPECT_EQ(std::get<Node::Number>(node_of(changed, 10).kind).default_value, 2.200000047683716);

  const auto& profile = std::get<Node::Choice>(node_of(changed, 3).kind);
  EXPECT_EQ(profile.default_variant, "Baseline");
  EXPECT_EQ(profile.gui, rec::ChoiceGui::Explicit);
  ASSERT_EQ(profile.variants.size(), 3u);
  // With no custom labels, each H264 variant's display name equals its own name, and the variants
  // have no flags and no nested node.
  for (const SchemaEntry& v : profile.variants) {
    EXPECT_EQ(v.strings.at("display_name"), v.name);
    EXPECT_TRUE(v.flags.empty());
    EXPECT_EQ(v.node(), nullptr);
  }
  // An entropy variant can carry a label that differs from its name, "CAVLC" for Cavlc.
  const auto& entropy = std::get<Node::Choice>(node_of(node, 4).kind);
  EXPECT_EQ(entropy.variants[0].strings.at("display_name"), "CAVLC");
  EXPECT_EQ(entropy.default_variant, "Cavlc");

  const Node& nvenc = node_of(node, 13);
  const auto& nvenc_entries = std::get<Node::Section>(nvenc.kind).entries;
  // 18 entries here against the 19 elements of NvencConfigDefault, the difference being
  // gui_collapsed.
  ASSERT_EQ(nvenc_entries.size(), 18u);
  for (std::size_t i = 0; i < nvenc_entries.size(); ++i) {
    EXPECT_EQ(nvenc_entries[i].flags, restart);
    // Only entries 0, 2 and 3 carry help text.
    EXPECT_EQ(nvenc_entries[i].strings.count("help"), i == 0 || i == 2 || i == 3 ? 1u : 0u) << i;
    EXPECT_EQ(nvenc_entries[i].strings.count("display_name"), 0u);
  }
  // Entry 4 is low_delay_key_frame_scale. Its default of -1 shows it as a signed number field.
  EXPECT_EQ(node_of(nvenc, 4), (Node{Node::Number{-1.0, rec::NumberType::Signed, rec::NumberField{}, {}}}));
  const auto& aq = std::get<Node::Choice>(node_of(nvenc, 3).kind);
  EXPECT_EQ(aq.default_variant, "Spatial");
  // The adaptive quantization choice carries no gui hint, and its variants carry no strings at
  // all.
  EXPECT_FALSE(aq.gui);
  for (const SchemaEntry& v : aq.variants) EXPECT_TRUE(v.strings.empty());
  const auto& multi = std::get<Node::Choice>(node_of(nvenc, 2).kind);
  ASSERT_EQ(multi.variants.size(), 3u);
  // Labels can be set per variant: only QuarterResolution is labelled here.
  EXPECT_TRUE(multi.variants[0].strings.empty());
  EXPECT_EQ(multi.variants[1].strings.at("display_name"), "1/4 resolution");
  EXPECT_EQ(std::get<Node::Choice>(node_of(nvenc, 0).kind).variants.size(), 7u);
  EXPECT_EQ(std::get<Node::Choice>(node_of(nvenc, 1).kind).default_variant, "LowLatency");

  const Node& amf = node_of(node, 14);
  const auto& amf_entries = std::get<Node::Section>(amf.kind).entries;
  // Both preproc values are unsigned sliders over 0 to 10 with defaults 4 and 7, matching the
  // defaults text.
  ASSERT_EQ(amf_entries.size(), 5u);
  EXPECT_EQ(
      amf_entries[4].strings.at("help"),
      "Enables pre-analysis during encoding. This will likely result in reduced performance, but may "
      "increase "
      "quality.\nDoes not work with the \"Reduce color banding\" option, requires enabling \"Use preproc\"");
  EXPECT_TRUE(amf_entries[1].strings.empty());
  EXPECT_EQ(node_of(amf, 2),
            (Node{Node::Number{4.0, rec::NumberType::Unsigned, rec::Slider{0.0, 10.0}, {}}}));
  EXPECT_EQ(node_of(amf, 3),
            (Node{Node::Number{7.0, rec::NumberType::Unsigned, rec::Slider{0.0, 10.0}, {}}}));

  const Node& software = node_of(node, 15);
  const auto& sw_entries = std::get<Node::Section>(software.kind).entries;
  ASSERT_EQ(sw_entries.size(), 2u);
  EXPECT_EQ(sw_entries[1].strings,
            (std::map<std::string, std::string>{{"display_name", "Encoder thread count"}}));
  EXPECT_EQ(node_of(software, 1),
            (Node{Node::Number{0.0, rec::NumberType::Unsigned, rec::NumberField{}, {}}}));
  // hdr lists four entries, and the first, enable_hdr, is a boolean defaulting to false.
  EXPECT_EQ(std::get<Node::Section>(node_of(node, 12).kind).entries.size(), 4u);
  EXPECT_EQ(node_of(node_of(node, 12), 0), (Node{Node::Boolean{false}}));
}

}  // namespace
}  // namespace orvo_session::settings
