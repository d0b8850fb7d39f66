// The controllers section in both forms: its readers' edge cases, what its writers give, how the
// stored form becomes the runtime form, and what its schema carries beyond the golden file.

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

// Tests the controllers settings section in two forms: the runtime ControllersConfig and the
// stored ControllersConfigDefault, which adds collapse flags, switch wrappers and the data of
// unselected variants. Reader cases start from a valid tree and edit one thing at a time. Runtime
// cases start from runtime_default_tree, stored cases from rec::to_value of the same defaults.
// Further tests cover what the text and value-tree writers emit, how runtime_of maps stored values
// onto runtime ones, and which rules rec::schema keeps. kRuntimeKeys gives the sixteen runtime
// keys in declaration order, the order an array form of the struct must follow.
const std::vector<std::string> kRuntimeKeys = {"tracked",
                                               "hand_skeleton",
                                               "multimodal_tracking",
                                               "hand_tracking_interaction",
                                               "steamvr_pipeline_frames",
                                               "haptics",
                                               "emulation_mode",
                                               "extra_openvr_props",
                                               "linear_velocity_cutoff",
                                               "angular_velocity_cutoff",
                                               "left_controller_position_offset",
                                               "left_controller_rotation_offset",
                                               "left_hand_tracking_position_offset",
                                               "left_hand_tracking_rotation_offset",
                                               "button_mappings",
                                               "button_mapping_config"};

// Builds the stored key order: gui_collapsed first, then the sixteen runtime keys, for seventeen
// in all. The stored-reader cases pass this list to as_array to build the array form, and pop its
// last key to get a one-short array. Index 16 of this list is button_mapping_config, which the
// positional-key test relies on.
std::vector<std::string> stored_keys() {
  std::vector<std::string> keys = {"gui_collapsed"};
  keys.insert(keys.end(), kRuntimeKeys.begin(), kRuntimeKeys.end());
  return keys;
}

// Expected tail of an unknown-variant error for the emulation mode. Both the runtime reader and
// the stored variant field end their message with this list, in this order, so the two readers
// must agree on the nine names.
const std::string kNineNames =
    "one of `RiftSTouch`, `Quest2Touch`, `Quest3Plus`, `QuestPro`, `Pico4`, `ValveIndex`, `ViveWand`, "
    "`ViveTracker`, `Custom`";
// Expected tail of an unknown-variant error for a button mapping type. It is used where the case
// spells the variant in lower case.
const std::string kFourNames = "one of `Passthrough`, `HysteresisThreshold`, `BinaryToScalar`, `Remap`";

// Runtime form of the default section as a value tree, made by converting the stored defaults.
// Unset optionals come out as null here: the next test checks that button_mappings is null in this
// tree.
json::Value runtime_default_tree() {
  return runtime_tree(session_settings_default().headset.controllers.content);
}

// Each case passed to check_tree_cases has a name, an edit of the valid runtime tree and the
// expected reader error. An empty error text marks a case that must read successfully.
TEST(Controllers, RuntimeReaderFromAValueTree) {
  const json::Value valid = runtime_default_tree();
  // Returns an edit that replaces emulation_mode, so each case can try one encoding of the
  // variant: a bare name, a single-key map, a wrong type and so on.
  auto emulation = [](json::Value mode) { return [mode](json::Value& t) { t["emulation_mode"] = mode; }; };
  // Returns an edit that sets button_mappings to one entry, written as a [name, targets] tuple,
  // whose single target uses the given mapping_type. This isolates the mapping-type variant reader
  // from the rest of the target record.
  auto target_with = [](json::Value mapping) {
    return [mapping](json::Value& t) {
      t["button_mappings"] = json::Value::array(
          {json::Value::array({"/user/hand/left/input/a/click",
                               json::Value::array({{{"destination", "/user/hand/left/input/b/click"},
                                                    {"mapping_type", mapping},
                                                    {"binary_conditions", json::Value::array()}}})})});
    };
  };
  // Hand gestures switched on, with one value changed.
  auto gestures_with = [](const char* key, json::Value value) {
    // The gesture content starts from the stored default converted to runtime form, and one key is
    // then overwritten. It is wrapped as {"Enabled": ...} so the switch takes its on branch and
    // the content is actually read and checked.
    return [key, value](json::Value& t) {
      json::Value gestures = runtime_tree(
          session_settings_default().headset.controllers.content.hand_tracking_interaction.content);
      gestures[key] = value;
      t["hand_tracking_interaction"] = {{"Enabled", gestures}};
    };
  };
  // The cases cover extra keys, the array form and its length limits, missing fields, offsets,
  // number ranges, and the encodings of both variant kinds. They also check which error wins when
  // two keys are wrong.
  check_tree_cases<ControllersConfig>(
      valid,
      {
          {"the converted defaults", [](json::Value&) {}, ""},
          {"an extra key",
           [](json::Value& t) {
             // An unknown key with nested content is ignored by the runtime reader, so this case
             // expects no error.
             t["comment"] = {{"any", json::Value::array({1})}};
           },
           ""},
          {"the 16 values as an array", [](json::Value& t) { t = as_array(t, kRuntimeKeys); }, ""},
          {"15 values",
           [](json::Value& t) {
             // Dropping the last key gives 15 values. The short-array error names the 16 elements
             // the struct needs.
             auto keys = kRuntimeKeys;
             keys.pop_back();
             t = as_array(t, keys);
           },
           "invalid length 15, expected struct ControllersConfig with 16 elements"},
          {"17 values",
           [](json::Value& t) {
             // One value past the 16 gives a different message from the short case: it asks for
             // fewer elements instead of naming the struct.
             t = as_array(t, kRuntimeKeys);
             t.push_back(0);
           },
           "invalid length 17, expected fewer elements in array"},
          {"no tracked and no haptics",
           [](json::Value& t) {
             // Missing fields are reported in declaration order. haptics would sort first, but
             // tracked is declared first and is the one named.
             t.erase("tracked");
             t.erase("haptics");
           },
           "missing field `tracked`"},
          {"button_mappings absent", [](json::Value& t) { t.erase("button_mappings"); }, ""},
          {"button_mappings as an object",
           [](json::Value& t) { t["button_mappings"] = json::Value::object(); },
           "invalid type: map, expected a sequence"},
          {"a mapping without targets",
           [](json::Value& t) { t["button_mappings"] = json::Value::array({json::Value::array({"a"})}); },
           "invalid length 1, expected a tuple of size 2"},
          {"a mapping of three",
           [](json::Value& t) {
             // A mapping tuple with a third element fails on its length. The type of the extra
             // value is never checked.
             t["button_mappings"] = json::Value::array({json::Value::array({"a", json::Value::array(), 1})});
           },
           "invalid length 3, expected fewer elements in array"},
          {"a mapping not an array", [](json::Value& t) { t["button_mappings"] = json::Value::array({"a"}); },
           "invalid type: string \"a\", expected a tuple of size 2"},
          {"offset of two",
           [](json::Value& t) {
             // Offsets are fixed arrays of three floats. Two elements is reported against the
             // expected length of 3.
             t["left_controller_position_offset"] = json::Value::array({0, 0});
           },
           "invalid length 2, expected an array of length 3"},
          {"offset of four",
           [](json::Value& t) {
             // Four elements is refused with the same "fewer elements" wording used for overlong
             // struct arrays.
             t["left_controller_position_offset"] = json::Value::array({0, 0, 0, 0});
           },
           "invalid length 4, expected fewer elements in array"},
          {"frames as text", [](json::Value& t) { t["steamvr_pipeline_frames"] = "2"; },
           "invalid type: string \"2\", expected f32"},
          // Refused where a 32-bit float would become infinite: written as null, it could not be read.
          {"frames 1e300", [](json::Value& t) { t["steamvr_pipeline_frames"] = 1e300; },
           "invalid value: floating point `1e300`, expected f32"},
          {"tracked 1", [](json::Value& t) { t["tracked"] = 1; },
           "invalid type: integer `1`, expected a boolean"},
          {"activation_delay u32 max", gestures_with("activation_delay", 4294967295u), ""},
          {"activation_delay above u32", gestures_with("activation_delay", 4294967296u),
           "invalid value: integer `4294967296`, expected u32"},
          {"activation_delay 10.0", gestures_with("activation_delay", 10.0),
           "invalid type: floating point `10.0`, expected u32"},
          {"activation_delay -1", gestures_with("activation_delay", -1),
           "invalid value: integer `-1`, expected u32"},
          {"Pico4", emulation("Pico4"), ""},
          {"{Pico4: null}", emulation({{"Pico4", nullptr}}), ""},
          {"{Pico4: 0}", emulation({{"Pico4", 0}}), "invalid type: integer `0`, expected unit"},
          {"pico4", emulation("pico4"), "unknown variant `pico4`, expected " + kNineNames},
          {"{}", emulation(json::Value::object()), "invalid value: map, expected map with a single key"},
          {"3", emulation(3), "invalid type: integer `3`, expected string or map"},
          {"bare Custom", emulation("Custom"), "invalid type: unit variant, expected struct variant"},
          {"Custom as an array", emulation({{"Custom", json::Value::array({"ABC", json::Value::array()})}}),
           "invalid type: sequence, expected struct variant"},
          {"Custom without button_set", emulation({{"Custom", {{"serial_number", "ABC"}}}}),
           "missing field `button_set`"},
          {"Custom",
           emulation({{"Custom", {{"serial_number", "ABC"}, {"button_set", json::Value::array({"x"})}}}}),
           ""},
          {"the stored emulation mode",
           emulation(rec::to_value(session_settings_default().headset.controllers.content.emulation_mode)),
           "invalid value: map, expected map with a single key"},
          {"Passthrough", target_with("Passthrough"), ""},
          {"bare Remap", target_with("Remap"), "invalid type: unit variant, expected newtype variant"},
          {"Remap null", target_with({{"Remap", nullptr}}), "invalid type: null, expected struct Range"},
          {"Remap of one", target_with({{"Remap", json::Value::array({0.5})}}),
           "invalid length 1, expected struct Range with 2 elements"},
          {"remap", target_with("remap"), "unknown variant `remap`, expected " + kFourNames},
          {"hand skeleton off", [](json::Value& t) { t["hand_skeleton"] = "Disabled"; }, ""},
          {"hand skeleton without predict",
           [](json::Value& t) {
             // The Enabled content of the hand skeleton needs both of its fields.
             // steamvr_input_2_0 alone fails on predict.
             t["hand_skeleton"] = {{"Enabled", {{"steamvr_input_2_0", true}}}};
           },
           "missing field `predict`"},
          {"haptics with gui_collapsed",
           [](json::Value& t) { t["haptics"]["Enabled"]["gui_collapsed"] = true; }, ""},
          {"automatic mapping with gui_collapsed",
           [](json::Value& t) { t["button_mapping_config"]["gui_collapsed"] = false; }, ""},
          {"force_threshold as a threshold",
           [](json::Value& t) {
             // In the runtime automatic mapping, force_threshold is a plain f32, unlike the click
             // and touch thresholds, which are value/deviation records. A record here is therefore
             // refused.
             t["button_mapping_config"]["force_threshold"] = {{"value", 0.5}, {"deviation", 0.1}};
           },
           "invalid type: map, expected f32"},
          // Keys come in sorted order: the earlier key's error is reported.
          {"bad angular cutoff and bad tracked",
           [](json::Value& t) {
             // tracked is declared before angular_velocity_cutoff, yet the cutoff's error is the
             // one reported, because a wrong value is met in the sorted order of the tree's keys.
             t["angular_velocity_cutoff"] = "fast";
             t["tracked"] = "yes";
           },
           "invalid type: string \"fast\", expected f32"},
          {"a text", [](json::Value& t) { t = "controllers"; },
           "invalid type: string \"controllers\", expected struct ControllersConfig"},
      });
}

// Checks that button_mappings keeps absent, empty and filled apart, and that the runtime compact
// text reads back to an equal value.
TEST(Controllers, RuntimeMappingsAndNumbers) {
  json::Value tree = runtime_default_tree();
  // In the default runtime tree, an absent mapping list is stored as null. Reading that tree gives
  // an empty optional rather than an empty list.
  EXPECT_TRUE(tree.at("button_mappings").is_null());
  EXPECT_FALSE(rec::from_value<ControllersConfig>(tree)->button_mappings.has_value());

  // Present but empty is another value than absent.
  tree["button_mappings"] = json::Value::array();
  // An empty array reads to a present optional that holds an empty list.
  auto empty = rec::from_value<ControllersConfig>(tree);
  ASSERT_TRUE(empty) << empty.error().text();
  ASSERT_TRUE(empty->button_mappings.has_value());
  EXPECT_TRUE(empty->button_mappings->empty());

  // Repeated names are kept, in order; a mapping's record may be given as an array.
  tree["button_mappings"] = *json::parse(R"([
      ["a", [{"destination": "x", "mapping_type": {"Remap": [0.2, 0.8]}, "binary_conditions": []}]],
      ["a", [{"destination": "y", "mapping_type": {"Remap": {"min": 0.2, "max": 0.8}}, "binary_conditions": ["c"]}]]
  ])");
  // Integer elements in an offset array read as floats: 1, 2, 3 become 1.0f, 2.0f, 3.0f, as
  // checked below.
  tree["left_controller_position_offset"] = json::Value::array({1, 2, 3});
  auto read = rec::from_value<ControllersConfig>(tree);
  ASSERT_TRUE(read) << read.error().text();
  // Both entries named "a" survive. The list is kept as ordered pairs, not as a map that would
  // drop a repeated name.
  ASSERT_EQ(read->button_mappings->size(), 2u);
  const auto& [first_name, first] = (*read->button_mappings)[0];
  const auto& [second_name, second] = (*read->button_mappings)[1];
  EXPECT_EQ(first_name, "a");
  EXPECT_EQ(second_name, "a");
  // The array form [0.2, 0.8] and the record form {min, max} of a Remap range read to equal
  // mapping types.
  EXPECT_EQ(first[0].mapping_type, second[0].mapping_type);
  EXPECT_EQ(std::get<ButtonMappingType::Remap>(first[0].mapping_type.value).value, (Range{0.2f, 0.8f}));
  EXPECT_EQ(second[0].binary_conditions, std::vector<std::string>{"c"});
  EXPECT_EQ(read->left_controller_position_offset, (ControllerOffset{1.0f, 2.0f, 3.0f}));

  // The runtime text names every key, null for absent mappings, and reads back unchanged.
  ControllersConfig no_mappings = *read;
  // With the optional cleared, the writer still emits button_mappings, as null, between its
  // neighbours in declaration order. The find below checks exactly that order.
  no_mappings.button_mappings.reset();
  const std::string text = rec::to_compact_text(no_mappings);
  EXPECT_NE(text.find(R"("button_mappings":null,"button_mapping_config":)"), std::string::npos) << text;
  // The text written for the no-mappings value parses and reads back to that same value.
  auto back = rec::from_value<ControllersConfig>(*json::parse(text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, no_mappings);
  // The filled list, with its two same-named entries, also survives the compact-text round trip.
  EXPECT_EQ(rec::from_value<ControllersConfig>(*json::parse(rec::to_compact_text(*read))), *read);
}

TEST(Controllers, StoredReaderFromAValueTree) {
  // The stored tree wraps switches and optional parts in records with their flags and content.
  // Cases therefore edit paths such as ["content"] where the runtime tree held bare values.
  const json::Value valid = rec::to_value(session_settings_default().headset.controllers.content);
  check_tree_cases<ControllersConfigDefault>(
      valid, {
                 {"the 17 values as an array", [](json::Value& t) { t = as_array(t, stored_keys()); }, ""},
                 {"16 values",
                  [](json::Value& t) {
                    // Dropping the last stored key gives 16 values, one short of the 17 the stored
                    // struct needs.
                    auto keys = stored_keys();
                    keys.pop_back();
                    t = as_array(t, keys);
                  },
                  "invalid length 16, expected struct ControllersConfigDefault with 17 elements"},
                 {"empty array", [](json::Value& t) { t = json::Value::array(); },
                  "invalid length 0, expected struct ControllersConfigDefault with 17 elements"},
                 {"no gui_collapsed and no tracked",
                  [](json::Value& t) {
                    // gui_collapsed is the first declared stored key, so it is the field named
                    // missing even though tracked is missing too.
                    t.erase("gui_collapsed");
                    t.erase("tracked");
                  },
                  "missing field `gui_collapsed`"},
                 {"Tracked in place of tracked",
                  [](json::Value& t) {
                    // Keys match case-sensitively. Tracked is ignored as an unknown key and
                    // tracked counts as missing.
                    t["Tracked"] = t["tracked"];
                    t.erase("tracked");
                  },
                  "missing field `tracked`"},
                 {"offset of two",
                  [](json::Value& t) {
                    // Only the length of the wrapped offset array changes here. The wrapper's flag
                    // is left valid so that the length error is the one seen.
                    t["left_hand_tracking_rotation_offset"]["content"] = {0.0, 1.0};
                  },
                  "invalid length 2, expected an array of length 3"},
                 {"offset of four",
                  [](json::Value& t) {
                    t["left_hand_tracking_rotation_offset"]["content"] = {0.0, 1.0, 2.0, 3.0};
                  },
                  "invalid length 4, expected fewer elements in array"},
                 {"integer offsets",
                  [](json::Value& t) {
                    // Integer elements are accepted for a stored float offset too.
                    t["left_hand_tracking_rotation_offset"]["content"] = {0, 1, 2};
                  },
                  ""},
                 {"an offset without its wrapper",
                  [](json::Value& t) {
                    // A bare array in place of the wrapper is read as the wrapper's array form,
                    // whose first element must be a boolean. The integer 0 is refused on that
                    // ground, not on the length.
                    t["left_controller_position_offset"] = {0, 0, 0};
                  },
                  "invalid type: integer `0`, expected a boolean"},
                 {"an offset wrapper as an array",
                  [](json::Value& t) {
                    // The wrapper itself may be written as an array of its flag and its content.
                    t["left_controller_position_offset"] = {true, {0, 0, 0}};
                  },
                  ""},
                 {"mappings without set", [](json::Value& t) { t["button_mappings"].erase("set"); },
                  "missing field `set`"},
                 // Keys come in sorted order: haptics before tracked; a wrong value before an absent key.
                 {"text tracked and numeric haptics",
                  [](json::Value& t) {
                    // haptics sorts before tracked, so the wrong haptics type is reported, and its
                    // message names the wrapper record SwitchDefault.
                    t["tracked"] = "yes";
                    t["haptics"] = 5;
                  },
                  "invalid type: integer `5`, expected struct SwitchDefault"},
                 {"text tracked and no haptics",
                  [](json::Value& t) {
                    // Here the bad tracked value is reported and the absent haptics is not: a
                    // wrong value met while reading keys stops the read before missing keys are
                    // looked for.
                    t["tracked"] = "yes";
                    t.erase("haptics");
                  },
                  "invalid type: string \"yes\", expected a boolean"},
                 {"integer frames", [](json::Value& t) { t["steamvr_pipeline_frames"] = 3; }, ""},
                 {"delay 1.5",
                  [](json::Value& t) { t["hand_tracking_interaction"]["content"]["activation_delay"] = 1.5; },
                  "invalid type: floating point `1.5`, expected u32"},
                 {"delay -1",
                  [](json::Value& t) { t["hand_tracking_interaction"]["content"]["activation_delay"] = -1; },
                  "invalid value: integer `-1`, expected u32"},
                 {"the runtime form", [](json::Value& t) { t = runtime_default_tree(); },
                  "missing field `gui_collapsed`"},
             });
}

TEST(Controllers, StoredTextReaderRefusesARepeatedKey) {
  // Starts from the compact text of the stored defaults, which names every key once.
  std::string text = rec::to_compact_text(session_settings_default().headset.controllers.content);
  // Reported at the second key, before a later missing key is looked for.
  std::string repeated = text;
  // Puts tracked right after the opening brace, so the key that follows later in the text repeats
  // it.
  repeated.insert(1, "\"tracked\":true,");
  // Renames button_mapping_config by replacing its 24-character quoted key and colon. The text now
  // lacks a required key after the repeat.
  repeated.replace(repeated.find("\"button_mapping_config\":"), 24, "\"button_mapping_configs\":");
  // Every text reader stops at the second tracked, before it could notice the missing key.
  EXPECT_EQ(every_text_reader_error<ControllersConfigDefault>(repeated), "duplicate field `tracked`");
  // The value-tree reader does not report the repeat; it names the missing field instead.
  EXPECT_EQ(value_error<ControllersConfigDefault>(repeated), "missing field `button_mapping_config`");
}

// Buffered content may name a key or a variant by its position.
TEST(Controllers, StoredKeysByPositionInBufferedContent) {
  // Buffered content is parsed from the defaults' text so that its keys can be replaced by numbers
  // before reading.
  auto content =
      json::parse_content(rec::to_compact_text(session_settings_default().headset.controllers.content));
  ASSERT_TRUE(content.has_value());
  // Returns a copy of the content in which the key button_mapping_config is replaced by an
  // unsigned integer key.
  auto rename = [](json::Content c, std::uint64_t position) {
    for (auto& member : c.map())
      if (member.key.text() == "button_mapping_config")
        member.key = json::Content::of(json::Number::of_unsigned(position));
    return c;
  };
  // Positions count from zero over the 17 stored keys, so 16 names button_mapping_config and the
  // read equals the defaults.
  EXPECT_EQ(rec::from_content<ControllersConfigDefault>(rename(*content, 16)),
            session_settings_default().headset.controllers.content);
  // 17 is past the last field, so the numbered key does not fill button_mapping_config, which is
  // then reported missing.
  EXPECT_EQ(rec::from_content<ControllersConfigDefault>(rename(*content, 17)).error().message,
            "missing field `button_mapping_config`");
  // A variant keyed by index 9. With nine variants the valid indices are 0 to 8, as the expected
  // message states.
  const json::Content ninth =
      json::Content::mapping({{json::Content::of(json::Number::of_unsigned(9)), json::Content::null()}});
  EXPECT_EQ(rec::from_content<ControllersEmulationModeDefaultVariant>(ninth).error().message,
            "invalid value: integer `9`, expected variant index 0 <= i < 9");
}

// The stored forms of the choices, the small records and the switched records.
TEST(Controllers, StoredPartReaders) {
  // A stored Custom record. Its button_set uses the stored vector form of a flag, an element
  // template and the content.
  const std::string custom =
      R"({"serial_number": "", "button_set": {"gui_collapsed": false, "element": "", "content": []}})";
  // A stored mapping type carries the data of every variant side by side. Cases append the variant
  // key, or leave it out, to test the selector.
  const std::string mapping_data =
      R"("HysteresisThreshold": {"value": 0.5, "deviation": 0.05}, "BinaryToScalar": {"off": 0, "on": 1}, "Remap": {"min": 0, "max": 1})";
  // Each row has a case name, the reader helper to run, the input text and the expected error. An
  // empty error marks a case that must read.
  check_reads({
      {"emulation mode", every_text_reader_error<ControllersEmulationModeDefault>,
       R"({"Custom": )" + custom + R"(, "variant": "ViveTracker"})", ""},
      {"variant first, extra key", every_text_reader_error<ControllersEmulationModeDefault>,
       R"({"variant": "ViveTracker", "gui_collapsed": true, "Custom": )" + custom + "}", ""},
      {"no Custom", every_text_reader_error<ControllersEmulationModeDefault>, R"({"variant": "RiftSTouch"})",
       "missing field `Custom`"},
      {"lower case name", every_text_reader_error<ControllersEmulationModeDefault>,
       R"({"Custom": )" + custom + R"(, "variant": "riftstouch"})",
       "unknown variant `riftstouch`, expected " + kNineNames},
      {"array", every_text_reader_error<ControllersEmulationModeDefault>, "[" + custom + R"(, "Pico4"])", ""},
      {"array without variant", every_text_reader_error<ControllersEmulationModeDefault>, "[" + custom + "]",
       "invalid length 1, expected struct ControllersEmulationModeDefault with 2 elements"},
      {"variant {Custom: null}", value_error<ControllersEmulationModeDefaultVariant>, R"({"Custom": null})",
       ""},
      {"variant {Custom: 1}", every_text_reader_error<ControllersEmulationModeDefaultVariant>,
       R"({"Custom": 1})", "invalid type: integer `1`, expected unit"},
      {"variant with two keys", value_error<ControllersEmulationModeDefaultVariant>,
       R"({"Custom": null, "Pico4": null})", "invalid value: map, expected map with a single key"},
      {"variant 3, text", text_error<ControllersEmulationModeDefaultVariant>, "3", "expected value"},
      {"variant 3, buffered", content_error<ControllersEmulationModeDefaultVariant>, "3",
       "invalid type: integer `3`, expected string or map"},
      {"variant 3, value tree", value_error<ControllersEmulationModeDefaultVariant>, "3",
       "invalid type: integer `3`, expected string or map"},
      {"button_set as a plain list", every_text_reader_error<ControllersEmulationModeCustomDefault>,
       R"({"serial_number": "", "button_set": []})",
       "invalid length 0, expected struct VectorDefault with 3 elements"},
      {"button_set twice", every_text_reader_error<ControllersEmulationModeCustomDefault>,
       R"({"button_set": {"gui_collapsed": false, "element": "", "content": []}, "serial_number": "", "button_set": {"gui_collapsed": false, "element": "", "content": []}})",
       "duplicate field `button_set`"},
      {"serial number not text", value_error<ControllersEmulationModeCustomDefault>,
       R"({"serial_number": 5, "button_set": {"gui_collapsed": false, "element": "", "content": []}})",
       "invalid type: integer `5`, expected a string"},
      {"mapping type", every_text_reader_error<ButtonMappingTypeDefault>,
       "{" + mapping_data + R"(, "variant": "Passthrough"})", ""},
      {"mapping type without Remap", every_text_reader_error<ButtonMappingTypeDefault>,
       R"({"HysteresisThreshold": [0.5, 0.05], "BinaryToScalar": [0, 1], "variant": "Passthrough"})",
       "missing field `Remap`"},
      {"mapping type as an array", every_text_reader_error<ButtonMappingTypeDefault>,
       R"([[0.5, 0.05], [0, 1], [0, 1], "Remap"])", ""},
      {"mapping type, three of four", every_text_reader_error<ButtonMappingTypeDefault>,
       R"([[0.5, 0.05], [0, 1], [0, 1]])",
       "invalid length 3, expected struct ButtonMappingTypeDefault with 4 elements"},
      {"mapping variant {Remap: null}", every_text_reader_error<ButtonMappingTypeDefault>,
       "{" + mapping_data + R"(, "variant": {"Remap": null}})", ""},
      {"mapping variant remap", every_text_reader_error<ButtonMappingTypeDefault>,
       "{" + mapping_data + R"(, "variant": "remap"})", "unknown variant `remap`, expected " + kFourNames},
      {"Deviation in place of deviation", every_text_reader_error<HysteresisThresholdDefault>,
       R"({"value": 0.5, "Deviation": 0.05})", "missing field `deviation`"},
      {"empty range", every_text_reader_error<RangeDefault>, "{}", "missing field `min`"},
      {"range without min", every_text_reader_error<RangeDefault>, R"({"max": 1.0})", "missing field `min`"},
      {"min above max", every_text_reader_error<RangeDefault>, R"({"min": 2, "max": 1})", ""},
      {"automatic mapping without gui_collapsed",
       every_text_reader_error<AutomaticButtonMappingConfigDefault>,
       R"({"click_threshold": [0.5, 0.05], "touch_threshold": [0.1, 0.05], "force_threshold": 0.8})",
       "missing field `gui_collapsed`"},
      {"force threshold as a record", every_text_reader_error<AutomaticButtonMappingConfigDefault>,
       R"({"gui_collapsed": true, "click_threshold": [0.5, 0.05], "touch_threshold": [0.1, 0.05], "force_threshold": {"value": 0.8, "deviation": 0}})",
       "invalid type: map, expected f32"},
      {"runtime automatic mapping", value_error<AutomaticButtonMappingConfig>,
       R"({"click_threshold": [0.5, 0.05], "touch_threshold": [0.1, 0.05], "force_threshold": 0.8})", ""},
      {"hand skeleton as an array", every_text_reader_error<HandSkeletonConfigDefault>, "[true, false]", ""},
      {"hand skeleton of one", every_text_reader_error<HandSkeletonConfigDefault>, "[true]",
       "invalid length 1, expected struct HandSkeletonConfigDefault with 2 elements"},
      {"hand skeleton a number", every_text_reader_error<HandSkeletonConfigDefault>, "5",
       "invalid type: integer `5`, expected struct HandSkeletonConfigDefault"},
      {"predict twice", every_text_reader_error<HandSkeletonConfigDefault>,
       R"({"predict": false, "steamvr_input_2_0": true, "predict": false})", "duplicate field `predict`"},
      {"gestures without only_touch and repeat_delay",
       every_text_reader_error<HandTrackingInteractionConfigDefault>,
       R"({"pinch_touch_distance": 2, "pinch_trigger_distance": 0.25, "curl_touch_distance": 2, "curl_trigger_distance": 2.5, "joystick_deadzone": 40, "joystick_offset_horizontal": 0, "joystick_offset_vertical": 0, "joystick_range": 1, "activation_delay": 50, "deactivation_delay": 100})",
       "missing field `only_touch`"},
      {"gestures as an array", every_text_reader_error<HandTrackingInteractionConfigDefault>,
       "[false, 0, 0.25, 2, 2.5, 40, 0, 0, 1, 50, 100, 100]", ""},
      {"gestures, eleven of twelve", every_text_reader_error<HandTrackingInteractionConfigDefault>,
       "[false, 0, 0.25, 2, 2.5, 40, 0, 0, 1, 50, 100]",
       "invalid length 11, expected struct HandTrackingInteractionConfigDefault with 12 elements"},
      {"delay 100.0", every_text_reader_error<HandTrackingInteractionConfigDefault>,
       "[false, 0, 0.25, 2, 2.5, 40, 0, 0, 1, 100.0, 100, 100]",
       "invalid type: floating point `100.0`, expected u32"},
      {"haptics as an array", every_text_reader_error<HapticsConfigDefault>, "[true, 1, 1, 0.01]", ""},
      {"haptics, three of four", every_text_reader_error<HapticsConfigDefault>, "[1, 1, 0.01]",
       "invalid type: integer `1`, expected a boolean"},
      {"haptics without gui_collapsed", every_text_reader_error<HapticsConfigDefault>,
       R"({"intensity_multiplier": 1, "amplitude_curve": 1, "min_duration_s": 0.01})",
       "missing field `gui_collapsed`"},
      {"runtime haptics without gui_collapsed", value_error<HapticsConfig>,
       R"({"intensity_multiplier": 1, "amplitude_curve": 1, "min_duration_s": 0.01})", ""},
  });
  // In the gesture array form the second element is pinch_touch_distance. Here it is 2, read back
  // as 2.0f, which confirms the element order used by the array cases above.
  EXPECT_EQ(
      value_of<HandTrackingInteractionConfigDefault>("[false, 2, 0.25, 2, 2.5, 40, 0, 0, 1, 50, 100, 100]")
          .pinch_touch_distance,
      2.0f);
  // With only text_error, [true, 1, 1] fails on its length. The every-reader case [1, 1, 0.01]
  // above fails earlier, on the type of the leading boolean.
  EXPECT_EQ(text_error<HapticsConfigDefault>("[true, 1, 1]"),
            "invalid length 3, expected struct HapticsConfigDefault with 4 elements");
}

TEST(Controllers, Writers) {
  // Each find below looks for an exact substring of the compact text, so key order, float
  // formatting and spacing are all part of what is checked.
  ControllersConfigDefault d = session_settings_default().headset.controllers.content;
  // Disabled switches, unselected variants and an unset optional keep their content.
  d.hand_skeleton.enabled = false;
  d.emulation_mode.variant = ControllersEmulationModeDefaultVariant::RiftSTouch;
  const std::string text = rec::to_compact_text(d);
  EXPECT_NE(
      text.find(R"("hand_skeleton":{"enabled":false,"content":{"steamvr_input_2_0":true,"predict":false}})"),
      std::string::npos);
  // The stored emulation mode writes Custom's record first and the selected variant name last.
  EXPECT_NE(text.find(R"("emulation_mode":{"Custom":{"serial_number":"Orvo Controller","button_set":)"
                      R"({"gui_collapsed":false,"element":"/user/hand/left/input/a/click","content":[]}},)"
                      R"("variant":"RiftSTouch"})"),
            std::string::npos);
  // The stored mapping type writes each variant's data in declaration order, then the variant.
  // Whole-number floats print with a fraction, so 0 appears as 0.0.
  EXPECT_NE(
      text.find(
          R"("mapping_type":{"HysteresisThreshold":{"value":0.5,"deviation":0.05},)"
          R"("BinaryToScalar":{"off":0.0,"on":1.0},"Remap":{"min":0.0,"max":1.0},"variant":"Passthrough"})"),
      std::string::npos);
  // An unset stored optional still writes its content, after "set":false, so a later toggle
  // restores the edited template.
  EXPECT_NE(text.find(R"("button_mappings":{"set":false,"content":{"gui_collapsed":false,"key":)"),
            std::string::npos);
  // Compact text writes force_threshold as a bare number, while the click and touch thresholds
  // stay records.
  EXPECT_NE(text.find(R"("click_threshold":{"value":0.5,"deviation":0.05},"touch_threshold":{"value":0.1,)"
                      R"("deviation":0.05},"force_threshold":0.8})"),
            std::string::npos);
  // The gesture delays are integers and print with no fraction.
  EXPECT_NE(text.find(R"("activation_delay":50,"deactivation_delay":100,"repeat_delay":100)"),
            std::string::npos);
  // Compact text prints the 32-bit 0.01 in its short form. The value tree below does not.
  EXPECT_NE(text.find(R"("min_duration_s":0.01)"), std::string::npos);
  // Indented text uses two spaces per level and a space after each colon.
  EXPECT_EQ(rec::to_indented_text(HysteresisThresholdDefault{0.5f, 0.05f}),
            "{\n  \"value\": 0.5,\n  \"deviation\": 0.05\n}");

  // The value tree widens 32-bit floats exactly and keeps its keys sorted.
  const json::Value tree = rec::to_value(d);
  // In the value tree, the f32 0.01 becomes the double of equal value, and printing that double
  // needs all 0.009999999776482582 digits.
  EXPECT_EQ(
      json::print(tree.at("haptics").at("content").at("min_duration_s"), json::TextWriter::Layout::Compact),
      "0.009999999776482582");
  // The tree iterates its keys in sorted order. The first four are therefore alphabetical, unlike
  // the declaration order in the text.
  std::vector<std::string> first_keys;
  for (auto it = tree.begin(); first_keys.size() < 4; ++it) first_keys.push_back(it.key());
  EXPECT_EQ(first_keys, (std::vector<std::string>{"angular_velocity_cutoff", "button_mapping_config",
                                                  "button_mappings", "emulation_mode"}));
  std::vector<std::string> mapping_keys;
  // The path goes through the optional's content, the dictionary wrapper's value and its element
  // template to reach one target's mapping type.
  for (const auto& [key, value] :
       tree.at("button_mappings").at("content").at("value").at("element").at("mapping_type").items())
    mapping_keys.push_back(key);
  // Sorting puts BinaryToScalar before HysteresisThreshold, the reverse of the text writer's
  // order, with variant last only because it sorts last.
  EXPECT_EQ(mapping_keys,
            (std::vector<std::string>{"BinaryToScalar", "HysteresisThreshold", "Remap", "variant"}));

  // A float that is not a number is written as null and is refused on reading.
  d.hand_tracking_interaction.content.joystick_deadzone = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(rec::to_compact_text(d).find(R"("joystick_deadzone":null)"), std::string::npos);
  // The stored value-tree reader then refuses that null as an f32, so a NaN field makes the
  // written text unreadable.
  EXPECT_EQ(value_error<ControllersConfigDefault>(rec::to_compact_text(d)),
            "invalid type: null, expected f32");

  // Runtime forms.
  EXPECT_EQ(rec::to_compact_text(ControllersEmulationMode{ControllersEmulationMode::Custom{}}),
            R"({"Custom":{"serial_number":"","button_set":[]}})");
  // A variant without data is written as its bare name. Custom, above, is written as a single-key
  // map, even with an empty record.
  EXPECT_EQ(rec::to_compact_text(ControllersEmulationMode{ControllersEmulationMode::ValveIndex{}}),
            R"("ValveIndex")");
  // The runtime skeleton is a plain record, with no switch wrapper and no collapse flag.
  EXPECT_EQ(rec::to_compact_text(HandSkeletonConfig{true, true}),
            R"({"steamvr_input_2_0":true,"predict":true})");
  // Runtime writers also write a NaN float as null.
  EXPECT_EQ(rec::to_compact_text(HapticsConfig{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.01f}),
            R"({"intensity_multiplier":1.0,"amplitude_curve":null,"min_duration_s":0.01})");
  // A variant carrying a range is written as a single-key map holding that range as a record.
  // Empty binary_conditions is written as [].
  EXPECT_EQ(
      rec::to_compact_text(ButtonBindingTarget{"/x", {ButtonMappingType::BinaryToScalar{{0.0f, 1.0f}}}, {}}),
      R"({"destination":"/x","mapping_type":{"BinaryToScalar":{"off":0.0,"on":1.0}},"binary_conditions":[]})");
  // A default-built ButtonMappingType selects Passthrough and writes it as a bare name.
  EXPECT_EQ(rec::to_compact_text(ButtonMappingType{}), R"("Passthrough")");
}

TEST(Controllers, StoredFormBecomesTheRuntimeForm) {
  ControllersConfigDefault d = session_settings_default().headset.controllers.content;
  // From the plain defaults: unset mappings become an absent optional, the stored variant selects
  // Quest2Touch, the gestures come out absent, and haptics is present with its content.
  ControllersConfig runtime = runtime_of<ControllersConfig>(d);
  EXPECT_FALSE(runtime.button_mappings.has_value());
  EXPECT_TRUE(std::holds_alternative<ControllersEmulationMode::Quest2Touch>(runtime.emulation_mode.value));
  EXPECT_FALSE(runtime.hand_tracking_interaction.has_value());
  ASSERT_TRUE(runtime.haptics.has_value());
  EXPECT_EQ(runtime.haptics->min_duration_s, 0.01f);

  // Set with no entry is an empty list, not absent; an entry keeps its targets' chosen mappings.
  d.button_mappings.set = true;
  // set with no entries gives a present, empty dictionary, not an absent one.
  EXPECT_EQ(runtime_of<ControllersConfig>(d).button_mappings,
            std::optional(Dictionary<std::vector<ButtonBindingTarget>>{}));
  // Starts the target from the element template that the stored mapping list keeps.
  ButtonBindingTargetDefault remap = d.button_mappings.content.value.element;
  remap.mapping_type.variant = ButtonMappingTypeDefaultVariant::Remap;
  // Both the variant and the Remap data are set. The runtime target keeps only the selected
  // variant with its range.
  remap.mapping_type.Remap = {.min = 0.25f, .max = 0.75f};
  remap.binary_conditions.content = {"/user/hand/left/input/trigger/touch"};
  // One entry keyed by input path, holding a collapse flag and one target. Only the path and the
  // targets reach the runtime pair.
  d.button_mappings.content.content = {
      {"/user/hand/left/input/x/click", {.gui_collapsed = true, .content = {remap}}}};
  // Selecting Custom makes the runtime variant carry the stored Custom record: the default serial
  // number and the button list set next.
  d.emulation_mode.variant = ControllersEmulationModeDefaultVariant::Custom;
  d.emulation_mode.Custom.button_set.content = {"/user/hand/left/input/a/click"};
  runtime = runtime_of<ControllersConfig>(d);
  ASSERT_TRUE(runtime.button_mappings.has_value());
  ASSERT_EQ(runtime.button_mappings->size(), 1u);
  // Takes the one entry; the asserts above guarantee it exists.
  const auto& [path, targets] = runtime.button_mappings->front();
  EXPECT_EQ(path, "/user/hand/left/input/x/click");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].mapping_type, (ButtonMappingType{ButtonMappingType::Remap{{0.25f, 0.75f}}}));
  EXPECT_EQ(targets[0].binary_conditions, remap.binary_conditions.content);
  const auto* custom = std::get_if<ControllersEmulationMode::Custom>(&runtime.emulation_mode.value);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->value.serial_number, "Orvo Controller");
  EXPECT_EQ(custom->value.button_set, d.emulation_mode.Custom.button_set.content);
}

// Looks up a named entry in a section node and returns its Number kind. std::get throws if the
// node or the entry has another kind. A missing name records a test failure and returns a static
// default Number, so the test goes on without a dangling reference.
const rec::SchemaNode::Number& number_entry(const rec::SchemaNode& section, std::string_view name) {
  for (const auto& e : std::get<rec::SchemaNode::Section>(section.kind).entries)
    if (e.name == name) return std::get<rec::SchemaNode::Number>(e.node()->kind);
  ADD_FAILURE() << "no entry " << name;
  static const rec::SchemaNode::Number none;
  return none;
}

// The same lookup, returning the whole node. On a miss it records a failure and returns the
// section itself, so chained lookups still have a node to work on.
const rec::SchemaNode& entry_node(const rec::SchemaNode& section, std::string_view name) {
  for (const auto& e : std::get<rec::SchemaNode::Section>(section.kind).entries)
    if (e.name == name) return *e.node();
  ADD_FAILURE() << "no entry " << name;
  return section;
}

// What the schema golden file shows is reviewed there; these are the rules behind it.
TEST(Controllers, SchemaFollowsTheStoredValuesOnly) {
  ControllersConfigDefault d = session_settings_default().headset.controllers.content;
  // Only collapse flags change, at the top and inside a switch, a record and a wrapper. An equal
  // schema shows those flags are not part of it.
  ControllersConfigDefault folded = d;
  folded.gui_collapsed = !d.gui_collapsed;
  folded.haptics.content.gui_collapsed = !d.haptics.content.gui_collapsed;
  folded.button_mapping_config.gui_collapsed = !d.button_mapping_config.gui_collapsed;
  folded.left_controller_position_offset.gui_collapsed = !d.left_controller_position_offset.gui_collapsed;
  EXPECT_EQ(rec::schema(folded), rec::schema(d));

  // Defaults outside a slider's range are carried as they are; integers convert exactly.
  d.steamvr_pipeline_frames = 20.0f;
  d.hand_tracking_interaction.content.joystick_deadzone = 150.0f;
  // u32 max is exactly representable as a double, so the schema default compares equal to
  // 4294967295.0.
  d.hand_tracking_interaction.content.activation_delay = 4294967295u;
  // 0.1f widened to a double is 0.10000000149011612, the default value checked below.
  d.hand_tracking_interaction.content.pinch_touch_distance = 0.1f;
  d.hand_skeleton.enabled = false;
  const rec::SchemaNode node = rec::schema(d);
  // The out-of-range frames default comes back as 20.0, unclamped.
  EXPECT_EQ(number_entry(node, "steamvr_pipeline_frames").default_value, 20.0);
  // The gesture entry is a switch node, so its fields are found through the switch's content.
  const auto& gestures =
      std::get<rec::SchemaNode::Switch>(entry_node(node, "hand_tracking_interaction").kind);
  EXPECT_EQ(number_entry(*gestures.content, "joystick_deadzone").default_value, 150.0);
  EXPECT_EQ(number_entry(*gestures.content, "activation_delay").default_value, 4294967295.0);
  EXPECT_EQ(number_entry(*gestures.content, "pinch_touch_distance").default_value, 0.10000000149011612);
  // Steps and bounds of float sliders are 32-bit constants widened.
  EXPECT_EQ(std::get<rec::Slider>(number_entry(*gestures.content, "pinch_touch_distance").gui).step,
            0.009999999776482582);
  // The trigger slider step is 0.025f widened to a double.
  EXPECT_EQ(std::get<rec::Slider>(number_entry(*gestures.content, "pinch_trigger_distance").gui).step,
            0.02500000037252903);
  // A switch that is off still describes its content.
  const auto& skeleton = std::get<rec::SchemaNode::Switch>(entry_node(node, "hand_skeleton").kind);
  // This flag follows the hand_skeleton.enabled = false set above, while the content below still
  // lists both skeleton fields.
  EXPECT_FALSE(skeleton.default_enabled);
  EXPECT_EQ(std::get<rec::SchemaNode::Section>(skeleton.content->kind).entries.size(), 2u);
  // The force threshold is typed in; the thresholds of the automatic mapping have sliders.
  const rec::SchemaNode& automatic = entry_node(node, "button_mapping_config");
  // force_threshold is shown as a number field rather than a slider.
  EXPECT_TRUE(std::holds_alternative<rec::NumberField>(number_entry(automatic, "force_threshold").gui));
  // The automatic mapping section keeps a collapsible section, even though its flag is not part of
  // the schema value.
  EXPECT_TRUE(std::get<rec::SchemaNode::Section>(automatic.kind).collapsible);
  const auto& click = number_entry(entry_node(automatic, "click_threshold"), "value");
  // The click threshold slider runs from 0 to 1 with step 0.01f widened.
  EXPECT_EQ(std::get<rec::Slider>(click.gui), (rec::Slider{0.0, 1.0, 0.009999999776482582, false}));
  // The offsets: one node per element, slider and unit on each, help and flag on the entry.
  const auto& offset =
      std::get<rec::SchemaNode::Array>(entry_node(node, "left_hand_tracking_position_offset").kind);
  // One schema node for each of the three offset elements.
  ASSERT_EQ(offset.elements.size(), 3u);
  const auto& z = std::get<rec::SchemaNode::Number>(offset.elements[2].kind);
  // The expected z default is -0.13f widened, so it differs from the double -0.13.
  EXPECT_EQ(z.default_value, static_cast<double>(-0.13f));
  EXPECT_EQ(z.suffix, std::optional<std::string>("m"));
  // Each offset element has a slider from -0.5 to 0.5 with step 0.001f widened.
  EXPECT_EQ(std::get<rec::Slider>(z.gui), (rec::Slider{-0.5, 0.5, 0.0010000000474974513, false}));
}

}  // namespace
}  // namespace headset_test
