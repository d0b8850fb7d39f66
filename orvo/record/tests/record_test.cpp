#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixture.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "test_support.hpp"

namespace orvo::record {
namespace {

using fixture::Codec;
using fixture::FrameSize;
using fixture::Stream;
using fixture::StreamDefault;
using json::Content;
using json::Number;

using testing::error_of;
using testing::ErrorOf;

constexpr Reader kText = Reader::Text;
constexpr Reader kStream = Reader::Stream;
constexpr Reader kContent = Reader::Content;
constexpr Reader kValue = Reader::Value;

// A complete runtime Stream in declaration order, for cases that change one member.
const std::string kStreamMembers =
    R"("preferred_fps": 90, "adapter_index": 0, "bitrate": 1, "offset": -1, "codec": "Hevc", )"
    R"("rate": "Cbr", "size": "Native", "upscaling": "Disabled", "note": null, "options": [], )"
    R"("buttons": [], "position": [0, 0, 0])";

TEST(RecordReaders, ErrorsAreExact) {
  struct Case {
    ErrorOf read;
    Reader reader;
    std::string input;
    std::string error;
  };
  const std::string all = "{" + kStreamMembers + "}";
  const std::string without_size_and_upscaling =
      R"({"preferred_fps": 90, "adapter_index": 0, "bitrate": 1, "offset": -1, "codec": "Hevc", )"
      R"("rate": "Cbr", "options": [], "buttons": [], "position": [0, 0, 0]})";
  const Case cases[] = {
      // Keys: missing (first in declaration order, after all members), repeated, unknown.
      {error_of<Stream>, kText, "{}", "missing field `preferred_fps` at line 1 column 2"},
      {error_of<Stream>, kValue, without_size_and_upscaling, "missing field `size`"},
      {error_of<Stream>, kText, R"({"note": "x", "preferred_fps": 1, "preferred_fps": 2})",
       "duplicate field `preferred_fps` at line 1 column 49"},
      {error_of<Stream>, kStream, R"({"preferred_fps": 1, "preferred_fps": 2})",
       "duplicate field `preferred_fps` at line 1 column 36"},
      {error_of<Stream>, kValue, R"({"preferred_fps": "x", "preferred_fps": 2})",
       "missing field `adapter_index`"},
      {error_of<Stream>, kText, R"({"Preferred_fps": [1, {"a": null}], "x": 1})",
       "missing field `preferred_fps` at line 1 column 43"},
      {error_of<Stream>, kText, R"({"zzz": [1,]})", "trailing comma at line 1 column 12"},
      {error_of<StreamDefault>, kText, R"({"preferred_fps": 90})",
       "missing field `gui_collapsed` at line 1 column 21"},
      // The array form: too short, too long (each reader has its own text), not for a record variant.
      {error_of<Stream>, kText, "[90, 0]",
       "invalid length 2, expected struct Stream with 12 elements at line 1 column 7"},
      {error_of<fixture::Upscale>, kValue, "[]", "invalid length 0, expected struct Upscale with 1 element"},
      {error_of<fixture::Upscale>, kText, "[1, 2]", "trailing characters at line 1 column 5"},
      {error_of<fixture::Upscale>, kText, "[1, ]", "trailing comma at line 1 column 5"},
      {error_of<fixture::Upscale>, kValue, "[1, 2]", "invalid length 2, expected fewer elements in array"},
      {error_of<fixture::Upscale>, kContent, "[1, 2]",
       "invalid length 2, expected 1 element in sequence at line 1 column 6"},
      {error_of<FrameSize>, kValue, R"({"Absolute": [1, null]})",
       "invalid type: sequence, expected struct variant"},
      {error_of<FrameSize>, kText, R"({"Absolute": 5})",
       "invalid type: integer `5`, expected struct variant at line 1 column 14"},
      // An array or number where a choice is expected.
      {error_of<Codec>, kValue, "[]", "invalid type: sequence, expected string or map"},
      {error_of<Codec>, kText, "[]", "expected value at line 1 column 1"},
      {error_of<Codec>, kValue, "1", "invalid type: integer `1`, expected string or map"},
      {error_of<Codec>, kValue, R"({"H264": null, "Hevc": null})",
       "invalid value: map, expected map with a single key"},
      {error_of<Codec>, kText, R"({"H264": null, "Hevc": null})", "expected value at line 1 column 13"},
      {error_of<Codec>, kValue, R"({"Hevc": 1})", "invalid type: integer `1`, expected unit"},
      // Each wrong kind.
      {error_of<fixture::Upscale>, kText, "\"x\"",
       "invalid type: string \"x\", expected struct Upscale at line 1 column 3"},
      {error_of<fixture::Upscale>, kValue, "true", "invalid type: boolean `true`, expected struct Upscale"},
      {error_of<fixture::Upscale>, kValue, R"({"factor": "2.2"})",
       "invalid type: string \"2.2\", expected f32"},
      {error_of<fixture::Upscale>, kText, R"({"factor": null})",
       "invalid type: null, expected f32 at line 1 column 15"},
      {error_of<StreamDefault>, kValue, R"({"gui_collapsed": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {error_of<Stream>, kValue, R"({"note": true})", "invalid type: boolean `true`, expected a string"},
      {error_of<Stream>, kValue, R"({"buttons": {}})", "invalid type: map, expected a sequence"},
      {error_of<Stream>, kValue, R"({"position": [1, 2]})",
       "invalid length 2, expected an array of length 3"},
      {error_of<Stream>, kValue, R"({"position": 1})",
       "invalid type: integer `1`, expected an array of length 3"},
      // Integers: no floats, nothing out of range; 32-bit floats: nothing that would become infinite.
      {error_of<Stream>, kText, R"({"adapter_index": 4.0})",
       "invalid type: floating point `4.0`, expected u32 at line 1 column 21"},
      {error_of<Stream>, kValue, R"({"adapter_index": -1})", "invalid value: integer `-1`, expected u32"},
      {error_of<Stream>, kValue, R"({"adapter_index": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {error_of<Stream>, kValue, R"({"offset": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {error_of<Stream>, kValue, R"({"bitrate": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {error_of<Stream>, kText, R"({"preferred_fps": 1e39})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 22"},
      {error_of<Stream>, kValue, R"({"preferred_fps": -3.5e38})",
       "invalid value: floating point `-3.5e38`, expected f32"},
      {error_of<Stream>, kValue, R"({"preferred_fps": 3.4028235677973366e38})",
       "invalid value: floating point `3.4028235677973366e38`, expected f32"},
      // Variants: unknown names list the choices; positions past the end.
      {error_of<Stream>, kValue, R"({"rate": "CBR"})", "unknown variant `CBR`, expected `Cbr` or `Vbr`"},
      {error_of<Stream>, kText, R"({"codec": "HEVC"})",
       "unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1` at line 1 column 16"},
      {error_of<Stream>, kText, R"({"codec": {"variant": "Hevc"}})",
       "unknown variant `variant`, expected one of `H264`, `Hevc`, `AV1` at line 1 column 20"},
      {error_of<fixture::CodecDefault>, kText, R"("Hevc")",
       "invalid type: string \"Hevc\", expected struct CodecDefault at line 1 column 6"},
      {error_of<Stream>, kValue, R"({"upscaling": "Enabled"})",
       "invalid type: unit variant, expected newtype variant"},
      {error_of<FrameSize>, kText, R"("Absolute")",
       "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {error_of<Stream>, kValue, R"({"upscaling": {"enabled": false, "content": {"factor": 1}}})",
       "invalid value: map, expected map with a single key"},
      // Keyed lists.
      {error_of<Stream>, kValue, R"({"options": {"a": "H264"}})", "invalid type: map, expected a sequence"},
      {error_of<Stream>, kValue, R"({"options": ["a"]})",
       "invalid type: string \"a\", expected a tuple of size 2"},
      {error_of<Stream>, kValue, R"({"options": [["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {error_of<Stream>, kValue, R"({"options": [["a", "H264", 1]]})",
       "invalid length 3, expected fewer elements in array"},
      // Maps keyed by text.
      {error_of<fixture::Clients>, kText, R"({"labels": []})",
       "invalid type: sequence, expected a map at line 1 column 11"},
      {error_of<fixture::Clients>, kValue, R"({"labels": {"a": "HEVC"}})",
       "unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`"},
      {error_of<fixture::Clients>, kStream, R"({"labels": {"a": "Hevc", "a": "AV1"}})", "ok"},
      // Error order: a bad value beats a missing key; text readers follow the document, the
      // value-tree reader the key order.
      {error_of<Stream>, kText, R"({"preferred_fps": "90", "adapter_index": 1.5})",
       "invalid type: string \"90\", expected f32 at line 1 column 22"},
      {error_of<Stream>, kValue, R"({"preferred_fps": "90", "adapter_index": 1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {error_of<Stream>, kValue, R"({"preferred_fps": "90"})", "invalid type: string \"90\", expected f32"},
      {error_of<Stream>, kText, all, "ok"},
      {error_of<Stream>, kContent, all, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.reader, c.input), c.error) << c.input;
}

// Buffered content may name members and variants by position, and hold keys of other kinds.
TEST(RecordReaders, BufferedContentIdentifiers) {
  auto num = [](std::uint64_t n) { return Content::of(Number::of_unsigned(n)); };
  auto upscale = [](Content key) {
    return Content::mapping({{std::move(key), Content::of(Number::of_float(2.0))}});
  };

  auto by_position = from_content<fixture::Upscale>(upscale(num(0)));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->factor, 2.0f);
  auto past_end = from_content<fixture::Upscale>(upscale(num(1)));
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().message, "missing field `factor`");
  auto wrong_kind = from_content<fixture::Upscale>(upscale(Content::of(true)));
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().message, "invalid type: boolean `true`, expected field identifier");

  auto variant = [](Content key) { return Content::mapping({{std::move(key), Content::null()}}); };
  auto second = from_content<Codec>(variant(num(1)));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, Codec::Hevc);
  auto bad_index = from_content<fixture::CodecDefaultVariant>(variant(num(3)));
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");
  auto bad_kind = from_content<Codec>(variant(Content::of(Number::of_signed(-1))));
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().message, "invalid type: integer `-1`, expected variant identifier");
}

TEST(RecordReaders, ChoiceAndOptionalForms) {
  auto size = from_value<FrameSize>(*json::parse(R"({"Absolute": {"width": 5, "extra": 1}})"));
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(size->value, decltype(FrameSize::value)(FrameSize::Absolute{{5, std::nullopt}}));
  auto native = from_text<FrameSize>(R"({"Native": null})");
  ASSERT_TRUE(native) << native.error().message;
  EXPECT_TRUE(std::holds_alternative<FrameSize::Native>(native->value));
  auto off = from_text<fixture::StreamDefault>("1");
  EXPECT_FALSE(off);
  auto disabled = from_value<orvo::record::Switch<fixture::Upscale>>(*json::parse(R"({"Disabled": null})"));
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->has_value());
  auto twin = from_text<fixture::CodecDefault>(R"(["AV1"])");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->variant, fixture::CodecDefaultVariant::AV1);
  // The largest finite 32-bit float and integers of any size are fine.
  auto f = from_text<fixture::Upscale>(R"({"factor": 3.4028235e38})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->factor, 3.4028235e38f);
  auto below_halfway = from_text<fixture::Upscale>(R"({"factor": -3.402823567797336e38})");
  ASSERT_TRUE(below_halfway);
  EXPECT_EQ(below_halfway->factor, -3.4028235e38f);
  auto i = from_text<fixture::Upscale>(R"({"factor": 18446744073709551615})");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->factor, 1.8446744e19f);
}

TEST(RecordWriters, LayoutsAndKeyOrder) {
  fixture::FrameSizeDefault d{};
  d.Scale = 0.9f;
  d.variant = fixture::FrameSizeDefaultVariant::Native;
  EXPECT_EQ(to_indented_text(d),
            "{\n"
            "  \"Scale\": 0.9,\n"
            "  \"Absolute\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": {\n"
            "      \"set\": false,\n"
            "      \"content\": 0\n"
            "    }\n"
            "  },\n"
            "  \"variant\": \"Native\"\n"
            "}");
  EXPECT_EQ(
      json::print(to_value(d), json::TextWriter::Layout::Compact),
      R"({"Absolute":{"height":{"content":0,"set":false},"width":0},"Scale":0.8999999761581421,"variant":"Native"})");

  Stream s = fixture::sample_stream();
  s.preferred_fps = std::numeric_limits<float>::infinity();
  s.note.reset();
  s.options.clear();
  EXPECT_EQ(
      to_compact_text(s),
      R"({"preferred_fps":null,"adapter_index":4294967295,"bitrate":18446744073709551615,)"
      R"("offset":-2147483648,"codec":"AV1","rate":"Vbr","size":{"Absolute":{"width":2144,"height":null}},)"
      R"("upscaling":{"Enabled":{"factor":0.1}},"note":null,"options":[],)"
      R"("buttons":["/user/hand/left/input/a/click"],"position":[0.0,-1e-7,1e20]})");
  // A non-finite float is written null and does not read back.
  EXPECT_EQ(error_of<Stream>(kText, to_compact_text(s)),
            "invalid type: null, expected f32 at line 1 column 21");
}

TEST(RecordRoundTrip, EveryWriterThroughEveryReader) {
  using testing::expect_round_trip;
  expect_round_trip(fixture::sample_stream(), "Stream");
  expect_round_trip(Stream{}, "Stream zero");
  expect_round_trip(fixture::sample_stream_default(), "StreamDefault");
  expect_round_trip(StreamDefault{}, "StreamDefault zero");
  expect_round_trip(FrameSize{FrameSize::Scale{0.3f}}, "FrameSize");
  expect_round_trip(fixture::RateDefaultVariant::Vbr, "RateDefaultVariant");
  expect_round_trip(fixture::Clients{{{"b", Codec::AV1}, {"a\n", Codec::H264}}}, "Clients");
  auto later = from_text<fixture::Clients>(R"({"labels": {"a": "Hevc", "a": "AV1"}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->labels.at("a"), Codec::AV1);
}

TEST(Schema, BuiltFromDeclarationAndDefaults) {
  using Node = SchemaNode;
  StreamDefault d = fixture::sample_stream_default();
  Node node = schema(d);
  const auto& section = std::get<Node::Section>(node.kind);
  EXPECT_TRUE(section.collapsible);
  ASSERT_EQ(section.entries.size(), 12u);  // no entry for gui_collapsed

  const SchemaEntry& fps = section.entries[0];
  EXPECT_EQ(fps.name, "preferred_fps");
  EXPECT_EQ(fps.strings, (std::map<std::string, std::string>{{"display_name", "Preferred FPS"}}));
  EXPECT_EQ(fps.flags, (std::set<std::string>{"steamvr-restart"}));
  EXPECT_EQ(*fps.node(), (Node{Node::Number{90.0, NumberType::Float, Slider{60.0, 120.0}, "Hz"}}));
  EXPECT_EQ(section.entries[1].flags, (std::set<std::string>{"hidden", "steamvr-restart"}));
  EXPECT_EQ(*section.entries[1].node(), (Node{Node::Number{1.0, NumberType::Unsigned, NumberField{}, {}}}));
  EXPECT_EQ(*section.entries[3].node(), (Node{Node::Number{-1.0, NumberType::Signed, NumberField{}, {}}}));

  const auto& rate = std::get<Node::Choice>(section.entries[5].node()->kind);
  EXPECT_EQ(rate.default_variant, "Vbr");
  EXPECT_EQ(rate.gui, ChoiceGui::Explicit);
  ASSERT_EQ(rate.variants.size(), 2u);
  EXPECT_EQ(rate.variants[0].strings.at("display_name"), "CBR");
  EXPECT_FALSE(rate.variants[0].content);
  EXPECT_FALSE(std::get<Node::Choice>(section.entries[4].node()->kind).gui);

  const auto& size = std::get<Node::Choice>(section.entries[6].node()->kind);
  EXPECT_EQ(size.default_variant, "Scale");
  EXPECT_EQ(*size.variants[0].node(), (Node{Node::Number{1.5, NumberType::Float, Slider{0.25, 2.0}, {}}}));
  const auto& absolute = std::get<Node::Section>(size.variants[1].node()->kind);
  EXPECT_FALSE(absolute.collapsible);
  EXPECT_EQ(
      *absolute.entries[1].node(),
      (Node{Node::Optional{false, Node{Node::Number{1080.0, NumberType::Unsigned, NumberField{}, {}}}}}));
  EXPECT_FALSE(size.variants[2].content);

  const auto& up = std::get<Node::Switch>(section.entries[7].node()->kind);
  EXPECT_FALSE(up.default_enabled);
  EXPECT_EQ(std::get<Node::Section>(up.content->kind).entries[0].name, "factor");

  const auto& options = std::get<Node::Dictionary>(section.entries[9].node()->kind);
  EXPECT_EQ(options.default_key, "priority");
  ASSERT_EQ(options.default_content.size(), 2u);
  EXPECT_EQ(options.default_content[1].first, "a");
  EXPECT_EQ(options.default_content[1].second, json::Value({{"variant", "Hevc"}}));

  const auto& buttons = std::get<Node::Vector>(section.entries[10].node()->kind);
  EXPECT_EQ(*buttons.element, (Node{Node::Text{"e"}}));
  EXPECT_EQ(buttons.default_content, (std::vector<json::Value>{"b", "c"}));

  const auto& position = std::get<Node::Array>(section.entries[11].node()->kind);
  ASSERT_EQ(position.elements.size(), 3u);
  EXPECT_EQ(position.elements[2],
            (Node{Node::Number{0.125, NumberType::Float, Slider{-1.0, 1.0, double(0.1f)}, {}}}));
}

}  // namespace
}  // namespace orvo::record
