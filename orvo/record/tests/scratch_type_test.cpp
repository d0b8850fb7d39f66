// A type declared here and nowhere else: its list is the block below, which this source includes
// as its own section list. Declaring and defining it takes no other file, list or registry.
#ifdef ORVO_END_RECORD
// clang-format off

ORVO_ENUM(ScratchLevel, std::int16_t)
  ORVO_VALUE(Low, -4)
  ORVO_VALUE(High, 9)
ORVO_END_ENUM

ORVO_TUPLE_RECORD(ScratchPoint)
  ORVO_FIELD(x, float)
  ORVO_FIELD_INIT(y, float, 2.5f)
ORVO_END_RECORD

ORVO_CHOICE(ScratchShape)
  ORVO_VARIANT(Dot, void)
  ORVO_VARIANT(Line, std::uint16_t)
  ORVO_VARIANT(Area, Corners)
ORVO_END_CHOICE

// A record without fields (the header of a packet that has none).
ORVO_RECORD(ScratchNothing)
ORVO_END_RECORD

ORVO_COLLAPSIBLE_RECORD(Scratch)
  ORVO_FIELD(name, std::string, .display_name = "Name")
  ORVO_FIELD(level, ScratchLevel)
  ORVO_FIELD(shape, ScratchShape)
  ORVO_FIELD(origin, ScratchPoint)
  ORVO_FIELD(limit, Switch<double>)
  ORVO_FIELD(tags, Dictionary<std::int8_t>)
  ORVO_FIELD(weights, Weights)
  ORVO_FIELD(note, std::optional<Bytes>)
  ORVO_FIELD_AS(class_, "class", std::uint8_t, .suffix = "B")
  ORVO_FIELD(version, Version)
ORVO_END_RECORD

ORVO_RECORD(ScratchSets)
  ORVO_FIELD(ids, Set<std::uint16_t>)
  ORVO_FIELD(bytes, Set<std::uint8_t>)
ORVO_END_RECORD

// clang-format on
#else

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "orvo/json/source.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "test_support.hpp"

namespace scratch {

using orvo::record::Dictionary;
using orvo::record::Set;
using orvo::record::Switch;
using Corners = std::array<std::int64_t, 2>;
using Weights = std::map<std::string, float>;
using Bytes = std::vector<std::uint8_t>;

// A value kind with forms of its own: "major.minor" in JSON, two u16 in packets.
struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace scratch

template <>
struct orvo::record::Custom<scratch::Version> {
  static constexpr std::string_view name = "Version";
  static json::Status read(json::Source& src, scratch::Version& out) {
    std::string text;
    ORVO_JSON_TRY(src.read_string(text, "a version"));
    unsigned major = 0, minor = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &rest) != 2 || major > 65535 || minor > 65535)
      return std::unexpected(
          src.error("invalid value: " + json::describe_string(text) + ", expected a version"));
    out = {static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor)};
    return {};
  }
  static void write(json::Writer& w, const scratch::Version& v) {
    w.string(std::to_string(v.major) + "." + std::to_string(v.minor));
  }
  static void encode(BinaryOut& o, const scratch::Version& v) {
    o.fixed(v.major);
    o.fixed(v.minor);
  }
  static BinaryStatus decode(BinaryReader& in, scratch::Version& v) {
    if (auto status = in.fixed(v.major); !status) return status;
    return in.fixed(v.minor);
  }
};

namespace scratch {

#define ORVO_SECTION_FILE "scratch_type_test.cpp"
#define ORVO_SECTION_NAME scratch
#include "orvo/record/declare_section.hpp"

#define ORVO_SECTION_FILE "scratch_type_test.cpp"
#define ORVO_SECTION_NAME scratch
#include "orvo/record/define_section.hpp"

namespace {

namespace rec = orvo::record;

Scratch sample() {
  return Scratch{.name = "s",
                 .level = ScratchLevel::High,
                 .shape = {ScratchShape::Area{{-1, 1}}},
                 .origin = {.x = 0.5f, .y = -1.0f},
                 .limit = 0.25,
                 .tags = {{"b", -3}, {"a", 127}},
                 .weights = {{"w", 1.5f}},
                 .note = Bytes{7, 0, 255},
                 .class_ = 4,
                 .version = {1, 20}};
}

TEST(ScratchType, EveryFormFromTheDeclarationAlone) {
  EXPECT_EQ(Scratch{}.level, ScratchLevel::Low);  // the first variant, not zero
  EXPECT_EQ(ScratchPoint{}.y, 2.5f);

  const Scratch s = sample();
  EXPECT_EQ(
      rec::to_compact_text(s),
      R"({"name":"s","level":"High","shape":{"Area":[-1,1]},"origin":[0.5,-1.0],)"
      R"("limit":{"Enabled":0.25},"tags":[["b",-3],["a",127]],"weights":{"w":1.5},"note":[7,0,255],"class":4,)"
      R"("version":"1.20"})");
  rec::testing::expect_round_trip(s, "Scratch");
  rec::testing::expect_round_trip(Scratch{}, "Scratch zero");

  // Packets: fields in order, the choice as its position, the switch as Enabled (0) + value.
  const rec::Bytes bytes = rec::to_binary(s);
  EXPECT_EQ(bytes.size(), rec::binary_size(s));
  EXPECT_EQ(rec::from_binary<Scratch>(bytes).value(), s);
  const rec::Bytes version_bytes(bytes.end() - 4, bytes.end());
  EXPECT_EQ(version_bytes, (rec::Bytes{1, 0, 20, 0}));

  // A custom form's error is placed like any other.
  auto bad = rec::from_text<Scratch>(R"({"version": "1.x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (orvo::json::Error{"invalid value: string \"1.x\", expected a version", 1, 17, "version"}));

  // The stored twin and the schema come from the same lines.
  ScratchDefault d{};
  d.gui_collapsed = true;
  d.level.variant = ScratchLevelDefaultVariant::High;
  d.shape.variant = ScratchShapeDefaultVariant::Line;
  d.shape.Line = 7;
  d.class_ = 9;
  rec::testing::expect_round_trip(d, "ScratchDefault");
  const rec::SchemaNode node = rec::schema(d);
  const auto& section = std::get<rec::SchemaNode::Section>(node.kind);
  EXPECT_TRUE(section.collapsible);
  ASSERT_EQ(section.entries.size(), 10u);
  EXPECT_EQ(section.entries[0].strings.at("display_name"), "Name");
  // A key that is not a C++ name is the member's key in every form.
  EXPECT_EQ(section.entries[8].name, "class");
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(section.entries[8].node()->kind).default_value, 9.0);
  EXPECT_NE(rec::to_compact_text(d).find(R"("class":9)"), std::string::npos);
  EXPECT_EQ(std::get<rec::SchemaNode::Choice>(section.entries[2].node()->kind).default_variant, "Line");

  // A record without fields is an empty object and no bytes at all.
  EXPECT_EQ(rec::to_compact_text(ScratchNothing{}), "{}");
  EXPECT_TRUE(rec::from_text<ScratchNothing>(R"({"x": 1})"));
  EXPECT_TRUE(rec::to_binary(ScratchNothing{}).empty());

  // The section's registry names every type it declares.
  std::vector<std::string_view> names;
  for (const auto& t : scratch_types()) names.push_back(t.name);
  EXPECT_EQ(names,
            (std::vector<std::string_view>{
                "ScratchLevel", "ScratchLevelDefault", "ScratchLevelDefaultVariant", "ScratchPoint",
                "ScratchShape", "ScratchShapeDefault", "ScratchShapeDefaultVariant", "ScratchNothing",
                "ScratchNothingDefault", "Scratch", "ScratchDefault", "ScratchSets", "ScratchSetsDefault"}));
}

// A set keeps each value once, in ascending order, whatever order and repeats it was given in.
TEST(ScratchType, SetsKeepEachValueOnce) {
  const ScratchSets sets{.ids = {300, 2, 300}, .bytes = {9, 1}};
  EXPECT_EQ(sets.ids.size(), 2u);
  EXPECT_EQ(rec::to_compact_text(sets), R"({"ids":[2,300],"bytes":[1,9]})");
  rec::testing::expect_round_trip(sets, "ScratchSets");

  const std::string repeated = R"({"ids": [300, 2, 300, 2], "bytes": [9, 1, 9]})";
  for (auto reader : {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value}) {
    std::istringstream in(repeated);
    auto read = rec::read_document<ScratchSets>(reader, in);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, sets);
  }
  EXPECT_EQ(rec::from_text<ScratchSets>(R"({"ids": [1, "x"], "bytes": []})").error(),
            (orvo::json::Error{"invalid type: string \"x\", expected u16", 1, 15, "ids[1]"}));

  // Packets: a count, then the values; repeats read from a packet count once too.
  EXPECT_EQ(rec::to_binary(sets), (rec::Bytes{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 44, 1,  //
                                              2, 0, 0, 0, 0, 0, 0, 0, 1, 9}));
  const rec::Bytes repeats{3, 0, 0, 0, 0, 0, 0, 0, 44, 1, 2, 0, 44, 1,  //
                           3, 0, 0, 0, 0, 0, 0, 0, 9,  1, 9};
  EXPECT_EQ(rec::from_binary<ScratchSets>(repeats).value(), sets);

  ScratchSets edited = sets;
  EXPECT_FALSE(edited.ids.insert(2));
  EXPECT_TRUE(edited.ids.insert(7));
  EXPECT_TRUE(edited.ids.erase(300));
  EXPECT_FALSE(edited.ids.contains(300));
  EXPECT_EQ(rec::to_compact_text(edited.ids), "[2,7]");
}

}  // namespace
}  // namespace scratch

#endif
