// The headset section record, its recentering and emulation choices in both forms, what its
// schema carries beyond the golden file, and its default values as a new session gets them.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "headset_support.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"

namespace headset_test {
namespace {

using namespace orvo_session::settings;

// The eleven field names in the order the record declares them. The array form reads values by
// position in this order, the schema test checks its entries against this list, and it picks
// entries by index: 0 is position recentering, 4 is the props list, 9 is vmc and 10 is the
// prediction limit.
const std::vector<std::string> kKeys = {"position_recentering_mode",
                                        "rotation_recentering_mode",
                                        "controllers",
                                        "emulation_mode",
                                        "extra_openvr_props",
                                        "tracking_ref_only",
                                        "enable_vive_tracker_proxy",
                                        "face_tracking",
                                        "body_tracking",
                                        "vmc",
                                        "max_prediction_ms"};

// The expected part of an unknown-variant message lists every name in declaration order. Here
// Local is third, which is why variant index 2 is Local further down.
const std::string kPositionNames = "one of `Disabled`, `LocalFloor`, `Local`";
const std::string kRotationNames = "one of `Disabled`, `Yaw`, `Tilted`";
const std::string kHeadsetNames = "one of `RiftS`, `Quest2`, `QuestPro`, `Vive`, `Custom`";

// Shared by both forms: the record's own rules, whatever the nested values.
std::vector<TreeCase> section_cases(const std::string& type) {
  // Makes a tree edit that removes each listed key. The keys are copied into the returned lambda,
  // so the edit does not depend on the braced list, which is a temporary.
  auto erase = [](std::vector<std::string> keys) {
    return [keys](json::Value& t) {
      for (const auto& k : keys) t.erase(k);
    };
  };
  // Each row gives a name, an edit made to the tree the table is run against, and the expected
  // message, where "" means the tree reads.
  return {
      {"as given", [](json::Value&) {}, ""},
      {"an extra gui_collapsed",
       [](json::Value& t) {
         // Unknown keys are skipped with any content, so a GUI-only flag in the tree does not stop
         // the read.
         t["gui_collapsed"] = {{"any", "value"}};
       },
       ""},
      {"no max_prediction_ms", erase({"max_prediction_ms"}), "missing field `max_prediction_ms`"},
      {"no controllers and no vmc", erase({"vmc", "controllers"}), "missing field `controllers`"},
      {"no max_prediction_ms and no emulation_mode", erase({"max_prediction_ms", "emulation_mode"}),
       "missing field `emulation_mode`"},
      {"VMC in place of vmc",
       [](json::Value& t) {
         // Field names are case-sensitive. Copying the value under `VMC` and dropping `vmc` still
         // leaves the field missing.
         t["VMC"] = t["vmc"];
         t.erase("vmc");
       },
       "missing field `vmc`"},
      // Keys are read in the tree's order: body_tracking sorts before vmc.
      {"bad vmc and bad body_tracking",
       [](json::Value& t) {
         // Both values are wrong, but only body_tracking is reported. The wording depends on the
         // form: the runtime field wants a string or map, while the stored one wants its switch
         // struct.
         t["vmc"] = 1;
         t["body_tracking"] = true;
       },
       type == "HeadsetConfig" ? "invalid type: boolean `true`, expected string or map"
                               : "invalid type: boolean `true`, expected struct SwitchDefault"},
      {"tracking_ref_only null", [](json::Value& t) { t["tracking_ref_only"] = nullptr; },
       "invalid type: null, expected a boolean"},
      {"max_prediction_ms u64 max", [](json::Value& t) { t["max_prediction_ms"] = 18446744073709551615u; },
       ""},
      {"max_prediction_ms -1", [](json::Value& t) { t["max_prediction_ms"] = -1; },
       "invalid value: integer `-1`, expected u64"},
      {"max_prediction_ms 1.5", [](json::Value& t) { t["max_prediction_ms"] = 1.5; },
       "invalid type: floating point `1.5`, expected u64"},
      {"max_prediction_ms 100.0", [](json::Value& t) { t["max_prediction_ms"] = 100.0; },
       "invalid type: floating point `100.0`, expected u64"},
      {"the 11 values as an array", [](json::Value& t) { t = as_array(t, kKeys); }, ""},
      {"10 values",
       [](json::Value& t) {
         // Dropping the last name leaves ten values, one short of max_prediction_ms. The message
         // then counts the struct's eleven elements.
         auto keys = kKeys;
         keys.pop_back();
         t = as_array(t, keys);
       },
       "invalid length 10, expected struct " + type + " with 11 elements"},
      {"12 values",
       [](json::Value& t) {
         // One value past the last field. The value-tree reader reports this as a length error,
         // while the text reader gives "trailing characters", as shown near the end of the next
         // test.
         t = as_array(t, kKeys);
         t.push_back(0);
       },
       "invalid length 12, expected fewer elements in array"},
      {"null", [](json::Value& t) { t = nullptr; }, "invalid type: null, expected struct " + type},
  };
}

// Runs the shared table twice: once on the stored tree written from the defaults, and once on the
// runtime tree derived from it by the schema.
TEST(Headset, SectionReaders) {
  check_tree_cases<HeadsetConfigDefault>(rec::to_value(session_settings_default().headset),
                                         section_cases("HeadsetConfigDefault"));
  check_tree_cases<HeadsetConfig>(runtime_tree(session_settings_default().headset),
                                  section_cases("HeadsetConfig"));

  // A runtime tree is no stored one, and the other way round (body_tracking is met first).
  EXPECT_EQ(
      rec::from_value<HeadsetConfigDefault>(runtime_tree(session_settings_default().headset)).error().message,
      "invalid type: string \"Disabled\", expected struct SwitchDefault");
  // A stored choice is written as a map with several keys, and the runtime reader wants a map with
  // a single key, so it fails on the first such value it meets.
  EXPECT_EQ(rec::from_value<HeadsetConfig>(rec::to_value(session_settings_default().headset)).error().message,
            "invalid value: map, expected map with a single key");

  // The text readers see a repeated key, even with equal values and another key missing; the value
  // tree keeps the later one.
  std::string text = rec::to_compact_text(session_settings_default().headset);
  // Puts a second `vmc` right after the opening brace. Its value equals the one later in the text,
  // so only the repetition itself can be at fault.
  text.insert(1, R"("vmc":)" + rec::to_compact_text(session_settings_default().headset.vmc) + ",");
  EXPECT_EQ(every_text_reader_error<HeadsetConfigDefault>(text), "duplicate field `vmc`");
  // The parsed tree keeps one `vmc`, so the stored reader sees no duplicate and the result still
  // equals the defaults.
  auto later = rec::from_value<HeadsetConfigDefault>(*json::parse(text));
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(*later, session_settings_default().headset);
  // The quoted key `"max_prediction_ms"` is 19 characters long. Renaming it leaves the field
  // missing, but the text readers still report the duplicate, because it comes first in the
  // document. The value reader, which never sees the duplicate, reports the missing field.
  text.replace(text.find(R"("max_prediction_ms")"), 19, R"("max_prediction")");
  EXPECT_EQ(every_text_reader_error<HeadsetConfigDefault>(text), "duplicate field `vmc`");
  EXPECT_EQ(value_error<HeadsetConfigDefault>(text), "missing field `max_prediction_ms`");

  // The whole 64-bit range is written and read back.
  HeadsetConfigDefault d = session_settings_default().headset;
  // 18446744073709551615 does not fit in a double, so this checks that it is written as an exact
  // integer. It is the last field, so the closing brace follows it.
  d.max_prediction_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_NE(rec::to_compact_text(d).find(R"("max_prediction_ms":18446744073709551615})"), std::string::npos);
  rec::testing::expect_round_trip(d, "largest prediction");
  // The text reader stops at the first value past the last field.
  json::Value long_array = as_array(rec::to_value(d), kKeys);
  // Twelve values, one past the eleven fields.
  long_array.push_back(0);
  EXPECT_EQ(text_error<HeadsetConfigDefault>(json::print(long_array, json::TextWriter::Layout::Compact)),
            "trailing characters");
}

TEST(Headset, RecenteringReaders) {
  // A stored Local payload, reused in several rows below.
  const std::string local = R"({"view_height": 1.5})";
  // Stored forms go through all three text readers, which must agree. Runtime forms go through the
  // value reader, except where a repeated key needs the text reader to be seen. Note that the
  // stored form needs `Local` even when another variant is selected, and that its array form is
  // [Local, variant].
  check_reads({
      {"stored Disabled without Local", every_text_reader_error<PositionRecenteringModeDefault>,
       R"({"variant": "Disabled"})", "missing field `Local`"},
      {"stored Local empty", every_text_reader_error<PositionRecenteringModeDefault>,
       R"({"Local": {}, "variant": "Local"})", "missing field `view_height`"},
      {"stored array", every_text_reader_error<PositionRecenteringModeDefault>,
       "[" + local + R"(, "LocalFloor"])", ""},
      {"stored array swapped", every_text_reader_error<PositionRecenteringModeDefault>,
       R"(["LocalFloor", )" + local + "]",
       "invalid type: string \"LocalFloor\", expected struct PositionRecenteringModeLocalDefault"},
      {"stored array of one", every_text_reader_error<PositionRecenteringModeDefault>, "[" + local + "]",
       "invalid length 1, expected struct PositionRecenteringModeDefault with 2 elements"},
      {"stored Local empty array", every_text_reader_error<PositionRecenteringModeLocalDefault>, "[]",
       "invalid length 0, expected struct PositionRecenteringModeLocalDefault with 1 element"},
      {"stored rotation empty array", every_text_reader_error<RotationRecenteringModeDefault>, "[]",
       "invalid length 0, expected struct RotationRecenteringModeDefault with 1 element"},
      {"stored rotation Yaw", every_text_reader_error<RotationRecenteringModeDefault>,
       R"({"variant": "Yaw"})", ""},
      {"stored rotation tilted", every_text_reader_error<RotationRecenteringModeDefault>,
       R"({"variant": "tilted"})", "unknown variant `tilted`, expected " + kRotationNames},
      {"stored variant twice", every_text_reader_error<RotationRecenteringModeDefault>,
       R"({"variant": "Yaw", "variant": "Yaw"})", "duplicate field `variant`"},
      {"stored localfloor", every_text_reader_error<PositionRecenteringModeDefault>,
       "{\"Local\": " + local + R"(, "variant": "localfloor"})",
       "unknown variant `localfloor`, expected " + kPositionNames},
      {"stored integer height", every_text_reader_error<PositionRecenteringModeLocalDefault>,
       R"({"view_height": 2})", ""},
      {"stored height null", every_text_reader_error<PositionRecenteringModeLocalDefault>,
       R"({"view_height": null})", "invalid type: null, expected f32"},
      {"stored height text", every_text_reader_error<PositionRecenteringModeLocalDefault>,
       R"({"view_height": "2"})", "invalid type: string \"2\", expected f32"},
      {"stored as a bare name", every_text_reader_error<PositionRecenteringModeDefault>, R"("LocalFloor")",
       "invalid type: string \"LocalFloor\", expected struct PositionRecenteringModeDefault"},
      {"runtime bare Local", value_error<PositionRecenteringMode>, R"("Local")",
       "invalid type: unit variant, expected struct variant"},
      {"runtime Local as an array", value_error<PositionRecenteringMode>, R"({"Local": [1.5]})",
       "invalid type: sequence, expected struct variant"},
      {"runtime {LocalFloor: null}", value_error<PositionRecenteringMode>, R"({"LocalFloor": null})", ""},
      {"runtime Local with an extra key", value_error<PositionRecenteringMode>,
       R"({"Local": {"view_height": 1.5, "floor": 0}})", ""},
      {"runtime Local height twice", text_error<PositionRecenteringMode>,
       R"({"Local": {"view_height": 1.5, "view_height": 1.5}})", "duplicate field `view_height`"},
      {"runtime Loc", value_error<PositionRecenteringMode>, R"("Loc")",
       "unknown variant `Loc`, expected " + kPositionNames},
      {"runtime two keys", value_error<PositionRecenteringMode>, R"({"Disabled": null, "LocalFloor": null})",
       "invalid value: map, expected map with a single key"},
      {"runtime given the stored form", value_error<PositionRecenteringMode>,
       "{\"Local\": " + local + R"(, "variant": "Local"})",
       "invalid value: map, expected map with a single key"},
      {"runtime rotation Tilted", value_error<RotationRecenteringMode>, R"("Tilted")", ""},
      {"runtime rotation yaw", value_error<RotationRecenteringMode>, R"("yaw")",
       "unknown variant `yaw`, expected " + kRotationNames},
  });
  // The integer 2 is accepted for the f32 height and reads as exactly 2.0.
  EXPECT_EQ(value_of<PositionRecenteringModeLocalDefault>(R"({"view_height": 2})").view_height, 2.0f);

  // A variant named by its position in buffered content.
  using json::Content;
  // Buffered content can name a variant by an unsigned index used as a map key with a null value.
  auto by_position = [](std::uint64_t i) {
    return rec::from_content<PositionRecenteringModeDefaultVariant>(
        Content::mapping({{Content::of(json::Number::of_unsigned(i)), Content::null()}}));
  };
  // Index 2 is the third name in Disabled, LocalFloor, Local.
  EXPECT_EQ(by_position(2), PositionRecenteringModeDefaultVariant::Local);
  // Three variants give the valid range 0 to 2, so 3 is rejected with that range in the message.
  EXPECT_EQ(by_position(3).error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");

  // The stored form keeps the view height of an unselected Local.
  const PositionRecenteringModeDefault floor{.Local = {.view_height = 1.25f},
                                             .variant = PositionRecenteringModeDefaultVariant::LocalFloor};
  // The Local data is written even though LocalFloor is selected.
  EXPECT_EQ(rec::to_compact_text(floor), R"({"Local":{"view_height":1.25},"variant":"LocalFloor"})");
  rec::testing::expect_round_trip(floor, "LocalFloor with a height");
  // The conversion keeps only the selected variant. LocalFloor carries no data, so it becomes a
  // bare name and the 1.25 height is dropped.
  EXPECT_EQ(rec::to_compact_text(runtime_of<PositionRecenteringMode>(floor)), R"("LocalFloor")");

  // Heights are written at 32-bit precision; a height that is not finite is null and reads back
  // as nothing.
  EXPECT_EQ(rec::to_compact_text(PositionRecenteringMode{PositionRecenteringMode::Local{{1.6f}}}),
            R"({"Local":{"view_height":1.6}})");
  // A NaN height cannot be written as a JSON number.
  const PositionRecenteringModeLocalDefault nan{std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(rec::to_compact_text(nan), R"({"view_height":null})");
  // Null is rejected for f32, so a NaN height is written but cannot be read back.
  EXPECT_EQ(text_error<PositionRecenteringModeLocalDefault>(rec::to_compact_text(nan)),
            "invalid type: null, expected f32");
  // A runtime choice without data is written as its bare name.
  EXPECT_EQ(rec::to_compact_text(RotationRecenteringMode::Tilted), R"("Tilted")");
}

TEST(Headset, EmulationReaders) {
  // A stored Custom payload, reused in several rows below.
  const std::string custom = R"({"serial_number": "1WMHH000X00000"})";
  // Stored rows show that Custom data may sit beside any selected variant and that an empty serial
  // number reads. Variant names match only exactly: spacing and case both count. The runtime forms
  // follow the recentering rules: a single-key map, with `{name: null}` accepted and extra struct
  // keys ignored.
  check_reads({
      {"stored", every_text_reader_error<HeadsetEmulationModeDefault>,
       R"({"Custom": )" + custom + R"(, "variant": "Vive"})", ""},
      {"stored Quest2 without Custom", every_text_reader_error<HeadsetEmulationModeDefault>,
       R"({"variant": "Quest2"})", "missing field `Custom`"},
      {"stored Custom empty", every_text_reader_error<HeadsetEmulationModeDefault>,
       R"({"Custom": {}, "variant": "Quest2"})", "missing field `serial_number`"},
      {"stored empty serial", every_text_reader_error<HeadsetEmulationModeDefault>,
       R"({"Custom": {"serial_number": ""}, "variant": "RiftS"})", ""},
      {"stored array", every_text_reader_error<HeadsetEmulationModeDefault>,
       "[" + custom + R"(, "QuestPro"])", ""},
      {"stored array of one", every_text_reader_error<HeadsetEmulationModeDefault>, "[" + custom + "]",
       "invalid length 1, expected struct HeadsetEmulationModeDefault with 2 elements"},
      {"stored Custom empty array", every_text_reader_error<HeadsetEmulationModeCustomDefault>, "[]",
       "invalid length 0, expected struct HeadsetEmulationModeCustomDefault with 1 element"},
      {"stored serial a number", every_text_reader_error<HeadsetEmulationModeCustomDefault>,
       R"({"serial_number": 5})", "invalid type: integer `5`, expected a string"},
      {"stored as a bare name", every_text_reader_error<HeadsetEmulationModeDefault>, R"("Quest2")",
       "invalid type: string \"Quest2\", expected struct HeadsetEmulationModeDefault"},
      {"Quest 2", every_text_reader_error<HeadsetEmulationModeDefaultVariant>, R"("Quest 2")",
       "unknown variant `Quest 2`, expected " + kHeadsetNames},
      {"quest2", value_error<HeadsetEmulationMode>, R"("quest2")",
       "unknown variant `quest2`, expected " + kHeadsetNames},
      {"Quest", value_error<HeadsetEmulationMode>, R"("Quest")",
       "unknown variant `Quest`, expected " + kHeadsetNames},
      {"runtime bare Custom", value_error<HeadsetEmulationMode>, R"("Custom")",
       "invalid type: unit variant, expected struct variant"},
      {"runtime {RiftS: null}", value_error<HeadsetEmulationMode>, R"({"RiftS": null})", ""},
      {"runtime Custom with an extra key", value_error<HeadsetEmulationMode>,
       R"({"Custom": {"serial_number": "x", "model": "y"}})", ""},
      {"runtime serial twice", text_error<HeadsetEmulationMode>,
       R"({"Custom": {"serial_number": "x", "serial_number": "x"}})", "duplicate field `serial_number`"},
      {"runtime two keys", value_error<HeadsetEmulationMode>, R"({"RiftS": null, "Vive": null})",
       "invalid value: map, expected map with a single key"},
      {"runtime given the stored form", value_error<HeadsetEmulationMode>,
       R"({"Custom": )" + custom + R"(, "variant": "Vive"})",
       "invalid value: map, expected map with a single key"},
  });

  // The stored form keeps the serial number of an unselected Custom; texts are escaped and kept.
  const HeadsetEmulationModeDefault vive{.Custom = {.serial_number = "quote \" back \\ ünï \x01"},
                                         .variant = HeadsetEmulationModeDefaultVariant::Vive};
  EXPECT_EQ(rec::to_compact_text(vive),
            R"({"Custom":{"serial_number":"quote \" back \\ ünï \u0001"},"variant":"Vive"})");
  rec::testing::expect_round_trip(vive, "Vive with a serial number");
  // `Custom = {}` gives an empty serial number, which is a valid value and round-trips.
  HeadsetEmulationModeDefault custom_empty{.Custom = {},
                                           .variant = HeadsetEmulationModeDefaultVariant::Custom};
  rec::testing::expect_round_trip(custom_empty, "an empty serial number");
  // A selected Custom keeps its data in the runtime form, even when the serial number is empty.
  EXPECT_EQ(rec::to_compact_text(runtime_of<HeadsetEmulationMode>(custom_empty)),
            R"({"Custom":{"serial_number":""}})");
  // Selecting Vive drops the stored serial number, because Vive is written as a bare name.
  EXPECT_EQ(rec::to_compact_text(runtime_of<HeadsetEmulationMode>(vive)), R"("Vive")");
}

TEST(Headset, RuntimeWriterOfTheSection) {
  // Starts from the converted defaults, then changes two fields to see how the runtime writer
  // spells them.
  HeadsetConfig h = runtime_of<HeadsetConfig>(session_settings_default().headset);
  h.emulation_mode = {HeadsetEmulationMode::Custom{{"ABC"}}};
  std::string text = rec::to_compact_text(h);
  // A choice with data becomes a single-key map, and the empty props list is still written, as
  // `[]`.
  EXPECT_NE(text.find(R"("emulation_mode":{"Custom":{"serial_number":"ABC"}},"extra_openvr_props":[],)"),
            std::string::npos)
      << text;
  h.emulation_mode = {HeadsetEmulationMode::Quest2{}};
  // The prop key is written as its bare variant name inside a key/value object. The fields after
  // it keep their declared order.
  h.extra_openvr_props = {{OpenvrPropKey::ModelNumberString, "Custom HMD"}};
  text = rec::to_compact_text(h);
  EXPECT_NE(text.find(R"("emulation_mode":"Quest2","extra_openvr_props":[{"key":"ModelNumberString",)"
                      R"("value":"Custom HMD"}],"tracking_ref_only":false,)"),
            std::string::npos)
      << text;
  // The text written by the runtime writer reads back to an equal value.
  EXPECT_EQ(rec::from_value<HeadsetConfig>(*json::parse(text)), h);
}

// What the schema golden file shows is reviewed there; these are the rules behind it.
TEST(Headset, SchemaFollowsTheStoredValuesOnly) {
  HeadsetConfigDefault d = session_settings_default().headset;
  // Only the GUI collapse flags differ, so the schema does not depend on them.
  HeadsetConfigDefault folded = d;
  folded.extra_openvr_props.gui_collapsed = !d.extra_openvr_props.gui_collapsed;
  folded.face_tracking.content.gui_collapsed = !d.face_tracking.content.gui_collapsed;
  folded.vmc.content.gui_collapsed = !d.vmc.content.gui_collapsed;
  folded.controllers.content.gui_collapsed = !d.controllers.content.gui_collapsed;
  EXPECT_EQ(rec::schema(folded), rec::schema(d));

  // Non-default values, so the checks below can tell that the schema defaults come from the value
  // passed in.
  d.position_recentering_mode.Local.view_height = 1.25f;
  d.max_prediction_ms = 250;
  d.extra_openvr_props.content = {
      {.key = {OpenvrPropKeyDefaultVariant::ManufacturerNameString}, .value = "Orvo"}};
  const rec::SchemaNode node = rec::schema(d);
  // The section's entries follow the field order, one entry per field.
  const auto& entries = std::get<rec::SchemaNode::Section>(node.kind).entries;
  ASSERT_EQ(entries.size(), kKeys.size());
  for (std::size_t i = 0; i < kKeys.size(); ++i) EXPECT_EQ(entries[i].name, kKeys[i]);

  // The selected variant names the default; the data of Local is there while LocalFloor is chosen.
  const auto& position = std::get<rec::SchemaNode::Choice>(entries[0].node()->kind);
  // The default variant is the one selected in the stored value.
  EXPECT_EQ(position.default_variant, "LocalFloor");
  // Variant 2 is Local. Its data comes from the value even though Local is not selected.
  const auto& local = std::get<rec::SchemaNode::Section>(position.variants[2].node()->kind);
  // 1.25 is exact in a float, so comparing it with the double default is exact.
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(local.entries[0].node()->kind).default_value, 1.25);
  // A switch that is off still describes its content.
  const auto& vmc = std::get<rec::SchemaNode::Switch>(entries[9].node()->kind);
  // vmc is off in the defaults.
  EXPECT_FALSE(vmc.default_enabled);
  EXPECT_TRUE(std::get<rec::SchemaNode::Section>(vmc.content->kind).collapsible);
  // The list's items become value trees; its element describes a new item.
  const auto& props = std::get<rec::SchemaNode::Vector>(entries[4].node()->kind);
  ASSERT_EQ(props.default_content.size(), 1u);
  // The item is written in its stored form, so the prop key appears as a map holding `variant`.
  EXPECT_EQ(props.default_content[0],
            (json::Value{{"key", {{"variant", "ManufacturerNameString"}}}, {"value", "Orvo"}}));
  // The element that describes a new item has its own default key, which does not come from the
  // item given.
  EXPECT_EQ(std::get<rec::SchemaNode::Choice>(
                std::get<rec::SchemaNode::Section>(props.element->kind).entries[0].node()->kind)
                .default_variant,
            "TrackingSystemNameString");
  // The limit is not held against the slider.
  const auto& limit = std::get<rec::SchemaNode::Number>(entries[10].node()->kind);
  // The 250 set above is kept as the default, and the field's u64 type shows as Unsigned.
  EXPECT_EQ(limit.default_value, 250.0);
  EXPECT_EQ(limit.number_type, rec::NumberType::Unsigned);
  EXPECT_EQ(std::get<rec::Slider>(limit.gui), (rec::Slider{0.0, 200.0, 5.0, false}));
}

// What a new session starts from, as the server core sees it after the conversion.
TEST(Headset, DefaultsAsTheRuntimeSeesThem) {
  const HeadsetConfigDefault d = session_settings_default().headset;
  // The converted defaults, as a new session receives them.
  const HeadsetConfig h = runtime_of<HeadsetConfig>(d);
  // Runtime choices hold a std::variant in `value`, so the selected variant is checked with
  // holds_alternative.
  EXPECT_TRUE(std::holds_alternative<PositionRecenteringMode::LocalFloor>(h.position_recentering_mode.value));
  EXPECT_EQ(h.rotation_recentering_mode, RotationRecenteringMode::Yaw);
  EXPECT_TRUE(std::holds_alternative<HeadsetEmulationMode::Quest2>(h.emulation_mode.value));
  ASSERT_TRUE(h.controllers.has_value());
  EXPECT_TRUE(
      std::holds_alternative<ControllersEmulationMode::Quest2Touch>(h.controllers->emulation_mode.value));
  // Button mappings are off by default, so the runtime value is empty. The stored mapping data
  // stays, as checked below.
  EXPECT_FALSE(h.controllers->button_mappings.has_value());
  // The float compares exactly, so the value-tree conversion keeps 2.1f unchanged.
  EXPECT_EQ(h.controllers->steamvr_pipeline_frames, 2.1f);
  EXPECT_TRUE(h.extra_openvr_props.empty());
  EXPECT_TRUE(h.controllers->extra_openvr_props.empty());
  EXPECT_FALSE(h.face_tracking.has_value());
  EXPECT_FALSE(h.body_tracking.has_value());
  EXPECT_FALSE(h.vmc.has_value());
  // The default prediction limit is 100 ms.
  EXPECT_EQ(h.max_prediction_ms, 100u);

  // What stays stored for a later switch: the data of unselected variants and of switches that
  // are off.
  EXPECT_EQ(d.position_recentering_mode.Local.view_height, 1.5f);
  // Stored only: these values reach the runtime value only after their variant is selected or
  // their switch is turned on.
  EXPECT_EQ(d.emulation_mode.Custom.serial_number, "Unknown");
  EXPECT_EQ(d.controllers.content.emulation_mode.Custom.serial_number, "Orvo Controller");
  EXPECT_EQ(d.body_tracking.content.sink.VrchatBodyOsc.port, 9000);
  EXPECT_EQ(d.face_tracking.content.sink.VrchatEyeOsc.port, 9000);
  EXPECT_EQ(d.vmc.content.host, "127.0.0.1");
  EXPECT_EQ(d.vmc.content.port, 39539);
  EXPECT_EQ(d.controllers.content.button_mappings.content.key, "/user/hand/left/input/a/click");
  // By default the controllers section carries the same extra props as the headset, which is an
  // empty list at runtime.
  EXPECT_EQ(d.controllers.content.extra_openvr_props, d.extra_openvr_props);

  // Switched on, they give their stored contents.
  HeadsetConfigDefault on = d;
  // A chained assignment turns all three switches on.
  on.face_tracking.enabled = on.body_tracking.enabled = on.vmc.enabled = true;
  // Selects Local, whose kept 1.5 height then appears in the runtime form.
  on.position_recentering_mode.variant = PositionRecenteringModeDefaultVariant::Local;
  const HeadsetConfig h_on = runtime_of<HeadsetConfig>(on);
  ASSERT_TRUE(h_on.vmc.has_value());
  // The stored host and port pass through unchanged, together with the other fields of the VMC
  // content.
  EXPECT_EQ(*h_on.vmc, (VMCConfig{"127.0.0.1", 39539, true, true}));
  ASSERT_TRUE(h_on.body_tracking.has_value());
  // The body tracking sink that is selected by default is FakeViveTracker. The VrchatBodyOsc port
  // stays stored without appearing here.
  EXPECT_TRUE(
      std::holds_alternative<BodyTrackingSinkConfig::FakeViveTracker>(h_on.body_tracking->sink.value));
  ASSERT_TRUE(h_on.face_tracking.has_value());
  // The face tracking sink that is selected by default is VrchatEyeOsc, and it carries its stored
  // port.
  EXPECT_EQ(rec::to_compact_text(h_on.face_tracking->sink), R"({"VrchatEyeOsc":{"port":9000}})");
  // Local now carries the 1.5 height kept in the stored defaults.
  EXPECT_EQ(rec::to_compact_text(h_on.position_recentering_mode), R"({"Local":{"view_height":1.5}})");
}

}  // namespace
}  // namespace headset_test
