// The device property keys and the extra property record. The key table is compared with
// golden/openvr_prop_keys.txt, written by hand from the key table (index, property number, name),
// and every key goes through every form.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "headset_support.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"

namespace headset_test {
namespace {

using namespace orvo_session::settings;
using json::Content;
using json::Number;

// One line of the golden key table. index is the position in the declared list and drives the
// stored and binary forms. number is the property number behind the runtime enum. name is the
// variant name shared by both forms.
struct KeyRow {
  std::size_t index = 0;
  std::uint32_t number = 0;
  std::string name;
};

// Parses the golden file on every call and returns the rows in file order.
std::vector<KeyRow> key_table() {
  std::vector<KeyRow> rows;
  std::istringstream lines(read_golden("openvr_prop_keys.txt"));
  // Blank lines and lines starting with '#' are skipped.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    KeyRow row;
    // The three fields are whitespace-separated, so a name cannot contain blanks.
    std::istringstream(line) >> row.index >> row.number >> row.name;
    rows.push_back(row);
  }
  return rows;
}

// The unknown-variant message of a key name: every name, in table order.
std::string unknown_key(const std::string& name) {
  // Builds the full unknown-variant message. The list holds all names in table order, each in
  // backquotes, separated by ", ". For example: "unknown variant `X`, expected one of `A`, `B`,
  // …".
  std::string message = "unknown variant `" + name + "`, expected one of ";
  // Marks the first name so that no separator is placed before it.
  bool first = true;
  for (const KeyRow& row : key_table()) {
    message += (first ? "`" : ", `") + row.name + "`";
    first = false;
  }
  return message;
}

// Gets the Choice alternative of a schema node. std::get throws bad_variant_access if the node is
// another kind, which fails the test.
const rec::SchemaNode::Choice& choice_of(const rec::SchemaNode& node) {
  return std::get<rec::SchemaNode::Choice>(node.kind);
}

// Compares both declared enums with the golden table, row by row, through the reflection info.
TEST(OpenvrPropKeys, TheDeclaredListIsTheKeyTable) {
  const std::vector<KeyRow> rows = key_table();
  // The table has 184 keys. The schema test below expects the same count of variants.
  ASSERT_EQ(rows.size(), 184u);
  // Runtime variants carry property numbers, while stored variants are numbered by position.
  const auto& keys = rec::type_info<OpenvrPropKey>().variants;
  const auto& names = rec::type_info<OpenvrPropKeyDefaultVariant>().variants;
  ASSERT_EQ(keys.size(), rows.size());
  ASSERT_EQ(names.size(), rows.size());
  for (const KeyRow& row : rows) {
    // Looks up by the row's index, so both lists must keep table order.
    EXPECT_EQ(keys[row.index].name, row.name) << row.index;
    EXPECT_EQ(keys[row.index].number, row.number) << row.name;
    EXPECT_EQ(names[row.index].name, row.name) << row.index;
    // The stored enum's number equals the row's position.
    EXPECT_EQ(names[row.index].number, static_cast<std::int64_t>(row.index)) << row.name;
  }
  // A runtime key starts at the first key of the table, not at 0.
  EXPECT_EQ(OpenvrProperty{}.key, OpenvrPropKey::TrackingSystemNameString);
  // The default key's underlying number is 1000, the property number of the first row.
  EXPECT_EQ(static_cast<std::uint32_t>(OpenvrProperty{}.key), 1000u);
}

// Name, number and index of each key, in the runtime form (the property number), the stored form
// (the index) and the packet form (the position), through every writer and reader, and from the
// stored form to the runtime form by the schema.
TEST(OpenvrPropKeys, EveryKeyInEveryForm) {
  // Runs every key through every writer and reader.
  for (const KeyRow& row : key_table()) {
    // Adds the key name to each failure in this iteration.
    SCOPED_TRACE(row.name);
    // The runtime enum's underlying values are property numbers, so a cast gives the key.
    const auto key = static_cast<OpenvrPropKey>(row.number);
    const std::string quoted = "\"" + row.name + "\"";

    // The runtime key is written as a bare quoted name.
    EXPECT_EQ(rec::to_compact_text(key), quoted);
    // Read back from a bare name.
    EXPECT_EQ(rec::from_value<OpenvrPropKey>(json::Value(row.name)), key);
    // Read back from a one-member map with null data.
    EXPECT_EQ(rec::from_value<OpenvrPropKey>(json::Value{{row.name, nullptr}}), key);

    const rec::Bytes bytes = rec::to_binary(key);
    // The binary form is the table position in four bytes, low byte first. Every position is below
    // 184, so the upper three bytes are zero. For example, position 5 gives {5,0,0,0}.
    EXPECT_EQ(bytes, (rec::Bytes{static_cast<std::uint8_t>(row.index), 0, 0, 0}));
    // Binary reading maps the position back to the runtime key.
    EXPECT_EQ(rec::from_binary<OpenvrPropKey>(bytes), key);

    // The stored variant comes from the row's position, not from its property number.
    const OpenvrPropKeyDefault stored{static_cast<OpenvrPropKeyDefaultVariant>(row.index)};
    // The stored record is a map with a single "variant" member.
    EXPECT_EQ(rec::to_compact_text(stored), "{\"variant\":" + quoted + "}");
    // Indented text puts each member on its own line with two-space indentation.
    EXPECT_EQ(rec::to_indented_text(stored), "{\n  \"variant\": " + quoted + "\n}");
    // The variant enum alone is written as a bare name.
    EXPECT_EQ(rec::to_compact_text(stored.variant), quoted);
    // Write-and-read cycle, labelled with the key name.
    rec::testing::expect_round_trip(stored, row.name);
    // The one-element array form reads to the same record.
    EXPECT_EQ(value_of<OpenvrPropKeyDefault>("[" + quoted + "]"), stored);
    // Buffered content may name a variant by its position.
    const Content position = Content::of(Number::of_unsigned(row.index));
    // Reads the variant chosen by that position.
    EXPECT_EQ(rec::from_content<OpenvrPropKeyDefaultVariant>(Content::mapping({{position, Content::null()}})),
              stored.variant);

    // The stored record becomes the runtime record by the key's name.
    const OpenvrPropertyDefault property{.key = stored, .value = "v"};
    // Converts the stored record to the runtime record by the key's name.
    const OpenvrProperty runtime = runtime_of<OpenvrProperty>(property);
    EXPECT_EQ(runtime.key, key);
    // The runtime key is written as a bare name beside the unchanged value.
    EXPECT_EQ(rec::to_compact_text(runtime), "{\"key\":" + quoted + ",\"value\":\"v\"}");
    // The schema of a stored key takes its current variant as the default.
    EXPECT_EQ(choice_of(rec::schema(stored)).default_variant, row.name);
  }
}

// Reader cases for a key name on its own, in both its stored enum and its runtime enum.
TEST(OpenvrPropKeys, KeyNameReaders) {
  // Lookup is case-sensitive, so the message still lists all 184 names.
  const std::string all_names_for_lower = unknown_key("modelNumberString");
  // Names must match exactly, so a trailing blank or a prefix fails. A one-member map reads only
  // when its data is null. With two members, the text reader fails with "expected value", while
  // buffered content reports a map with a single key expected. A runtime key is never read from
  // its property number, and a stored key is never read from a bare position number.
  check_reads({
      {"lower-case first letter", every_text_reader_error<OpenvrPropKeyDefaultVariant>,
       R"("modelNumberString")", all_names_for_lower},
      {"lower-case first letter", value_error<OpenvrPropKeyDefaultVariant>, R"("modelNumberString")",
       all_names_for_lower},
      {"runtime, lower-case", value_error<OpenvrPropKey>, R"("modelNumberString")", all_names_for_lower},
      {"trailing blank", every_text_reader_error<OpenvrPropKeyDefaultVariant>, R"("ModelNumberString ")",
       unknown_key("ModelNumberString ")},
      {"a prefix", every_text_reader_error<OpenvrPropKeyDefaultVariant>, R"("ModelNumber")",
       unknown_key("ModelNumber")},
      {"one member with null", every_text_reader_error<OpenvrPropKeyDefaultVariant>,
       R"({"ModelNumberString": null})", ""},
      {"one member with 0", every_text_reader_error<OpenvrPropKeyDefaultVariant>,
       R"({"ModelNumberString": 0})", "invalid type: integer `0`, expected unit"},
      {"runtime, one member with 0", value_error<OpenvrPropKey>, R"({"TrackingSystemNameString": 0})",
       "invalid type: integer `0`, expected unit"},
      // An empty map is no data only in buffered content.
      {"one member with {}, text", text_error<OpenvrPropKeyDefaultVariant>, R"({"ModelNumberString": {}})",
       "invalid type: map, expected unit"},
      {"one member with {}, buffered", content_error<OpenvrPropKeyDefaultVariant>,
       R"({"ModelNumberString": {}})", ""},
      {"one member with {}, value tree", value_error<OpenvrPropKeyDefaultVariant>,
       R"({"ModelNumberString": {}})", "invalid type: map, expected unit"},
      {"two members, text", text_error<OpenvrPropKeyDefaultVariant>,
       R"({"NonceInt32": null, "HasCameraBool": null})", "expected value"},
      {"two members, buffered", content_error<OpenvrPropKeyDefaultVariant>,
       R"({"NonceInt32": null, "HasCameraBool": null})",
       "invalid value: map, expected map with a single key"},
      {"runtime, no member", value_error<OpenvrPropKey>, "{}",
       "invalid value: map, expected map with a single key"},
      // The name is looked up before its data.
      {"unknown name with data", every_text_reader_error<OpenvrPropKeyDefaultVariant>, R"({"Nonce": 5})",
       unknown_key("Nonce")},
      {"runtime, unknown name with data", value_error<OpenvrPropKey>, R"({"Nonce": 5})",
       unknown_key("Nonce")},
      {"runtime, the property number", value_error<OpenvrPropKey>, "1000",
       "invalid type: integer `1000`, expected string or map"},
      {"stored, a number", value_error<OpenvrPropKeyDefaultVariant>, "1",
       "invalid type: integer `1`, expected string or map"},
  });
}

// Reader cases for the stored key record, then positional names in buffered content.
TEST(OpenvrPropKeys, KeyRecordReaders) {
  // The record reads from a map or from a one-element array. Unknown members such as "Variant" are
  // skipped whatever their value. A null or numeric variant fails with "expected value" in text,
  // while the value tree reports the expected kinds.
  check_reads({
      {"object", every_text_reader_error<OpenvrPropKeyDefault>, R"({"variant": "ModelNumberString"})", ""},
      {"array", every_text_reader_error<OpenvrPropKeyDefault>, R"(["ModelNumberString"])", ""},
      {"another member is skipped", every_text_reader_error<OpenvrPropKeyDefault>,
       R"({"variant": "NonceInt32", "Variant": [1, 2]})", ""},
      {"empty object", every_text_reader_error<OpenvrPropKeyDefault>, "{}", "missing field `variant`"},
      {"empty object", value_error<OpenvrPropKeyDefault>, "{}", "missing field `variant`"},
      {"variant twice", every_text_reader_error<OpenvrPropKeyDefault>,
       R"({"variant": "NonceInt32", "variant": "HasCameraBool"})", "duplicate field `variant`"},
      {"empty array", every_text_reader_error<OpenvrPropKeyDefault>, "[]",
       "invalid length 0, expected struct OpenvrPropKeyDefault with 1 element"},
      {"empty array", value_error<OpenvrPropKeyDefault>, "[]",
       "invalid length 0, expected struct OpenvrPropKeyDefault with 1 element"},
      {"two elements", value_error<OpenvrPropKeyDefault>, R"(["ModelNumberString", "SerialNumberString"])",
       "invalid length 2, expected fewer elements in array"},
      {"bare name", every_text_reader_error<OpenvrPropKeyDefault>, R"("ModelNumberString")",
       "invalid type: string \"ModelNumberString\", expected struct OpenvrPropKeyDefault"},
      {"variant 5, text", text_error<OpenvrPropKeyDefault>, R"({"variant": 5})", "expected value"},
      {"variant null, text", text_error<OpenvrPropKeyDefault>, R"({"variant": null})", "expected value"},
      {"variant 5, value tree", value_error<OpenvrPropKeyDefault>, R"({"variant": 5})",
       "invalid type: integer `5`, expected string or map"},
  });

  // Buffered content may name the record's key and the key name by position (the name as the one
  // member of a map); a bare number is no name.
  auto one = [](Content key, Content value) {
    // Builds a buffered map with a single entry.
    return Content::mapping({{std::move(key), std::move(value)}});
  };
  // Builds an unsigned number as buffered content, used as a position.
  auto index = [](std::uint64_t i) { return Content::of(Number::of_unsigned(i)); };
  // Position 0 names the record's only member, variant. The inner map names variant 183, the last
  // of the 184.
  auto last = rec::from_content<OpenvrPropKeyDefault>(one(index(0), one(index(183), Content::null())));
  ASSERT_TRUE(last) << last.error().text();
  // Position 183 resolves to the last declared key.
  EXPECT_EQ(last->variant, OpenvrPropKeyDefaultVariant::ControllerHandSelectionPriorityInt32);
  // 184 is one past the end. The error states the valid range 0 <= i < 184.
  auto past = rec::from_content<OpenvrPropKeyDefault>(one(index(0), one(index(184), Content::null())));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "invalid value: integer `184`, expected variant index 0 <= i < 184");
  // A bare position as the value is not a variant name. Only a map key position names one.
  auto bare = rec::from_content<OpenvrPropKeyDefault>(one(index(0), index(3)));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "invalid type: integer `3`, expected string or map");
  // Position 1 lies beyond the record's single member, so it is skipped and variant stays missing.
  auto skipped = rec::from_content<OpenvrPropKeyDefault>(one(index(1), Content::of("NonceInt32")));
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "missing field `variant`");
}

// Reader cases for the runtime property record from a value tree.
TEST(OpenvrProperty, RuntimeRecordFromAValueTree) {
  // Extra members are skipped. The key reads from a name or from a one-member map. The array form
  // needs exactly two elements. The value must be a string. The stored key shape fails because its
  // one-member map is read as naming the variant "variant".
  check_reads({
      {"object", value_error<OpenvrProperty>, R"({"key": "ModelNumberString", "value": "1"})", ""},
      {"third member", value_error<OpenvrProperty>, R"({"key": "ModelNumberString", "value": "1", "x": [1]})",
       ""},
      {"key as one-member object", value_error<OpenvrProperty>,
       R"({"key": {"TrackingSystemNameString": null}, "value": ""})", ""},
      {"array", value_error<OpenvrProperty>, R"(["ModelNumberString", "T"])", ""},
      {"one element", value_error<OpenvrProperty>, R"(["ModelNumberString"])",
       "invalid length 1, expected struct OpenvrProperty with 2 elements"},
      {"three elements", value_error<OpenvrProperty>, R"(["ModelNumberString", "T", "U"])",
       "invalid length 3, expected fewer elements in array"},
      {"only value", value_error<OpenvrProperty>, R"({"value": "1"})", "missing field `key`"},
      {"empty object", value_error<OpenvrProperty>, "{}", "missing field `key`"},
      {"only key", value_error<OpenvrProperty>, R"({"key": "ModelNumberString"})", "missing field `value`"},
      {"value a number", value_error<OpenvrProperty>, R"({"key": "ModelNumberString", "value": 5})",
       "invalid type: integer `5`, expected a string"},
      {"key in the stored shape", value_error<OpenvrProperty>,
       R"({"key": {"variant": "ModelNumberString"}, "value": ""})", unknown_key("variant")},
      {"a string", value_error<OpenvrProperty>, R"("ModelNumberString")",
       "invalid type: string \"ModelNumberString\", expected struct OpenvrProperty"},
  });
  // The value is never examined: a text that is no boolean stays as it is.
  const auto p = value_of<OpenvrProperty>(R"({"key": "DeviceIsWirelessBool", "value": "maybe"})");
  EXPECT_EQ(p.key, OpenvrPropKey::DeviceIsWirelessBool);
  EXPECT_EQ(p.value, "maybe");
}

TEST(OpenvrProperty, StoredRecordReaders) {
  // The record that every accepted text below must produce.
  const OpenvrPropertyDefault model{.key = {OpenvrPropKeyDefaultVariant::ModelNumberString}, .value = "1"};
  // Five accepted spellings: a map in either member order, an array holding a map key, an array
  // holding an array key, and a map with extra members to skip.
  for (const char* text :
       {R"({"key": {"variant": "ModelNumberString"}, "value": "1"})",
        R"({"value": "1", "key": {"variant": "ModelNumberString"}})",
        R"([{"variant": "ModelNumberString"}, "1"])", R"([["ModelNumberString"], "1"])",
        R"({"key": {"variant": "ModelNumberString"}, "value": "1", "gui_collapsed": true, "x": [{}]})"}) {
    // Each text goes through all four readers.
    for (rec::Reader reader :
         {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value}) {
      // A fresh stream for each reader, because reading consumes the input.
      std::istringstream in(text);
      auto read = rec::read_document<OpenvrPropertyDefault>(reader, in);
      // Stops the test at the first reader that fails, printing the text and the error.
      ASSERT_TRUE(read) << text << ": " << read.error().text();
      EXPECT_EQ(*read, model) << text;
    }
  }
  // A missing key is reported before a missing value. Member names are case-sensitive. With three
  // array elements, the text reader reports trailing characters, while the value tree reports a
  // length error. A runtime-shaped key string is rejected, and a null value is not taken as an
  // empty string.
  check_reads({
      {"empty value", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}, "value": ""})", ""},
      {"empty object", every_text_reader_error<OpenvrPropertyDefault>, "{}", "missing field `key`"},
      {"only value", every_text_reader_error<OpenvrPropertyDefault>, R"({"value": "1"})",
       "missing field `key`"},
      {"only key", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}})", "missing field `value`"},
      {"key twice", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}, "key": {"variant": "SerialNumberString"}, "value": "1"})",
       "duplicate field `key`"},
      {"value twice", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"value": "1", "key": {"variant": "ModelNumberString"}, "value": "1"})", "duplicate field `value`"},
      {"Key and VALUE are other members", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"Key": {"variant": "ModelNumberString"}, "VALUE": "1"})", "missing field `key`"},
      {"empty array", every_text_reader_error<OpenvrPropertyDefault>, "[]",
       "invalid length 0, expected struct OpenvrPropertyDefault with 2 elements"},
      {"one element", every_text_reader_error<OpenvrPropertyDefault>, R"([{"variant": "ModelNumberString"}])",
       "invalid length 1, expected struct OpenvrPropertyDefault with 2 elements"},
      {"three elements, text", text_error<OpenvrPropertyDefault>,
       R"([{"variant": "ModelNumberString"}, "1", 3])", "trailing characters"},
      {"three elements, value tree", value_error<OpenvrPropertyDefault>,
       R"([{"variant": "ModelNumberString"}, "1", 3])", "invalid length 3, expected fewer elements in array"},
      {"a number", every_text_reader_error<OpenvrPropertyDefault>, "5",
       "invalid type: integer `5`, expected struct OpenvrPropertyDefault"},
      {"null", value_error<OpenvrPropertyDefault>, "null",
       "invalid type: null, expected struct OpenvrPropertyDefault"},
      {"key in the runtime shape", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": "ModelNumberString", "value": "1"})",
       "invalid type: string \"ModelNumberString\", expected struct OpenvrPropKeyDefault"},
      {"key empty object", value_error<OpenvrPropertyDefault>, R"({"key": {}, "value": "1"})",
       "missing field `variant`"},
      {"value 5", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}, "value": 5})",
       "invalid type: integer `5`, expected a string"},
      {"value null", every_text_reader_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}, "value": null})",
       "invalid type: null, expected a string"},
      {"value true", value_error<OpenvrPropertyDefault>,
       R"({"key": {"variant": "ModelNumberString"}, "value": true})",
       "invalid type: boolean `true`, expected a string"},
  });

  // Buffered content may name the members by position: 1 is "value", 2 is another member.
  auto index = [](std::uint64_t i) { return Content::of(Number::of_unsigned(i)); };
  // The key record as buffered content, with its member named "variant".
  const Content key = Content::mapping({{Content::of("variant"), Content::of("ModelNumberString")}});
  // Members are given by position in reverse order. Position 0 is key and 1 is value. Position 2
  // lies beyond the record and is skipped, even though it holds a boolean.
  auto by_position = rec::from_content<OpenvrPropertyDefault>(
      Content::mapping({{index(2), Content::of(true)}, {index(1), Content::of("1")}, {index(0), key}}));
  ASSERT_TRUE(by_position) << by_position.error().text();
  // The skipped position-2 entry leaves the record equal to the model.
  EXPECT_EQ(*by_position, model);
}

// Exact writer output for runtime and stored property records, including escaping.
TEST(OpenvrProperty, Writers) {
  // An empty list is written as [].
  EXPECT_EQ(rec::to_compact_text(std::vector<OpenvrProperty>{}), "[]");
  // The value "true" stays a string and is not written as a boolean.
  EXPECT_EQ(rec::to_compact_text(OpenvrProperty{OpenvrPropKey::DeviceIsWirelessBool, "true"}),
            R"({"key":"DeviceIsWirelessBool","value":"true"})");
  // A quote and a backslash in the value are escaped.
  EXPECT_EQ(rec::to_compact_text(OpenvrProperty{OpenvrPropKey::DisplayFrequencyFloat, "a\"b\\c"}),
            R"({"key":"DisplayFrequencyFloat","value":"a\"b\\c"})");

  // The value mixes a quote, a backslash and a non-ASCII letter.
  const OpenvrPropertyDefault stored{.key = {OpenvrPropKeyDefaultVariant::HardwareRevisionUint64},
                                     .value = "quote \" and \\ and ü"};
  EXPECT_EQ(rec::to_compact_text(stored),
            R"({"key":{"variant":"HardwareRevisionUint64"},"value":"quote \" and \\ and ü"})");
  // The nested key map is indented by two more spaces at each level.
  EXPECT_EQ(rec::to_indented_text(stored),
            "{\n  \"key\": {\n    \"variant\": \"HardwareRevisionUint64\"\n  },\n"
            "  \"value\": \"quote \\\" and \\\\ and ü\"\n}");
  // The value tree nests the key as its own map.
  EXPECT_EQ(rec::to_value(stored), (json::Value{{"key", {{"variant", "HardwareRevisionUint64"}}},
                                                {"value", "quote \" and \\ and ü"}}));
  // Round trip that confirms the escapes read back to the original text.
  rec::testing::expect_round_trip(stored, "escaped value");
}

// Builds a schema from a record value, so the record's values become the defaults.
TEST(OpenvrProperty, SchemaOfATemplate) {
  const rec::SchemaNode node = rec::schema(
      OpenvrPropertyDefault{.key = {OpenvrPropKeyDefaultVariant::DeviceIsWirelessBool}, .value = "x"});
  // A record becomes a Section node.
  const auto& section = std::get<rec::SchemaNode::Section>(node.kind);
  EXPECT_FALSE(section.collapsible);
  // Two entries in declared order: key, then value.
  ASSERT_EQ(section.entries.size(), 2u);
  EXPECT_EQ(section.entries[0].name, "key");
  EXPECT_EQ(section.entries[1].name, "value");
  for (const rec::SchemaEntry& e : section.entries) {
    // Neither entry carries strings or flags.
    EXPECT_TRUE(e.strings.empty()) << e.name;
    EXPECT_TRUE(e.flags.empty()) << e.name;
  }
  // node() returns a pointer to the entry's schema, dereferenced here.
  const auto& key = choice_of(*section.entries[0].node());
  // The default variant comes from the template's key.
  EXPECT_EQ(key.default_variant, "DeviceIsWirelessBool");
  EXPECT_FALSE(key.gui.has_value());
  // All 184 keys in table order, from TrackingSystemNameString to
  // ControllerHandSelectionPriorityInt32.
  ASSERT_EQ(key.variants.size(), 184u);
  EXPECT_EQ(key.variants.front().name, "TrackingSystemNameString");
  EXPECT_EQ(key.variants.back().name, "ControllerHandSelectionPriorityInt32");
  for (const rec::SchemaEntry& v : key.variants) {
    // Key variants carry no data, so none of them has a schema node.
    EXPECT_EQ(v.node(), nullptr) << v.name;
    EXPECT_TRUE(v.strings.empty() && v.flags.empty()) << v.name;
  }
  // The text default is the template's value.
  EXPECT_EQ(std::get<rec::SchemaNode::Text>(section.entries[1].node()->kind).default_value, "x");

  // A new list item of a new session: the first key and an empty value (a text, not absent).
  const auto list = session_settings_default().headset.extra_openvr_props;
  // The list of extra properties in a new session starts collapsed and empty.
  EXPECT_TRUE(list.gui_collapsed);
  EXPECT_TRUE(list.content.empty());
  // The schema of the template used for new list items.
  const rec::SchemaNode item = rec::schema(list.element);
  const auto& item_section = std::get<rec::SchemaNode::Section>(item.kind);
  // A new item defaults to the first key of the table.
  EXPECT_EQ(choice_of(*item_section.entries[0].node()).default_variant, "TrackingSystemNameString");
  // A new item's value defaults to an empty text.
  EXPECT_EQ(std::get<rec::SchemaNode::Text>(item_section.entries[1].node()->kind).default_value, "");
}

}  // namespace
}  // namespace headset_test
