/*
 * Checks the JSON form of the three statistics records: StatisticsSummary, GraphStatistics and the
 * nested BitrateDirectives. Writing emits every field in declared order, prints whole floats with
 * ".0", and writes non-finite floats as null. Reading accepts keys in any order, skips unknown
 * keys, accepts the array form and integers for float fields, and treats optional directive fields
 * as absent when their key is missing or null. Errors give the exact message and column: a missing
 * required field is named at the end of the object, and a duplicate key is named at its second
 * occurrence.
 */
#include "orvo/events/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orvo/record/record.hpp"

namespace {

using namespace orvo_events;
namespace rec = orvo::record;

// A default BitrateDirectives: its six optional limits are null and the requested bitrate is 0.0.
const std::string DEFAULT_DIRECTIVES =
    R"({"scaled_calculated_throughput_bps":null,"decoder_latency_limiter_bps":null,)"
    R"("network_latency_limiter_bps":null,"encoder_latency_limiter_bps":null,"manual_max_throughput_bps":null,)"
    R"("manual_min_throughput_bps":null,"requested_bitrate_bps":0.0})";

// Every field of a graph sample with the given directives, or without them.
std::string graph_json(std::optional<std::string> directives) {
  // Builds a GraphStatistics text with every field; std::nullopt leaves out the whole
  // bitrate_directives key, so the missing-field error can be checked.
  return R"({"total_pipeline_latency_s":0.05,"game_time_s":0.01,"server_compositor_s":0.0,"encoder_s":0.004,)"
         R"("network_s":0.02,"decoder_s":0.008,"decoder_queue_s":0.001,"client_compositor_s":0.002,)"
         R"("vsync_queue_s":0.005,"client_fps":72.0,"server_fps":72.0,)" +
         (directives ? R"("bitrate_directives":)" + *directives + "," : "") +
         R"("throughput_bps":3.5e7,"bitrate_bps":3e7})";
}

// Integer fields keep integer form, and float fields keep a trailing ".0" when whole, as in 30.0.
TEST(StatisticsJson, WritesEveryFieldInOrderWithFloatsInShortestForm) {
  EXPECT_EQ(rec::to_compact_text(BitrateDirectives{}), DEFAULT_DIRECTIVES);
  StatisticsSummary summary{.video_packets_total = 1000,
                            .video_mbits_per_sec = 30.0f,
                            .total_latency_ms = 0.1f,
                            .client_fps = 72,
                            .battery_hmd = 99,
                            .hmd_plugged = true};
  EXPECT_EQ(
      rec::to_compact_text(summary),
      R"({"video_packets_total":1000,"video_packets_per_sec":0,"video_mbytes_total":0,)"
      R"("video_mbits_per_sec":30.0,"total_latency_ms":0.1,"network_latency_ms":0.0,"encode_latency_ms":0.0,)"
      R"("decode_latency_ms":0.0,"packets_lost_total":0,"packets_lost_per_sec":0,"client_fps":72,)"
      R"("server_fps":0,"battery_hmd":99,"hmd_plugged":true})");
  // 1e8f is written out in full as 100000000.0, not in exponent form.
  GraphStatistics graph{.client_fps = 72.0f, .bitrate_directives = {.manual_max_throughput_bps = 1e8f}};
  const std::string text = rec::to_compact_text(graph);
  // Checked by substring, because the rest of the text is all defaults.
  EXPECT_NE(text.find(R"("client_fps":72.0,"server_fps":0.0,"bitrate_directives":{)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("manual_max_throughput_bps":100000000.0,)"), std::string::npos) << text;
}

// Keys in any order give the same record; writing it again restores the declared order.
TEST(StatisticsJson, KeysInAnyOrderAndArraysReadTheSameRecord) {
  auto ordered = rec::from_text<GraphStatistics>(graph_json(DEFAULT_DIRECTIVES));
  ASSERT_TRUE(ordered) << ordered.error().text();
  // The same values, reversed, with an unknown key, integer values for float fields and the
  // directives in array form; all of them must read as the same record.
  const std::string reordered =
      R"({"bitrate_bps":3e7,"throughput_bps":3.5e7,"unknown":{"a":[1,2]},"bitrate_directives":[null,null,null,null,null,null,0],)"
      R"("server_fps":72,"client_fps":72,"vsync_queue_s":0.005,"client_compositor_s":0.002,"decoder_queue_s":0.001,)"
      R"("decoder_s":0.008,"network_s":0.02,"encoder_s":0.004,"server_compositor_s":0,"game_time_s":0.01,)"
      R"("total_pipeline_latency_s":0.05})";
  auto shuffled = rec::from_text<GraphStatistics>(reordered);
  ASSERT_TRUE(shuffled) << shuffled.error().text();
  EXPECT_EQ(*shuffled, *ordered);
  // Writing both records back gives identical texts, in declared key order.
  EXPECT_EQ(rec::to_compact_text(*shuffled), rec::to_compact_text(*ordered));

  // The array form lists all 7 directive fields in order; an integer is accepted for the float.
  auto directives = rec::from_text<BitrateDirectives>("[null,null,null,null,null,null,30000000]");
  ASSERT_TRUE(directives);
  EXPECT_EQ(directives->requested_bitrate_bps, 3e7f);
  EXPECT_FALSE(directives->scaled_calculated_throughput_bps);
  // Only requested_bitrate_bps is required; the optional fields may be left out.
  EXPECT_EQ(rec::from_text<BitrateDirectives>(R"({"requested_bitrate_bps":0})"), BitrateDirectives{});
}

// Not a number and the infinities are written as null: an optional reads back absent, a plain
// float no longer reads.
TEST(StatisticsJson, NonFiniteFloatsAreWrittenAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN in an optional field is written as null and reads back as absent, which is not the value
  // that was written.
  BitrateDirectives d{.decoder_latency_limiter_bps = nan, .requested_bitrate_bps = 1.0f};
  const std::string text = rec::to_compact_text(d);
  EXPECT_NE(text.find(R"("decoder_latency_limiter_bps":null)"), std::string::npos);
  auto back = rec::from_text<BitrateDirectives>(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->decoder_latency_limiter_bps);

  // An infinity in a plain float field is also written as null, so the written record can no
  // longer be read.
  GraphStatistics g{.network_s = std::numeric_limits<float>::infinity()};
  auto graph = rec::from_text<GraphStatistics>(rec::to_compact_text(g));
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message, "invalid type: null, expected f32");
}

// Returns an empty string on success, or the full error text with its position on failure.
template <class T>
std::string read_error(const std::string& text) {
  auto read = rec::from_text<T>(text);
  return read ? std::string() : read.error().text();
}

TEST(StatisticsJson, ReaderErrors) {
  // All summary fields except client_fps, which each case appends with a different value.
  const std::string summary_fields =
      R"("video_packets_total":1,"video_packets_per_sec":2,"video_mbytes_total":3,"video_mbits_per_sec":4,)"
      R"("total_latency_ms":5,"network_latency_ms":6,"encode_latency_ms":7,"decode_latency_ms":8,)"
      R"("packets_lost_total":9,"packets_lost_per_sec":10,"server_fps":72,"battery_hmd":50,"hmd_plugged":false)";
  EXPECT_EQ(read_error<StatisticsSummary>("{" + summary_fields + R"(,"client_fps":72})"), "");
  // A fractional number is refused where an integer is expected.
  EXPECT_EQ(read_error<StatisticsSummary>("{" + summary_fields + R"(,"client_fps":72.5})"),
            "invalid type: floating point `72.5`, expected u32 at line 1 column 305");
  EXPECT_EQ(read_error<StatisticsSummary>("{" + summary_fields + R"(,"client_fps":-1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 303");
  // 4294967296 is 2^32, one above the u32 maximum. The key ends at column 14, and the ten digits
  // end at column 25.
  EXPECT_EQ(read_error<StatisticsSummary>(R"({"battery_hmd":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 25");
  // 1e3 is a floating-point token even though its value is whole, and it is reported as 1000.0.
  EXPECT_EQ(read_error<StatisticsSummary>(R"({"video_packets_total":1e3})"),
            "invalid type: floating point `1000.0`, expected u64 at line 1 column 26");
  // The first missing field in declared order is reported, at the object's closing brace.
  EXPECT_EQ(read_error<GraphStatistics>(R"({"client_fps":72.5})"),
            "missing field `total_pipeline_latency_s` at line 1 column 19");
  EXPECT_EQ(read_error<StatisticsSummary>("{}"), "missing field `video_packets_total` at line 1 column 2");
  EXPECT_EQ(read_error<GraphStatistics>("{}"), "missing field `total_pipeline_latency_s` at line 1 column 2");
  EXPECT_EQ(read_error<BitrateDirectives>("{}"), "missing field `requested_bitrate_bps` at line 1 column 2");
  // Column 282 is the closing brace of the graph text that has no directives.
  EXPECT_EQ(read_error<GraphStatistics>(graph_json(std::nullopt)),
            "missing field `bitrate_directives` at line 1 column 282");
  // A repeated key fails before its second value is read, even when both are equal.
  EXPECT_EQ(read_error<BitrateDirectives>(R"({"requested_bitrate_bps":1,"requested_bitrate_bps":1})"),
            "duplicate field `requested_bitrate_bps` at line 1 column 50");
  // An array shorter than the 7 fields is refused, with its length.
  EXPECT_EQ(read_error<BitrateDirectives>("[null]"),
            "invalid length 1, expected struct BitrateDirectives with 7 elements at line 1 column 6");
  // An eighth element is reported as trailing text once the seventh has been read.
  EXPECT_EQ(read_error<BitrateDirectives>("[null,null,null,null,null,null,1,2]"),
            "trailing characters at line 1 column 34");
  EXPECT_EQ(read_error<StatisticsSummary>("true"),
            "invalid type: boolean `true`, expected struct StatisticsSummary at line 1 column 4");
  // A number where the nested record is expected names BitrateDirectives, not GraphStatistics.
  EXPECT_EQ(read_error<GraphStatistics>(graph_json("7")),
            "invalid type: integer `7`, expected struct BitrateDirectives at line 1 column 263");
}

}  // namespace
