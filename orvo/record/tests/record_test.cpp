/*
 * Checks the record layer against fixture types: four readers (text, stream, buffered content and
 * value tree) with exact error messages, positions and key paths, the text and value writers,
 * round trips, the packet form, conversion of a stored tree to the runtime tree, and the schema
 * built from declarations. Most tests keep a table of cases and compare each result whole, so one
 * wrong line, column or path fails the case. The value-tree reader carries no positions, so its
 * cases expect line and column 0. Cases expecting "ok" with no position and an empty path feed
 * complete input that should read without error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixture.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "test_support.hpp"

namespace orvo::record {
namespace {

using fixture::Codec;
using fixture::FrameSize;
using fixture::Stream;
using fixture::StreamDefault;
using json::Content;
using json::Number;
using orvo::record::BinaryErrorKind;
using orvo::record::Bytes;

using testing::error_of;
using testing::error_parts;
using testing::ErrorParts;
using testing::PartsOf;

// Short names for the four readers, used by the case tables below; each case picks one so that
// reader's own message and position rules are checked.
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
    PartsOf read;
    Reader reader;
    std::string input;
    ErrorParts error;
  };
  // The full member list wrapped in braces, read at the end by the text and buffered-content
  // readers as the inputs that succeed.
  const std::string all = "{" + kStreamMembers + "}";
  // Leaves out size, upscaling and note; the value-tree reader names `size`, which comes first of
  // the absent members in declaration order.
  const std::string without_size_and_upscaling =
      R"({"preferred_fps": 90, "adapter_index": 0, "bitrate": 1, "offset": -1, "codec": "Hevc", )"
      R"("rate": "Cbr", "options": [], "buttons": [], "position": [0, 0, 0]})";
  // Points these cases pin down: the stream reader refuses a repeated key as the text reader does,
  // while the value-tree reader never sees the repeat and keeps the later value 2, so it goes on
  // to the missing `adapter_index`; unknown keys such as "Preferred_fps" and "x" are skipped along
  // with their nested content; the same too-long array gets a different message from each reader;
  // 2^64 is carried as a floating point number and refused for u64; 3.4028235677973366e38 lies
  // exactly halfway between the largest finite f32 and infinity and is refused.
  const Case cases[] = {
      // Keys: missing (first in declaration order, after all members), repeated, unknown.
      {error_parts<Stream>, kText, "{}", {"missing field `preferred_fps`", 1, 2, "preferred_fps"}},
      {error_parts<Stream>, kValue, without_size_and_upscaling, {"missing field `size`", 0, 0, "size"}},
      {error_parts<Stream>,
       kText,
       R"({"note": "x", "preferred_fps": 1, "preferred_fps": 2})",
       {"duplicate field `preferred_fps`", 1, 49, "preferred_fps"}},
      {error_parts<Stream>,
       kStream,
       R"({"preferred_fps": 1, "preferred_fps": 2})",
       {"duplicate field `preferred_fps`", 1, 36, "preferred_fps"}},
      {error_parts<Stream>,
       kValue,
       R"({"preferred_fps": "x", "preferred_fps": 2})",
       {"missing field `adapter_index`", 0, 0, "adapter_index"}},
      {error_parts<Stream>,
       kText,
       R"({"Preferred_fps": [1, {"a": null}], "x": 1})",
       {"missing field `preferred_fps`", 1, 43, "preferred_fps"}},
      {error_parts<Stream>, kText, R"({"zzz": [1,]})", {"trailing comma", 1, 12, ""}},
      {error_parts<StreamDefault>,
       kText,
       R"({"preferred_fps": 90})",
       {"missing field `gui_collapsed`", 1, 21, "gui_collapsed"}},
      // The array form: too short, too long (each reader has its own text), not for a record variant.
      {error_parts<Stream>,
       kText,
       "[90, 0]",
       {"invalid length 2, expected struct Stream with 12 elements", 1, 7, ""}},
      {error_parts<fixture::Upscale>,
       kValue,
       "[]",
       {"invalid length 0, expected struct Upscale with 1 element", 0, 0, ""}},
      {error_parts<fixture::Upscale>, kText, "[1, 2]", {"trailing characters", 1, 5, ""}},
      {error_parts<fixture::Upscale>, kText, "[1, ]", {"trailing comma", 1, 5, ""}},
      {error_parts<fixture::Upscale>,
       kValue,
       "[1, 2]",
       {"invalid length 2, expected fewer elements in array", 0, 0, ""}},
      {error_parts<fixture::Upscale>,
       kContent,
       "[1, 2]",
       {"invalid length 2, expected 1 element in sequence", 1, 6, ""}},
      {error_parts<FrameSize>,
       kValue,
       R"({"Absolute": [1, null]})",
       {"invalid type: sequence, expected struct variant", 0, 0, "Absolute"}},
      {error_parts<FrameSize>,
       kText,
       R"({"Absolute": 5})",
       {"invalid type: integer `5`, expected struct variant", 1, 14, "Absolute"}},
      // An array or number where a choice is expected.
      {error_parts<Codec>, kValue, "[]", {"invalid type: sequence, expected string or map", 0, 0, ""}},
      {error_parts<Codec>, kText, "[]", {"expected value", 1, 1, ""}},
      {error_parts<Codec>, kValue, "1", {"invalid type: integer `1`, expected string or map", 0, 0, ""}},
      {error_parts<Codec>,
       kValue,
       R"({"H264": null, "Hevc": null})",
       {"invalid value: map, expected map with a single key", 0, 0, ""}},
      {error_parts<Codec>, kText, R"({"H264": null, "Hevc": null})", {"expected value", 1, 13, ""}},
      {error_parts<Codec>, kValue, R"({"Hevc": 1})", {"invalid type: integer `1`, expected unit", 0, 0, ""}},
      // Each wrong kind.
      {error_parts<fixture::Upscale>,
       kText,
       "\"x\"",
       {"invalid type: string \"x\", expected struct Upscale", 1, 3, ""}},
      {error_parts<fixture::Upscale>,
       kValue,
       "true",
       {"invalid type: boolean `true`, expected struct Upscale", 0, 0, ""}},
      {error_parts<fixture::Upscale>,
       kValue,
       R"({"factor": "2.2"})",
       {"invalid type: string \"2.2\", expected f32", 0, 0, "factor"}},
      {error_parts<fixture::Upscale>,
       kText,
       R"({"factor": null})",
       {"invalid type: null, expected f32", 1, 15, "factor"}},
      {error_parts<StreamDefault>,
       kValue,
       R"({"gui_collapsed": 1})",
       {"invalid type: integer `1`, expected a boolean", 0, 0, "gui_collapsed"}},
      {error_parts<Stream>,
       kValue,
       R"({"note": true})",
       {"invalid type: boolean `true`, expected a string", 0, 0, "note"}},
      {error_parts<Stream>,
       kValue,
       R"({"buttons": {}})",
       {"invalid type: map, expected a sequence", 0, 0, "buttons"}},
      {error_parts<Stream>,
       kValue,
       R"({"position": [1, 2]})",
       {"invalid length 2, expected an array of length 3", 0, 0, "position"}},
      {error_parts<Stream>,
       kValue,
       R"({"position": 1})",
       {"invalid type: integer `1`, expected an array of length 3", 0, 0, "position"}},
      // Integers: no floats, nothing out of range; 32-bit floats: nothing that would become infinite.
      {error_parts<Stream>,
       kText,
       R"({"adapter_index": 4.0})",
       {"invalid type: floating point `4.0`, expected u32", 1, 21, "adapter_index"}},
      {error_parts<Stream>,
       kValue,
       R"({"adapter_index": -1})",
       {"invalid value: integer `-1`, expected u32", 0, 0, "adapter_index"}},
      {error_parts<Stream>,
       kValue,
       R"({"adapter_index": 4294967296})",
       {"invalid value: integer `4294967296`, expected u32", 0, 0, "adapter_index"}},
      {error_parts<Stream>,
       kValue,
       R"({"offset": 2147483648})",
       {"invalid value: integer `2147483648`, expected i32", 0, 0, "offset"}},
      {error_parts<Stream>,
       kValue,
       R"({"bitrate": 18446744073709551616})",
       {"invalid type: floating point `1.8446744073709552e19`, expected u64", 0, 0, "bitrate"}},
      {error_parts<Stream>,
       kText,
       R"({"preferred_fps": 1e39})",
       {"invalid value: floating point `1e39`, expected f32", 1, 22, "preferred_fps"}},
      {error_parts<Stream>,
       kValue,
       R"({"preferred_fps": -3.5e38})",
       {"invalid value: floating point `-3.5e38`, expected f32", 0, 0, "preferred_fps"}},
      {error_parts<Stream>,
       kValue,
       R"({"preferred_fps": 3.4028235677973366e38})",
       {"invalid value: floating point `3.4028235677973366e38`, expected f32", 0, 0, "preferred_fps"}},
      // Variants: unknown names list the choices; positions past the end.
      {error_parts<Stream>,
       kValue,
       R"({"rate": "CBR"})",
       {"unknown variant `CBR`, expected `Cbr` or `Vbr`", 0, 0, "rate"}},
      {error_parts<Stream>,
       kText,
       R"({"codec": "HEVC"})",
       {"unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`", 1, 16, "codec"}},
      {error_parts<Stream>,
       kText,
       R"({"codec": {"variant": "Hevc"}})",
       {"unknown variant `variant`, expected one of `H264`, `Hevc`, `AV1`", 1, 20, "codec"}},
      {error_parts<fixture::CodecDefault>,
       kText,
       R"("Hevc")",
       {"invalid type: string \"Hevc\", expected struct CodecDefault", 1, 6, ""}},
      {error_parts<Stream>,
       kValue,
       R"({"upscaling": "Enabled"})",
       {"invalid type: unit variant, expected newtype variant", 0, 0, "upscaling"}},
      {error_parts<FrameSize>,
       kText,
       R"("Absolute")",
       {"invalid type: unit variant, expected struct variant", 1, 10, ""}},
      {error_parts<Stream>,
       kValue,
       R"({"upscaling": {"enabled": false, "content": {"factor": 1}}})",
       {"invalid value: map, expected map with a single key", 0, 0, "upscaling"}},
      // Keyed lists.
      {error_parts<Stream>,
       kValue,
       R"({"options": {"a": "H264"}})",
       {"invalid type: map, expected a sequence", 0, 0, "options"}},
      {error_parts<Stream>,
       kValue,
       R"({"options": ["a"]})",
       {"invalid type: string \"a\", expected a tuple of size 2", 0, 0, "options[0]"}},
      {error_parts<Stream>,
       kValue,
       R"({"options": [["a"]]})",
       {"invalid length 1, expected a tuple of size 2", 0, 0, "options[0]"}},
      {error_parts<Stream>,
       kValue,
       R"({"options": [["a", "H264", 1]]})",
       {"invalid length 3, expected fewer elements in array", 0, 0, "options[0]"}},
      // Maps keyed by text.
      {error_parts<fixture::Clients>,
       kText,
       R"({"labels": []})",
       {"invalid type: sequence, expected a map", 1, 11, "labels"}},
      {error_parts<fixture::Clients>,
       kValue,
       R"({"labels": {"a": "HEVC"}})",
       {"unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`", 0, 0, "labels.a"}},
      {error_parts<fixture::Clients>, kStream, R"({"labels": {"a": "Hevc", "a": "AV1"}})", {"ok", 0, 0, ""}},
      // Error order: a bad value beats a missing key; text readers follow the document, the
      // value-tree reader the key order.
      {error_parts<Stream>,
       kText,
       R"({"preferred_fps": "90", "adapter_index": 1.5})",
       {"invalid type: string \"90\", expected f32", 1, 22, "preferred_fps"}},
      {error_parts<Stream>,
       kValue,
       R"({"preferred_fps": "90", "adapter_index": 1.5})",
       {"invalid type: floating point `1.5`, expected u32", 0, 0, "adapter_index"}},
      {error_parts<Stream>,
       kValue,
       R"({"preferred_fps": "90"})",
       {"invalid type: string \"90\", expected f32", 0, 0, "preferred_fps"}},
      // Paths through choices, switches, keyed lists and maps.
      {error_parts<Stream>,
       kValue,
       R"({"size": {"Absolute": {"width": -1}}})",
       {"invalid value: integer `-1`, expected u32", 0, 0, "size.Absolute.width"}},
      {error_parts<Stream>,
       kValue,
       R"({"upscaling": {"Enabled": {"factor": "x"}}})",
       {"invalid type: string \"x\", expected f32", 0, 0, "upscaling.Enabled.factor"}},
      {error_parts<Stream>,
       kValue,
       R"({"options": [["a", "H264"], ["b", "X"]]})",
       {"unknown variant `X`, expected one of `H264`, `Hevc`, `AV1`", 0, 0, "options[1][1]"}},
      {error_parts<Stream>,
       kContent,
       R"({"buttons": ["a", 2]})",
       {"invalid type: integer `2`, expected a string", 1, 19, "buttons[1]"}},
      // A rejected text is quoted by its first 64 bytes only.
      {error_parts<Stream>,
       kValue,
       "{\"preferred_fps\": \"" + std::string(100000, 'x') + "\"}",
       {"invalid type: string \"" + std::string(64, 'x') + "\"... (100000 bytes), expected f32", 0, 0,
        "preferred_fps"}},
      {error_parts<Stream>,
       kText,
       "{\"codec\": \"" + std::string(1000, 'y') + "\"}",
       {"unknown variant `" + std::string(64, 'y') + "...`, expected one of `H264`, `Hevc`, `AV1`", 1, 1012,
        "codec"}},
      {error_parts<Stream>, kText, all, {"ok", 0, 0, ""}},
      {error_parts<Stream>, kContent, all, {"ok", 0, 0, ""}},
  };
  // The input is streamed after a failure so the case can be found; the whole ErrorParts value is
  // compared, so message, position and path must all agree.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.reader, c.input), c.error) << c.input;
}

// The buffered-content reader reports where in the text the value at fault stood, as the text
// readers do; the value-tree reader has no positions, only the key path.
TEST(RecordReaders, PositionOfTheFault) {
  // Here the type is always Stream; the label names the situation shared by several rows that
  // differ only in the reader.
  struct Case {
    const char* what;
    std::string input;
    Reader reader;
    ErrorParts error;
  };
  // The codec value sits on the second line; column 16 there is the closing quote of "HEVC",
  // counting the leading space as column 1.
  const std::string bad_variant = "{\"preferred_fps\": 90,\n \"codec\": \"HEVC\",\n \"bitrate\": 1}";
  const std::string bad_variant_error = "unknown variant `HEVC`, expected one of `H264`, `Hevc`, `AV1`";
  const std::string missing = "{\n  \"preferred_fps\": 1\n}\n";
  const std::string short_array = "{\"position\": [\n  1,\n  2\n]}";
  const Case cases[] = {
      {"bad variant on line 2", bad_variant, kText, {bad_variant_error, 2, 16, "codec"}},
      {"bad variant on line 2", bad_variant, kStream, {bad_variant_error, 2, 16, "codec"}},
      {"bad variant on line 2", bad_variant, kContent, {bad_variant_error, 2, 16, "codec"}},
      {"bad variant on line 2", bad_variant, kValue, {bad_variant_error, 0, 0, "codec"}},
      {"missing field at the closing brace",
       missing,
       kText,
       {"missing field `adapter_index`", 3, 1, "adapter_index"}},
      {"missing field at the closing brace",
       missing,
       kContent,
       {"missing field `adapter_index`", 3, 1, "adapter_index"}},
      {"array too short, closed on line 4",
       short_array,
       kText,
       {"invalid length 2, expected an array of length 3", 4, 1, "position"}},
      {"array too short, closed on line 4",
       short_array,
       kContent,
       {"invalid length 2, expected an array of length 3", 4, 1, "position"}},
      {"wrong kind on line 3",
       "{\n\"bitrate\": 1,\n\"offset\": true}",
       kContent,
       {"invalid type: boolean `true`, expected i32", 3, 14, "offset"}},
      {"wrong kind on line 3",
       "{\n\"bitrate\": 1,\n\"offset\": true}",
       kText,
       {"invalid type: boolean `true`, expected i32", 3, 14, "offset"}},
  };
  // The reader is printed as a number to tell apart the rows that share one label.
  for (const auto& c : cases)
    EXPECT_EQ(error_parts<Stream>(c.reader, c.input), c.error) << c.what << ", reader " << int(c.reader);
}

// Buffered content may name members and variants by position, and hold keys of other kinds.
TEST(RecordReaders, BufferedContentIdentifiers) {
  // Helpers that build buffered content directly, without text: an unsigned number, and a one-key
  // map putting the float 2.0 under the given key, so the key itself is what gets tested.
  auto num = [](std::uint64_t n) { return Content::of(Number::of_unsigned(n)); };
  auto upscale = [](Content key) {
    return Content::mapping({{std::move(key), Content::of(Number::of_float(2.0))}});
  };

  // Key 0 names the first declared member, so `factor` is set to 2.0.
  auto by_position = from_content<fixture::Upscale>(upscale(num(0)));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->factor, 2.0f);
  // Upscale has a single member, so position 1 names none; the entry is not taken for `factor`,
  // which is then reported missing.
  auto past_end = from_content<fixture::Upscale>(upscale(num(1)));
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().message, "missing field `factor`");
  // A boolean is neither a name nor a position, so it is refused as a field identifier.
  auto wrong_kind = from_content<fixture::Upscale>(upscale(Content::of(true)));
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().message, "invalid type: boolean `true`, expected field identifier");

  // A one-key map with null content, the form of a unit variant keyed by name or by position.
  auto variant = [](Content key) { return Content::mapping({{std::move(key), Content::null()}}); };
  // Position 1 is the second variant of Codec, `Hevc`.
  auto second = from_content<Codec>(variant(num(1)));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, Codec::Hevc);
  // The message gives the valid range 0 <= i < 3, so index 3 is the first one past the end.
  auto bad_index = from_content<fixture::CodecDefaultVariant>(variant(num(3)));
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A signed integer is refused by its kind, before any check against the range.
  auto bad_kind = from_content<Codec>(variant(Content::of(Number::of_signed(-1))));
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().message, "invalid type: integer `-1`, expected variant identifier");
}

// Accepted forms of choices, switches and optional members, and the float edges that still read.
TEST(RecordReaders, ChoiceAndOptionalForms) {
  // The unknown key `extra` inside the struct variant is skipped and the absent `height` becomes
  // an empty optional.
  auto size = from_value<FrameSize>(*json::parse(R"({"Absolute": {"width": 5, "extra": 1}})"));
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(size->value, decltype(FrameSize::value)(FrameSize::Absolute{{5, std::nullopt}}));
  // A unit variant may also be written as a one-key map with null content.
  auto native = from_text<FrameSize>(R"({"Native": null})");
  ASSERT_TRUE(native) << native.error().message;
  EXPECT_TRUE(std::holds_alternative<FrameSize::Native>(native->value));
  // A bare number is not a form of StreamDefault, so the read fails.
  auto off = from_text<fixture::StreamDefault>("1");
  EXPECT_FALSE(off);
  // `Disabled` reads as a switch holding no value.
  auto disabled = from_value<orvo::record::Switch<fixture::Upscale>>(*json::parse(R"({"Disabled": null})"));
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->has_value());
  // An array holding one element is accepted for CodecDefault and sets its `variant` member.
  auto twin = from_text<fixture::CodecDefault>(R"(["AV1"])");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->variant, fixture::CodecDefaultVariant::AV1);
  // The largest finite 32-bit float and integers of any size are fine.
  auto f = from_text<fixture::Upscale>(R"({"factor": 3.4028235e38})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->factor, 3.4028235e38f);
  // -3.402823567797336e38 falls just short of the halfway point to infinity, so unlike -3.5e38 and
  // 3.4028235677973366e38 above it rounds to the largest finite float.
  auto below_halfway = from_text<fixture::Upscale>(R"({"factor": -3.402823567797336e38})");
  ASSERT_TRUE(below_halfway);
  EXPECT_EQ(below_halfway->factor, -3.4028235e38f);
  // The u64 maximum 18446744073709551615 is taken for a float member and rounds to the nearest
  // f32, 1.8446744e19.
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
  // The value tree prints its keys sorted by name and holds the float widened to double, hence
  // 0.8999999761581421 where the text writer gave 0.9.
  EXPECT_EQ(
      json::print(to_value(d), json::TextWriter::Layout::Compact),
      R"({"Absolute":{"height":{"content":0,"set":false},"width":0},"Scale":0.8999999761581421,"variant":"Native"})");

  // The sample is changed so the output shows an infinite float written as null, an empty optional
  // as null and an empty keyed list as [], next to integers at the ends of their ranges.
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

// Each value gets a label for failure messages; sample values and zero-initialised ones are both
// tried, and one Clients key holds a newline so text escaping is exercised.
TEST(RecordRoundTrip, EveryWriterThroughEveryReader) {
  using testing::expect_round_trip;
  expect_round_trip(fixture::sample_stream(), "Stream");
  expect_round_trip(Stream{}, "Stream zero");
  expect_round_trip(fixture::sample_stream_default(), "StreamDefault");
  expect_round_trip(StreamDefault{}, "StreamDefault zero");
  expect_round_trip(FrameSize{FrameSize::Scale{0.3f}}, "FrameSize");
  expect_round_trip(fixture::RateDefaultVariant::Vbr, "RateDefaultVariant");
  expect_round_trip(fixture::Clients{{{"b", Codec::AV1}, {"a\n", Codec::H264}}}, "Clients");
  // With a repeated map key the later value wins, here `AV1`; the stream-reader case above
  // accepted the same input.
  auto later = from_text<fixture::Clients>(R"({"labels": {"a": "Hevc", "a": "AV1"}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->labels.at("a"), Codec::AV1);
}

// The packet form of every kind of field: fixed arrays without a length, texts, lists, keyed lists
// and maps with a u64 length, optionals as a 0/1 byte, choices and switches as a u32 position.
TEST(RecordBinary, EveryKindOfField) {
  // One value of each kind, so every field form appears in the bytes, including an Absolute size
  // with no height and an Enabled switch.
  const Stream s{
      .preferred_fps = 1.0f,
      .adapter_index = 2,
      .bitrate = 3,
      .offset = -1,
      .codec = Codec::AV1,
      .rate = fixture::Rate::Vbr,
      .size = {FrameSize::Absolute{{.width = 5, .height = std::nullopt}}},
      .upscaling = fixture::Upscale{0.5f},
      .note = "n",
      .options = {{"k", Codec::Hevc}},
      .buttons = {},
      .position = {0.0f, 0.0f, 2.0f},
  };
  // Numbers are little-endian: 1.0f is 00 00 80 3f and -1 as i32 is four 0xff bytes. The Enabled
  // switch takes position 0 and is followed directly by its factor 0.5f; options holds a u64
  // count, then the key as a u64 length and one byte, then Hevc as u32 position 1, after which
  // buttons is a zero u64 count.
  const Bytes expected = {
      0x00, 0x00, 0x80, 0x3f,                                     // preferred_fps
      0x02, 0x00, 0x00, 0x00,                                     // adapter_index
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // bitrate
      0xff, 0xff, 0xff, 0xff,                                     // offset
      0x02, 0x00, 0x00, 0x00,                                     // codec: position 2
      0x01, 0x00, 0x00, 0x00,                                     // rate: position 1 (its number is 3)
      0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,       // size: Absolute, width, no height
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f,             // upscaling: Enabled, factor
      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'n',  // note: set, length, text
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // options: one pair
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'k',  0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                    // buttons: none
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // position: 3 floats
  };
  // Encoding, the computed size and decoding are all checked against the same bytes, so the three
  // must agree.
  EXPECT_EQ(to_binary(s), expected);
  EXPECT_EQ(binary_size(s), expected.size());
  EXPECT_EQ(from_binary<Stream>(expected).value(), s);

  // A default Switch is Disabled, written as position 1.
  EXPECT_EQ(to_binary(orvo::record::Switch<fixture::Upscale>{}), (Bytes{0x01, 0x00, 0x00, 0x00}));
  const fixture::Clients clients{{{"a", Codec::H264}}};
  // A map is a u64 count, then each key as a u64 length and its bytes, then its value; H264 is
  // position 0.
  const Bytes map = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 'a', 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(to_binary(clients), map);
  EXPECT_EQ(from_binary<fixture::Clients>(map).value(), clients);

  // Expected error fields; the defaults fit the end-of-data case, which names no refused value.
  struct Case {
    const char* what;
    Bytes bytes;
    BinaryErrorKind kind;
    std::string text;
    std::string refused = "";  // what was read, for refused values
    std::uint64_t found = 0;
    std::size_t allowed = 0;
  };
  // The six bytes give the switch position 0, Enabled, and only two of the four bytes its f32
  // factor needs, so the Upscale is cut off after 0 members.
  const Case cases[] = {
      {"switch position past Disabled",
       {0x02, 0x00, 0x00, 0x00},
       BinaryErrorKind::InvalidVariantIndex,
       "invalid variant index 2 of enum Switch, expected below 2",
       "Switch",
       2,
       2},
      {"optional tag 2",
       {0x02},
       BinaryErrorKind::InvalidTag,
       "invalid option tag 2, expected 0 or 1",
       "option",
       2,
       2},
      {"switch without its value",
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       BinaryErrorKind::EndOfData,
       "unexpected end of data, expected struct Upscale with 1 elements, read 0"},
  };
  for (const auto& c : cases) {
    // A success maps to a default BinaryError, so the field checks below fail instead of reading
    // an error that is not there.
    const auto error = [&](auto r) { return r ? orvo::record::BinaryError{} : r.error(); };
    // The single-byte case is read as an optional text; the others as a switch of Upscale.
    const auto e = c.bytes.size() == 1 ? error(from_binary<std::optional<std::string>>(c.bytes))
                                       : error(from_binary<orvo::record::Switch<fixture::Upscale>>(c.bytes));
    EXPECT_EQ(e.kind, c.kind) << c.what;
    EXPECT_EQ(e.text(), c.text) << c.what;
    EXPECT_EQ(e.what, c.refused) << c.what;
    EXPECT_EQ(e.found, c.found) << c.what;
    EXPECT_EQ(e.allowed, c.allowed) << c.what;
  }
  // A bool byte other than 0 or 1 is refused, and `allowed` counts the two valid tags.
  const auto bad_bool = from_binary<bool>(Bytes{7}).error();
  EXPECT_EQ(bad_bool.text(), "invalid bool tag 7, expected 0 or 1");
  EXPECT_EQ(std::tie(bad_bool.what, bad_bool.found, bad_bool.allowed), std::tuple("bool", 7u, 2u));
}

// Converting a stored tree to the runtime tree names a member that the stored tree lacks.
TEST(StoredToRuntime, MissingMemberIsAnError) {
  // The stored tree of the sample StreamDefault, converted with its schema, must read as a runtime
  // Stream that keeps the 90 from the sample.
  const StreamDefault d = fixture::sample_stream_default();
  const SchemaNode node = schema(d);
  auto whole = stored_to_runtime(to_value(d), node);
  ASSERT_TRUE(whole) << whole.error().text();
  auto runtime = from_value<Stream>(*whole);
  ASSERT_TRUE(runtime) << runtime.error().text();
  EXPECT_EQ(runtime->preferred_fps, 90.0f);

  struct Case {
    const char* remove;  // a JSON pointer into the stored tree
    json::Error error;
  };
  // Each pointer removes one member of the stored form: the selected variant and the Scale content
  // of a choice, the content of an optional, the enabled flag of a switch. The error path joins
  // the keys with dots.
  const Case cases[] = {
      {"/bitrate", {"missing field `bitrate`", 0, 0, "bitrate"}},
      {"/size/Scale", {"missing field `Scale`", 0, 0, "size.Scale"}},
      {"/note/content", {"missing field `content`", 0, 0, "note.content"}},
      {"/size/variant", {"missing field `variant`", 0, 0, "size.variant"}},
      {"/upscaling/enabled", {"missing field `enabled`", 0, 0, "upscaling.enabled"}},
  };
  // Each case starts from a fresh tree so only one member is missing.
  for (const auto& c : cases) {
    json::Value tree = to_value(d);
    const json::Value::json_pointer at(c.remove);
    // Erases the last token of the pointer from the object its parent pointer selects.
    tree[at.parent_pointer()].erase(at.back());
    auto r = stored_to_runtime(tree, node);
    ASSERT_FALSE(r) << c.remove;
    EXPECT_EQ(r.error(), c.error) << c.remove;
  }
}

// The schema comes from a sample StreamDefault; entries are looked up by position in declaration
// order, so adding or reordering members shifts the indices below.
TEST(Schema, BuiltFromDeclarationAndDefaults) {
  using Node = SchemaNode;
  StreamDefault d = fixture::sample_stream_default();
  Node node = schema(d);
  const auto& section = std::get<Node::Section>(node.kind);
  EXPECT_TRUE(section.collapsible);
  ASSERT_EQ(section.entries.size(), 12u);  // no entry for gui_collapsed

  // The first entry carries its display name, a restart flag and a number node: default 90, float,
  // a 60 to 120 slider and the unit "Hz".
  const SchemaEntry& fps = section.entries[0];
  EXPECT_EQ(fps.name, "preferred_fps");
  EXPECT_EQ(fps.strings, (std::map<std::string, std::string>{{"display_name", "Preferred FPS"}}));
  EXPECT_EQ(fps.flags, (std::set<std::string>{"steamvr-restart"}));
  EXPECT_EQ(*fps.node(), (Node{Node::Number{90.0, NumberType::Float, Slider{60.0, 120.0}, "Hz"}}));
  // Entry 1, adapter_index, is also hidden; its node and that of entry 3, offset, carry the
  // default, the number kind and a plain number field.
  EXPECT_EQ(section.entries[1].flags, (std::set<std::string>{"hidden", "steamvr-restart"}));
  EXPECT_EQ(*section.entries[1].node(), (Node{Node::Number{1.0, NumberType::Unsigned, NumberField{}, {}}}));
  EXPECT_EQ(*section.entries[3].node(), (Node{Node::Number{-1.0, NumberType::Signed, NumberField{}, {}}}));

  // Entry 5, rate, uses the explicit choice form with default Vbr and variants without content;
  // entry 4, codec, has no choice form set.
  const auto& rate = std::get<Node::Choice>(section.entries[5].node()->kind);
  EXPECT_EQ(rate.default_variant, "Vbr");
  EXPECT_EQ(rate.gui, ChoiceGui::Explicit);
  ASSERT_EQ(rate.variants.size(), 2u);
  EXPECT_EQ(rate.variants[0].strings.at("display_name"), "CBR");
  EXPECT_FALSE(rate.variants[0].content);
  EXPECT_FALSE(std::get<Node::Choice>(section.entries[4].node()->kind).gui);

  // Entry 6, size: the Scale variant is a number with default 1.5, Absolute is a non-collapsible
  // section whose height is an unset optional with default 1080, and the third variant carries no
  // content.
  const auto& size = std::get<Node::Choice>(section.entries[6].node()->kind);
  EXPECT_EQ(size.default_variant, "Scale");
  EXPECT_EQ(*size.variants[0].node(), (Node{Node::Number{1.5, NumberType::Float, Slider{0.25, 2.0}, {}}}));
  const auto& absolute = std::get<Node::Section>(size.variants[1].node()->kind);
  EXPECT_FALSE(absolute.collapsible);
  EXPECT_EQ(
      *absolute.entries[1].node(),
      (Node{Node::Optional{false, Node{Node::Number{1080.0, NumberType::Unsigned, NumberField{}, {}}}}}));
  EXPECT_FALSE(size.variants[2].content);

  // Entry 7, upscaling, is a switch that starts disabled and holds a section whose first entry is
  // factor.
  const auto& up = std::get<Node::Switch>(section.entries[7].node()->kind);
  EXPECT_FALSE(up.default_enabled);
  EXPECT_EQ(std::get<Node::Section>(up.content->kind).entries[0].name, "factor");

  // Entry 9, options, is a dictionary with a default key and two default pairs; a choice value in
  // them is kept in stored form, {"variant": "Hevc"}.
  const auto& options = std::get<Node::Dictionary>(section.entries[9].node()->kind);
  EXPECT_EQ(options.default_key, "priority");
  ASSERT_EQ(options.default_content.size(), 2u);
  EXPECT_EQ(options.default_content[1].first, "a");
  EXPECT_EQ(options.default_content[1].second, json::Value({{"variant", "Hevc"}}));

  // Entry 10, buttons, is a vector whose element node is Text{"e"}, with the default list "b",
  // "c".
  const auto& buttons = std::get<Node::Vector>(section.entries[10].node()->kind);
  EXPECT_EQ(*buttons.element, (Node{Node::Text{"e"}}));
  EXPECT_EQ(buttons.default_content, (std::vector<json::Value>{"b", "c"}));

  // Entry 11, position, is a fixed array with a node per element; the third element's slider ends
  // in 0.1f widened to double, which differs from the double 0.1.
  const auto& position = std::get<Node::Array>(section.entries[11].node()->kind);
  ASSERT_EQ(position.elements.size(), 3u);
  EXPECT_EQ(position.elements[2],
            (Node{Node::Number{0.125, NumberType::Float, Slider{-1.0, 1.0, double(0.1f)}, {}}}));
}

}  // namespace
}  // namespace orvo::record
