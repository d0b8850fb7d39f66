/*
 * Checks the JSON and packet forms of the event payload records: haptics, buttons, tracking, adb
 * and the duration record. Each test writes a record with to_compact_text and compares the exact
 * text, or reads a text with from_text and compares the record or the full error message with its
 * position. Duration has its own rules in both forms: JSON reading carries extra nanoseconds into
 * seconds, while the 12-byte packet form keeps them as they came. The last test maps known input
 * and device ids to their path strings and formats unknown ids in hex.
 */
#include "orvo/events/payloads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orvo/common/inputs.hpp"
#include "orvo/record/record.hpp"

namespace {

using namespace orvo_events;
namespace rec = orvo::record;

// A default pose, written as an identity orientation quaternion followed by a zero position.
const std::string POSE = R"({"orientation":[0.0,0.0,0.0,1.0],"position":[0.0,0.0,0.0]})";

// Builds a JSON array of `poses` default poses, so that poses=2 gives [POSE,POSE] and poses=0
// gives [].
std::string skeleton(int poses) {
  std::string out = "[";
  // Adds a comma before every pose except the first.
  for (int i = 0; i < poses; ++i) out += (i ? "," : "") + POSE;
  return out + "]";
}

TEST(PayloadJson, WrittenForms) {
  // 10 ms is written as secs 0 and nanos 10000000.
  HapticsEvent haptics{"/user/hand/left", rec::duration_of(std::chrono::milliseconds(10)), 0.0f, 0.5f};
  EXPECT_EQ(
      rec::to_compact_text(haptics),
      R"({"path":"/user/hand/left","duration":{"secs":0,"nanos":10000000},"frequency":0.0,"amplitude":0.5})");

  // A button value is written as an object whose single key names the value's kind.
  std::vector<ButtonEvent> buttons{{"/user/hand/left/input/trigger/touch", {ButtonValue::Binary{true}}}};
  EXPECT_EQ(rec::to_compact_text(buttons),
            R"([{"path":"/user/hand/left/input/trigger/touch","value":{"Binary":true}}])");

  // Without face data: two null gazes and the three expression keys present and null.
  TrackingEvent tracking;
  // A default TrackingEvent writes empty motions, exactly two slots each for skeletons and gazes,
  // and all three expression keys set to null.
  EXPECT_EQ(rec::to_compact_text(tracking),
            R"({"device_motions":[],"hand_skeletons":[null,null],"eye_gazes":[null,null],)"
            R"("fb_face_expression":null,"htc_eye_expression":null,"htc_lip_expression":null})");

  // A device motion is written as a pose-and-motion object, paired with its path inside a
  // two-element array.
  orvo::DeviceMotion motion;
  motion.linear_velocity = {1.0f, 0.0f, -0.5f};
  tracking.device_motions = {{"/user/hand/right", motion}};
  // A default skeleton is written as 26 default poses, which is what skeleton(26) rebuilds.
  tracking.hand_skeletons[1] = HandSkeleton{};
  // An empty list that is present is written as [], not null, and reads back as present.
  tracking.htc_lip_expression = std::vector<float>{};  // present but empty stays present
  const std::string text = rec::to_compact_text(tracking);
  EXPECT_EQ(text, R"({"device_motions":[["/user/hand/right",{"pose":)" + POSE +
                      R"(,"linear_velocity":[1.0,0.0,-0.5],"angular_velocity":[0.0,0.0,0.0]}]],)"
                      R"("hand_skeletons":[null,)" +
                      skeleton(26) +
                      R"(],"eye_gazes":[null,null],"fb_face_expression":null,"htc_eye_expression":null,)"
                      R"("htc_lip_expression":[]})");
  // Reading the text back must give the same record, including the empty lip expression.
  auto back = rec::from_text<TrackingEvent>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, tracking);
  ASSERT_TRUE(back->htc_lip_expression);
  EXPECT_TRUE(back->htc_lip_expression->empty());
}

TEST(PayloadJson, NonFiniteAmplitudeIsWrittenAsNullAndDoesNotReadBack) {
  // Quiet NaN as the amplitude, with a default duration that is written as zero seconds and zero
  // nanoseconds.
  HapticsEvent haptics{"/user/hand/right", {}, 160.0f, std::numeric_limits<float>::quiet_NaN()};
  const std::string text = rec::to_compact_text(haptics);
  // A non-finite float has no JSON number, so it is written as null.
  EXPECT_EQ(
      text,
      R"({"path":"/user/hand/right","duration":{"secs":0,"nanos":0},"frequency":160.0,"amplitude":null})");
  // Amplitude is a plain float, so the null it was written as cannot be read back.
  auto back = rec::from_text<HapticsEvent>(text);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "invalid type: null, expected f32");
}

// Returns an empty string on success, or the full error text with its position on failure.
template <class T>
std::string read_error(const std::string& text) {
  auto read = rec::from_text<T>(text);
  return read ? std::string() : read.error().text();
}

TEST(PayloadJson, TrackingReaderRules) {
  const std::string gazes = R"("eye_gazes":[null,null])";
  // The three expression keys are left out, and each then reads back as absent instead of failing.
  auto no_lists =
      rec::from_text<TrackingEvent>(R"({"device_motions":[],"hand_skeletons":[null,null],)" + gazes + "}");
  ASSERT_TRUE(no_lists) << no_lists.error().text();
  EXPECT_FALSE(no_lists->fb_face_expression);

  // Key names are case-sensitive, so "Device_motions" counts as unknown. The array form needs all
  // 6 fields, the skeleton and gaze lists exactly 2 entries, a skeleton exactly 26 poses, and a
  // motion a path-and-motion pair.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"device_motions":[],"hand_skeletons":[null,null]})",
       "missing field `eye_gazes` at line 1 column 50"},
      // A key written differently is skipped with its value.
      {R"({"Device_motions":[],"hand_skeletons":[null,null],)" + gazes + "}",
       "missing field `device_motions` at line 1 column 74"},
      {"[[],[null,null],[null,null],null,null]",
       "invalid length 5, expected struct TrackingEvent with 6 elements at line 1 column 38"},
      {R"({"device_motions":[],"hand_skeletons":[null],)" + gazes + "}",
       "invalid length 1, expected an array of length 2 at line 1 column 44"},
      {R"({"device_motions":[],"hand_skeletons":[null,)" + skeleton(25) + "]," + gazes + "}",
       "invalid length 25, expected an array of length 26 at line 1 column 1520"},
      {R"({"device_motions":[["/user/head"]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 33"},
      {R"({"device_motions":{}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"device_motions":[],"hand_skeletons":[null,null],"eye_gazes":[null,null],"fb_face_expression":[true]})",
       "invalid type: boolean `true`, expected f32 at line 1 column 100"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<TrackingEvent>(text), error) << text;
}

TEST(PayloadJson, RecordReaderRules) {
  // The duplicate is refused at the second key, before its string value (which is not a number)
  // would be read. The duration here is in the [secs, nanos] array form.
  EXPECT_EQ(read_error<HapticsEvent>(
                R"({"path":"p","duration":[0,1],"frequency":0,"amplitude":1,"amplitude":"anything"})"),
            "duplicate field `amplitude` at line 1 column 68");
  // An empty array gives no value for the single field.
  EXPECT_EQ(read_error<AdbEvent>("[]"),
            "invalid length 0, expected struct AdbEvent with 1 element at line 1 column 2");
  // The array form takes exactly one element; reading stops after 0.5 and the extra element is
  // reported as trailing.
  EXPECT_EQ(read_error<AdbEvent>("[0.5,1]"), "trailing characters at line 1 column 6");
  // A bare number is neither the object form nor the array form.
  EXPECT_EQ(read_error<AdbEvent>("0.5"),
            "invalid type: floating point `0.5`, expected struct AdbEvent at line 1 column 3");
  // Only two variant names are known.
  EXPECT_EQ(read_error<ButtonEvent>(R"({"path":"p","value":{"Analog":1}})"),
            "unknown variant `Analog`, expected `Binary` or `Scalar` at line 1 column 29");
  // The array form of ButtonEvent needs both path and value.
  EXPECT_EQ(read_error<ButtonEvent>(R"(["p"])"),
            "invalid length 1, expected struct ButtonEvent with 2 elements at line 1 column 5");
  // Keys are read in any order.
  auto button = rec::from_text<ButtonEvent>(R"({"value":{"Scalar":1},"path":"/x"})");
  ASSERT_TRUE(button);
  EXPECT_EQ(*button, (ButtonEvent{"/x", {ButtonValue::Scalar{1.0f}}}));
}

// Durations: {"secs", "nanos"} or [secs, nanos]; no other key; nanoseconds carried into seconds.
TEST(PayloadJson, DurationReaderRules) {
  // Wraps a duration text in a complete haptics record. The prefix is 23 characters long, so the
  // duration starts at column 24: {"nanos":0} ends at column 34, and that is where its missing
  // secs is reported.
  auto haptics = [](const std::string& duration) {
    return R"({"path":"p","duration":)" + duration + R"(,"frequency":0,"amplitude":1})";
  };
  // Nanoseconds of 1.5e9 become one more second: secs 1 and nanos 1500000000 read as {2,
  // 500000000}.
  auto read = rec::from_text<HapticsEvent>(haptics(R"({"secs":1,"nanos":1500000000})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->duration, (rec::Duration{2, 500'000'000}));
  // 2 s plus 500,000,000 ns converts to 2500 ms.
  EXPECT_EQ(rec::to_chrono(read->duration), std::chrono::milliseconds(2500));
  read = rec::from_text<HapticsEvent>(haptics(R"({"nanos":5,"secs":3})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->duration, (rec::Duration{3, 5}));
  // The array form is secs then nanos.
  read = rec::from_text<HapticsEvent>(haptics("[3,5]"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->duration, (rec::Duration{3, 5}));

  // nanos is a u32, so 4294967296 (2^32) is refused. With the largest u64 seconds, 999999999 ns
  // still fits, but 1000000000 ns would carry one second past the u64 range.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"secs":1,"nanos":2,"millis":3})",
       "unknown field `millis`, expected `secs` or `nanos` at line 1 column 51"},
      {R"({"secs":1,"secs":2,"nanos":0})", "duplicate field `secs` at line 1 column 39"},
      {R"({"nanos":0})", "missing field `secs` at line 1 column 34"},
      {R"({})", "missing field `secs` at line 1 column 25"},
      {R"({"secs":1})", "missing field `nanos` at line 1 column 33"},
      {"[1]", "invalid length 1, expected struct Duration at line 1 column 26"},
      {R"({"secs":1.5,"nanos":0})", "invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {R"({"secs":1,"nanos":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
      {R"({"secs":18446744073709551615,"nanos":999999999})", ""},
      {R"({"secs":18446744073709551615,"nanos":1000000000})",
       "overflow deserializing Duration at line 1 column 71"},
      {R"("10ms")", "invalid type: string \"10ms\", expected struct Duration at line 1 column 29"},
  };
  // Cases with an empty error must read successfully.
  for (const auto& [duration, error] : cases)
    EXPECT_EQ(read_error<HapticsEvent>(haptics(duration)), error) << duration;
}

// Packets carry a duration as 12 bytes: the seconds, then the nanoseconds, kept as they came (a
// decoded packet encodes back to its bytes); the same overflow is refused.
TEST(PayloadJson, DurationPacketForm) {
  // The expected bytes put the seconds low byte first, then the 9 nanoseconds in four bytes.
  const rec::Duration d{0x0102030405060708, 9};
  EXPECT_EQ(rec::to_binary(d), (rec::Bytes{8, 7, 6, 5, 4, 3, 2, 1, 9, 0, 0, 0}));
  EXPECT_EQ(rec::from_binary<rec::Duration>(rec::to_binary(d)), d);
  const rec::Bytes whole_second{1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xca, 0x9a, 0x3b};  // 1 s + 1,000,000,000 ns
  auto kept = rec::from_binary<rec::Duration>(whole_second);
  ASSERT_TRUE(kept);
  // Unlike the JSON reader, the packet reader does not carry the nanoseconds, so the record holds
  // 1,000,000,000 ns and encodes back to the same bytes.
  EXPECT_EQ(*kept, (rec::Duration{1, 1'000'000'000}));
  EXPECT_EQ(rec::to_binary(*kept), whole_second);
  // The carry happens only on conversion: 1 s plus 1e9 ns gives 2 s.
  EXPECT_EQ(rec::to_chrono(*kept), std::chrono::seconds(2));
  // The largest seconds value plus one carried second does not fit, so the packet is refused.
  const rec::Bytes overflow{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xca, 0x9a, 0x3b};
  auto bad = rec::from_binary<rec::Duration>(overflow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "overflow deserializing Duration");
  // Nine bytes hold the seconds but not the 4-byte nanoseconds, so only 1 of the 2 elements is
  // read.
  EXPECT_EQ(rec::from_binary<rec::Duration>(rec::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).error().text(),
            "unexpected end of data, expected struct Duration with 2 elements, read 1");
}

TEST(PayloadPaths, KnownIdsGiveTheirPathAndOthersTheUnknownText) {
  EXPECT_EQ(button_event_path(orvo::LEFT_TRIGGER_VALUE_ID), "/user/hand/left/input/trigger/value");
  EXPECT_EQ(device_event_path(orvo::HAND_LEFT_ID), "/user/hand/left");
  // The id in hex with its prefix, right-aligned in 16 characters.
  EXPECT_EQ(button_event_path(0x2a), "Unknown (ID:             0x2a)");
  // Here an id that is known to the device lookup is unknown to the button lookup, which shows
  // that the two tables are separate.
  EXPECT_EQ(button_event_path(orvo::HAND_LEFT_ID),
            "Unknown (ID: " + fmt::format("{:#x}", orvo::HAND_LEFT_ID) + ")");
  // This id takes 18 characters with its prefix, more than the 16-character width, so no padding
  // is added.
  EXPECT_EQ(device_event_path(0xfedcba9876543210), "Unknown (ID: 0xfedcba9876543210)");
}

}  // namespace
