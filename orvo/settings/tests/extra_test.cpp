// The extra section: its schema entries with their texts and flags, its two JSON forms, and the
// reading cases particular to its records (the generic rules are tested in orvo/record).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/json/parse.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/extra.hpp"
#include "schema_rows.hpp"
#include "test_support.hpp"

namespace orvo_session::settings {
namespace {

namespace rec = orvo::record;
namespace json = orvo::json;
using rec::Reader;
using rec::testing::error_of;
using rec::testing::ErrorOf;

// A defaults form whose values differ from one another where they can, so that each schema
// default is seen to come from its own field.
ExtraConfigDefault sample() {
  // Designated initializers name only the members that differ from their neighbours; each unnamed
  // member, such as every debug group but encoder, keeps its member initializer, which the stored
  // text in StoredAndRuntimeShapes shows as false. A switch keeps its content even while disabled,
  // so the rolling files still carry a duration of 600 and the notice still carries a version
  // text.
  return {
      .steamvr_launcher = {.open_close_steamvr_with_dashboard = true},
      .capture = {.startup_video_recording = true,
                  .rolling_video_files = {.enabled = false, .content = {.duration_s = 600}},
                  .capture_frame_dir = "/tmp"},
      .logging = {.show_notification_tip = true,
                  .prefer_backtrace = false,
                  .notification_level = {LogSeverityDefaultVariant::Info},
                  .client_log_report_level = {.enabled = false,
                                              .content = {LogSeverityDefaultVariant::Warning}},
                  .show_raw_events = {.enabled = true, .content = {.hide_spammy_events = true}},
                  .log_to_disk = true,
                  .log_tracking = false,
                  .log_button_presses = true,
                  .log_haptics = false,
                  .debug_groups = {.encoder = true}},
      .patches = {.linux_async_compute = true, .linux_async_reprojection = false},
      .velocities_multiplier = 1.5f,
      .open_setup_wizard = true,
      .new_version_popup = {.enabled = false, .content = {.hide_while_version = "20.14.0"}},
  };
}

// Each row pairs a dotted path with three descriptions: the node, its texts as key=value, and its
// flags. The rows run depth first in declaration order. A switch row is followed by a ".content"
// row, and a choice row is followed by one "no data" row per variant in the order Error, Warning,
// Info, Debug.
TEST(ExtraSection, SchemaEntriesTextsAndFlags) {
  // The restart flag repeats on many rows, so it is held once here and shared.
  const std::string restart = "steamvr-restart";
  // A disabled switch is described as "switch off" even when its content has values, as with
  // rolling_video_files, whose content row still reports 600. The "hidden" flag on patches sits on
  // the section row only; its two children carry only the restart flag.
  const std::vector<schema_test::Row> expected = {
      {"steamvr_launcher", "section", "", ""},
      {"steamvr_launcher.open_close_steamvr_with_dashboard", "bool true",
       "display_name=Open and close SteamVR with dashboard", ""},
      {"capture", "section", "", ""},
      {"capture.startup_video_recording", "bool true",
       "display_name=Start video recording at client connection", ""},
      {"capture.rolling_video_files", "switch off", "", ""},
      {"capture.rolling_video_files.content", "section", "", ""},
      {"capture.rolling_video_files.content.duration_s", "number 600 unsigned text-box suffix=s",
       "display_name=Duration", ""},
      {"capture.capture_frame_dir", "text \"/tmp\"", "", restart},
      {"logging", "section", "", ""},
      {"logging.show_notification_tip", "bool true", "help=Notification tips teach you how to use Orvo", ""},
      {"logging.prefer_backtrace", "bool false",
       "help=This applies only to certain error or warning messages.", restart},
      {"logging.notification_level", "choice Info", "", "real-time"},
      {"logging.notification_level.Error", "no data", "", ""},
      {"logging.notification_level.Warning", "no data", "", ""},
      {"logging.notification_level.Info", "no data", "", ""},
      {"logging.notification_level.Debug", "no data", "", ""},
      {"logging.client_log_report_level", "switch off", "", ""},
      {"logging.client_log_report_level.content", "choice Warning", "", ""},
      {"logging.client_log_report_level.content.Error", "no data", "", ""},
      {"logging.client_log_report_level.content.Warning", "no data", "", ""},
      {"logging.client_log_report_level.content.Info", "no data", "", ""},
      {"logging.client_log_report_level.content.Debug", "no data", "", ""},
      {"logging.show_raw_events", "switch on", "", "real-time"},
      {"logging.show_raw_events.content", "section", "", ""},
      {"logging.show_raw_events.content.hide_spammy_events", "bool true", "", "real-time"},
      {"logging.log_to_disk", "bool true", "help=Write logs into the session_log.txt file.", ""},
      {"logging.log_tracking", "bool false", "", "real-time"},
      {"logging.log_button_presses", "bool true", "", "real-time"},
      {"logging.log_haptics", "bool false", "", "real-time"},
      {"logging.debug_groups", "section",
       "help=These settings enable extra spammy logs for debugging purposes.", ""},
      {"logging.debug_groups.server_impl", "bool false", "", restart},
      {"logging.debug_groups.client_impl", "bool false", "", restart},
      {"logging.debug_groups.server_core", "bool false", "", restart},
      {"logging.debug_groups.client_core", "bool false", "", restart},
      {"logging.debug_groups.connection", "bool false", "", restart},
      {"logging.debug_groups.sockets", "bool false", "", restart},
      {"logging.debug_groups.server_gfx", "bool false", "", restart},
      {"logging.debug_groups.client_gfx", "bool false", "", restart},
      {"logging.debug_groups.encoder", "bool true", "", restart},
      {"logging.debug_groups.decoder", "bool false", "", restart},
      {"patches", "section", "", "hidden"},
      {"patches.linux_async_compute", "bool true",
       "help=Async Compute is currently broken in SteamVR, keep disabled. ONLY FOR TESTING.", restart},
      {"patches.linux_async_reprojection", "bool false",
       "help=Async reprojection only works if you can always hit at least half of your refresh rate.",
       restart},
      {"velocities_multiplier", "number 1.5 float text-box",
       "help=Linear and angular velocity multiplier for debug purposes.\nIt does not update in real time.",
       ""},
      {"open_setup_wizard", "bool true", "", ""},
      {"new_version_popup", "switch off", "", ""},
      {"new_version_popup.content", "section", "", ""},
      {"new_version_popup.content.hide_while_version", "text \"20.14.0\"", "", ""},
  };
  // The schema is built from the form handed in, so every default in the rows traces back to a
  // field of sample() and not to a fixed table.
  const rec::SchemaNode node = rec::schema(sample());
  EXPECT_EQ(schema_test::describe(node), "section");  // the extra section itself is not collapsible
  schema_test::expect_rows(schema_test::rows(node), expected);

  // The help text of the velocity multiplier is two lines and 91 characters, with no line feed at
  // the end.
  const auto& entries = std::get<rec::SchemaNode::Section>(node.kind).entries;
  // Entry 4 is velocities_multiplier, because steamvr_launcher, capture, logging and patches come
  // before it in declaration order. Reading its "help" string straight from the node checks the
  // embedded line feed and its length without the row formatting in between.
  EXPECT_EQ(entries.at(4).strings.at("help").size(), 91u);
}

// Only the values changed here are asserted. The remaining rows are assumed to match the previous
// test.
TEST(ExtraSection, SchemaCarriesOtherDefaults) {
  // The defaults come from the form given: every value flipped shows in the nodes.
  ExtraConfigDefault d = sample();
  // Turning the switch on while setting a zero duration shows that zero is kept as a default and
  // that the switch state is read from its own field.
  d.capture.rolling_video_files = {.enabled = true, .content = {.duration_s = 0}};
  // Only the variant of the choice is replaced. The surrounding logging values stay as in
  // sample().
  d.logging.notification_level.variant = LogSeverityDefaultVariant::Debug;
  d.logging.client_log_report_level = {.enabled = true, .content = {LogSeverityDefaultVariant::Error}};
  // An empty version text must show as an empty quoted text, "text \"\"", and not be dropped or
  // turned into the row's absence.
  d.new_version_popup = {.enabled = true, .content = {.hide_while_version = ""}};
  // 0.1f has no exact binary form. Widened to double it is 0.100000001490116119384765625, whose
  // shortest double text is the value checked below.
  d.velocities_multiplier = 0.1f;
  // The rows are built once and searched by the lambda below, one call per asserted path.
  const auto rows = schema_test::rows(rec::schema(d));
  // When a path has no row, the lambda returns "absent", so a renamed or missing entry fails the
  // comparison with a readable value instead of throwing.
  auto node_at = [&](const std::string& path) {
    for (const auto& row : rows)
      if (row.path == path) return row.node;
    return std::string("absent");
  };
  EXPECT_EQ(node_at("capture.rolling_video_files"), "switch on");
  EXPECT_EQ(node_at("capture.rolling_video_files.content.duration_s"), "number 0 unsigned text-box suffix=s");
  EXPECT_EQ(node_at("logging.notification_level"), "choice Debug");
  EXPECT_EQ(node_at("logging.client_log_report_level"), "switch on");
  EXPECT_EQ(node_at("logging.client_log_report_level.content"), "choice Error");
  EXPECT_EQ(node_at("new_version_popup"), "switch on");
  EXPECT_EQ(node_at("new_version_popup.content.hide_while_version"), "text \"\"");
  // The float is widened exactly, not through its shortest decimal.
  EXPECT_EQ(node_at("velocities_multiplier"), "number 0.10000000149011612 float text-box");

  // A duration beyond 2^53 becomes the nearest 64-bit float.
  const rec::SchemaNode rolling =
      rec::schema(RollingVideoFilesConfigDefault{.duration_s = (std::uint64_t{1} << 53) + 1});
  // 2^53 + 1 = 9007199254740993 cannot be held in a double. Rounding to the nearest value, with
  // ties going to even, gives 9007199254740992. Row 0 is the duration itself, because the schema
  // here is built from the content record alone.
  EXPECT_EQ(schema_test::rows(rolling).at(0).node, "number 9007199254740992 unsigned text-box suffix=s");
}

// The stored form written compactly, the runtime form converted from it, and the runtime form
// written back: each switch in its own shape, keys in declaration order.
TEST(ExtraSection, StoredAndRuntimeShapes) {
  // One defaults form feeds all three shapes below, so the stored and runtime texts differ only
  // where switches and choices change shape.
  const ExtraConfigDefault d = sample();
  // In the stored shape every switch is an object with "enabled" and "content", even when
  // disabled, and every choice is an object with a single "variant" key.
  EXPECT_EQ(
      rec::to_compact_text(d),
      R"({"steamvr_launcher":{"open_close_steamvr_with_dashboard":true},)"
      R"("capture":{"startup_video_recording":true,)"
      R"("rolling_video_files":{"enabled":false,"content":{"duration_s":600}},"capture_frame_dir":"/tmp"},)"
      R"("logging":{"show_notification_tip":true,"prefer_backtrace":false,)"
      R"("notification_level":{"variant":"Info"},)"
      R"("client_log_report_level":{"enabled":false,"content":{"variant":"Warning"}},)"
      R"("show_raw_events":{"enabled":true,"content":{"hide_spammy_events":true}},)"
      R"("log_to_disk":true,"log_tracking":false,"log_button_presses":true,"log_haptics":false,)"
      R"("debug_groups":{"server_impl":false,"client_impl":false,"server_core":false,)"
      R"("client_core":false,"connection":false,"sockets":false,"server_gfx":false,)"
      R"("client_gfx":false,"encoder":true,"decoder":false}},)"
      R"("patches":{"linux_async_compute":true,"linux_async_reprojection":false},)"
      R"("velocities_multiplier":1.5,"open_setup_wizard":true,)"
      R"("new_version_popup":{"enabled":false,"content":{"hide_while_version":"20.14.0"}}})");

  // In the runtime shape a disabled switch is the bare string "Disabled" and its content is gone.
  // An enabled switch is {"Enabled": content}, as show_raw_events shows, and a choice is its bare
  // variant name.
  const std::string runtime_text =
      R"({"steamvr_launcher":{"open_close_steamvr_with_dashboard":true},)"
      R"("capture":{"startup_video_recording":true,"rolling_video_files":"Disabled","capture_frame_dir":"/tmp"},)"
      R"("logging":{"show_notification_tip":true,"prefer_backtrace":false,"notification_level":"Info",)"
      R"("client_log_report_level":"Disabled","show_raw_events":{"Enabled":{"hide_spammy_events":true}},)"
      R"("log_to_disk":true,"log_tracking":false,"log_button_presses":true,"log_haptics":false,)"
      R"("debug_groups":{"server_impl":false,"client_impl":false,"server_core":false,)"
      R"("client_core":false,"connection":false,"sockets":false,"server_gfx":false,)"
      R"("client_gfx":false,"encoder":true,"decoder":false}},)"
      R"("patches":{"linux_async_compute":true,"linux_async_reprojection":false},)"
      R"("velocities_multiplier":1.5,"open_setup_wizard":true,"new_version_popup":"Disabled"})";
  // The conversion needs the schema next to the value tree, since the tree alone cannot tell a
  // switch or a choice from an ordinary section. Any failure is returned as an error rather than
  // thrown.
  auto converted = rec::stored_to_runtime(rec::to_value(d), rec::schema(d));
  ASSERT_TRUE(converted) << converted.error().text();
  // Reading the converted tree into ExtraConfig confirms that the converter's output is exactly
  // what the runtime reader accepts.
  auto runtime = rec::from_value<ExtraConfig>(*converted);
  ASSERT_TRUE(runtime) << runtime.error().text();
  EXPECT_EQ(rec::to_compact_text(*runtime), runtime_text);

  // Switched on, the runtime switches hold their content.
  ExtraConfig on = *runtime;
  // A runtime switch is turned on by assigning its content. Here the content is a plain severity,
  // which is written as {"Enabled":"Error"}.
  on.logging.client_log_report_level = LogSeverity::Error;
  // Rolling files is a switch whose content is a record, so enabling it writes a nested object
  // under "Enabled".
  on.capture.rolling_video_files = RollingVideoFilesConfig{.duration_s = 5};
  on.new_version_popup = NewVersionPopupConfig{.hide_while_version = "21.0.0"};
  const std::string on_text = rec::to_compact_text(on);
  // Only substrings are searched, so these checks stay independent of the keys around each switch.
  EXPECT_NE(on_text.find(R"("client_log_report_level":{"Enabled":"Error"})"), std::string::npos);
  EXPECT_NE(on_text.find(R"("rolling_video_files":{"Enabled":{"duration_s":5}})"), std::string::npos);
  EXPECT_NE(on_text.find(R"("new_version_popup":{"Enabled":{"hide_while_version":"21.0.0"}})"),
            std::string::npos);
  // Reading the written text back and comparing it with the whole record shows that every enabled
  // shape reads into the same values it was written from.
  auto back = rec::from_value<ExtraConfig>(*json::parse(on_text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, on);

  // The value tree sorts the keys; the text writers keep declaration order.
  std::vector<std::string> capture_keys, logging_keys;
  // The value tree comes from the defaults form, so its capture and logging objects use the stored
  // shape. Only their key order is examined here.
  const json::Value tree = rec::to_value(d);
  // items() yields keys alphabetically, as the expected lists below show, unlike the declaration
  // order of the compact text above.
  for (const auto& [key, value] : tree.at("capture").items()) capture_keys.push_back(key);
  for (const auto& [key, value] : tree.at("logging").items()) logging_keys.push_back(key);
  EXPECT_EQ(capture_keys, (std::vector<std::string>{"capture_frame_dir", "rolling_video_files",
                                                    "startup_video_recording"}));
  EXPECT_EQ(logging_keys,
            (std::vector<std::string>{"client_log_report_level", "debug_groups", "log_button_presses",
                                      "log_haptics", "log_to_disk", "log_tracking", "notification_level",
                                      "prefer_backtrace", "show_notification_tip", "show_raw_events"}));
  // A choice alone, outside any section, is written as an object with a single "variant" key, the
  // same shape it has inside logging.
  EXPECT_EQ(rec::to_compact_text(LogSeverityDefault{LogSeverityDefaultVariant::Warning}),
            R"({"variant":"Warning"})");
}

// The second argument to expect_round_trip names each case, so a failure points to the value that
// did not survive.
TEST(ExtraSection, RoundTripsInEveryForm) {
  using rec::testing::expect_round_trip;
  // The plain sample comes first, so a failure in the odd case below can be told apart from a
  // general one.
  expect_round_trip(sample(), "ExtraConfigDefault");
  // The odd copy changes only values whose writing needs escaping or exact digits. Every other
  // field stays as in sample().
  ExtraConfigDefault odd = sample();
  odd.new_version_popup.content.hide_while_version = "";
  // The text mixes a backslash, embedded double quotes, a two-byte UTF-8 sequence and a trailing
  // line feed, each of which the text writers must escape or pass through unchanged.
  odd.capture.capture_frame_dir = "C:\\frames \"quoted\" \xc3\xa9\n";
  // UINT64_MAX is far beyond 2^53, so it survives only if the unsigned integer is never routed
  // through a double.
  odd.capture.rolling_video_files.content.duration_s = UINT64_MAX;
  // In C++, -0.0f == 0.0f is true, so this value puts the writing of the float's sign under test,
  // not just equality.
  odd.velocities_multiplier = -0.0f;
  expect_round_trip(odd, "ExtraConfigDefault, odd texts and numbers");
  // A version with pre-release and build parts must stay one opaque text and not be parsed as a
  // version.
  expect_round_trip(NewVersionPopupConfigDefault{"20.14.0-rc.1+nightly"}, "NewVersionPopupConfigDefault");
  // A bare variant enumerator round trips on its own, outside the record that holds it.
  expect_round_trip(LogSeverityDefaultVariant::Debug, "LogSeverityDefaultVariant");

  // A copy shares nothing with its source.
  ExtraConfigDefault copy = sample();
  // Changing the copy must not reach later results of sample(), which builds a fresh value on
  // every call.
  copy.new_version_popup.content.hide_while_version = "changed";
  // This check holds only because the copy's string owns its own characters.
  EXPECT_EQ(sample().new_version_popup.content.hide_while_version, "20.14.0");
}

// A table of inputs, each read as one record type and compared with the exact error text. Most
// cases are typed in by hand so that the key order, spacing and positions are fixed.
TEST(ExtraSection, ReadingCases) {
  // Each case names the type to read, the reader to use, the input text and the message expected.
  struct Case {
    // error_of<T> reads the input as T and returns its error message, or "ok" when it reads.
    ErrorOf read;
    // Reader::Value parses into a tree first. Reader::Text reads the characters directly, and its
    // messages end with a line and column, so every duplicate-key case uses it.
    Reader reader;
    std::string input;
    std::string error;  // "ok" when it reads
  };
  // The stored text of sample() is the source for the positional sequence built by stored_values.
  const std::string stored = rec::to_compact_text(sample());
  // Erasing keys from the sample's tree gives a stored section missing exactly those fields. With
  // two missing, the error names only the first one in declaration order.
  auto stored_without = [&](std::initializer_list<const char*> keys) {
    json::Value v = rec::to_value(sample());
    for (const char* k : keys) v.erase(k);
    return v.dump();
  };
  // Works like stored_without but on the logging record alone. With prefer_backtrace and
  // log_haptics both removed, only prefer_backtrace is reported.
  auto logging_without = [&](std::initializer_list<const char*> keys) {
    json::Value v = rec::to_value(sample().logging);
    for (const char* k : keys) v.erase(k);
    return v.dump();
  };
  // Records also read from arrays holding their values in declaration order, so the first count
  // values of the stored section form a positional input.
  auto stored_values = [&](std::size_t count) {
    // The section as a sequence of its values in declaration order.
    const json::Value v = *json::parse(stored);
    // The array starts empty and grows until it holds count values, so count 7 gives the full
    // section and 6 drops new_version_popup.
    json::Value out = json::Value::array();
    for (const char* k : {"steamvr_launcher", "capture", "logging", "patches", "velocities_multiplier",
                          "open_setup_wizard", "new_version_popup"})
      if (out.size() < count) out.push_back(v.at(k));
    // The dumped text is read with Reader::Value, like the other generated inputs.
    return out.dump();
  };
  // A variant reads from its name or from a single-key map whose value is null, and names are
  // case-sensitive. Array inputs report their expected length when too short and "fewer elements"
  // when too long. A "gui_collapsed" key is skipped wherever it appears. Text-reader columns point
  // at the offending character: in {"variant": "Info", "variant": "Info"}, column 29 is the
  // closing quote of the second key. In {"variant": {"Debug": 0}}, column 23 is the 0.
  const Case cases[] = {
      // Severity and debug groups.
      {error_of<LogSeverityDefault>, Reader::Value, R"({"variant": {"Debug": null}})", "ok"},
      {error_of<LogSeverityDefault>, Reader::Text, R"({"variant": {"Debug": 0}})",
       "invalid type: integer `0`, expected unit at line 1 column 23"},
      {error_of<LogSeverityDefault>, Reader::Value, R"({"variant": "debug"})",
       "unknown variant `debug`, expected one of `Error`, `Warning`, `Info`, `Debug`"},
      {error_of<LogSeverityDefault>, Reader::Value, R"({"variant": 3})",
       "invalid type: integer `3`, expected string or map"},
      {error_of<LogSeverityDefault>, Reader::Value, R"({"variant": {}})",
       "invalid value: map, expected map with a single key"},
      {error_of<LogSeverityDefault>, Reader::Value, "2",
       "invalid type: integer `2`, expected struct LogSeverityDefault"},
      {error_of<LogSeverityDefault>, Reader::Value, R"({"variant": "Error", "gui_collapsed": false})", "ok"},
      {error_of<LogSeverityDefault>, Reader::Value, "{}", "missing field `variant`"},
      {error_of<LogSeverityDefault>, Reader::Text, R"({"variant": "Info", "variant": "Info"})",
       "duplicate field `variant` at line 1 column 29"},
      {error_of<LogSeverityDefault>, Reader::Value, R"(["Info"])", "ok"},
      {error_of<LogSeverityDefault>, Reader::Value, "[]",
       "invalid length 0, expected struct LogSeverityDefault with 1 element"},
      {error_of<DebugGroupsConfigDefault>, Reader::Value, "true",
       "invalid type: boolean `true`, expected struct DebugGroupsConfigDefault"},
      {error_of<DebugGroupsConfigDefault>, Reader::Value,
       R"({"server_impl": false, "client_impl": false, "server_core": false, "connection": false,)"
       R"( "sockets": false, "server_gfx": false, "client_gfx": false, "encoder": true})",
       "missing field `client_core`"},
      {error_of<DebugGroupsConfigDefault>, Reader::Value, "[false, false, false, false, false]",
       "invalid length 5, expected struct DebugGroupsConfigDefault with 10 elements"},
      // Logging.
      {error_of<LoggingConfig>, Reader::Value,
       R"({"show_notification_tip": true, "prefer_backtrace": false, "notification_level": "Warning",)"
       R"( "client_log_report_level": "Disabled", "show_raw_events": {"Enabled": {"hide_spammy_events": false}},)"
       R"( "log_to_disk": true, "log_tracking": false, "log_button_presses": false, "log_haptics": false,)"
       R"( "debug_groups": [false, false, false, false, false, false, false, false, false, true]})",
       "ok"},
      {error_of<LoggingConfigDefault>, Reader::Value, logging_without({"prefer_backtrace", "log_haptics"}),
       "missing field `prefer_backtrace`"},
      {error_of<LoggingConfigDefault>, Reader::Value,
       R"([true, false, {"variant": "Info"},)"
       R"( {"enabled": true, "content": {"variant": "Error"}},)"
       R"( {"enabled": false, "content": [false]},)"
       R"( true, false, false, false])",
       "invalid length 9, expected struct LoggingConfigDefault with 10 elements"},
      {error_of<LoggingConfig>, Reader::Value, "[]",
       "invalid length 0, expected struct LoggingConfig with 10 elements"},
      {error_of<LoggingConfigDefault>, Reader::Value, "\"Info\"",
       "invalid type: string \"Info\", expected struct LoggingConfigDefault"},
      // Capture.
      {error_of<CaptureConfig>, Reader::Value,
       R"({"startup_video_recording": false, "rolling_video_files": "Disabled"})",
       "missing field `capture_frame_dir`"},
      {error_of<CaptureConfigDefault>, Reader::Value,
       R"({"rolling_video_files": {"enabled": false, "content": [5]}})",
       "missing field `startup_video_recording`"},
      {error_of<CaptureConfigDefault>, Reader::Text,
       R"({"startup_video_recording": true, "startup_video_recording": true})",
       "duplicate field `startup_video_recording` at line 1 column 59"},
      {error_of<CaptureConfigDefault>, Reader::Value,
       R"([false, {"enabled": false, "content": {"duration_s": 5}}, "/tmp"])", "ok"},
      {error_of<CaptureConfigDefault>, Reader::Value, "[false]",
       "invalid length 1, expected struct CaptureConfigDefault with 3 elements"},
      {error_of<CaptureConfig>, Reader::Value, "[false]",
       "invalid length 1, expected struct CaptureConfig with 3 elements"},
      {error_of<CaptureConfigDefault>, Reader::Value, "7",
       "invalid type: integer `7`, expected struct CaptureConfigDefault"},
      {error_of<RollingVideoFilesConfigDefault>, Reader::Value, R"({"duration_s": 2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {error_of<RollingVideoFilesConfig>, Reader::Value, R"({"duration_s": -1})",
       "invalid value: integer `-1`, expected u64"},
      {error_of<RollingVideoFilesConfig>, Reader::Value, R"({"duration_s": 18446744073709551615})", "ok"},
      {error_of<RollingVideoFilesConfigDefault>, Reader::Value,
       R"({"duration_s": 30, "gui_collapsed": false})", "ok"},
      {error_of<RollingVideoFilesConfigDefault>, Reader::Value, "[]",
       "invalid length 0, expected struct RollingVideoFilesConfigDefault with 1 element"},
      // New-version notice.
      {error_of<NewVersionPopupConfigDefault>, Reader::Value, "{}", "missing field `hide_while_version`"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Text,
       R"({"hide_while_version": "a", "hide_while_version": "b"})",
       "duplicate field `hide_while_version` at line 1 column 48"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Value, R"(["20.14.0"])", "ok"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Value, "[]",
       "invalid length 0, expected struct NewVersionPopupConfigDefault with 1 element"},
      {error_of<NewVersionPopupConfig>, Reader::Value, "[]",
       "invalid length 0, expected struct NewVersionPopupConfig with 1 element"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Value, R"({"hide_while_version": 20})",
       "invalid type: integer `20`, expected a string"},
      {error_of<NewVersionPopupConfig>, Reader::Value, R"({"hide_while_version": false})",
       "invalid type: boolean `false`, expected a string"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Value, "20",
       "invalid type: integer `20`, expected struct NewVersionPopupConfigDefault"},
      {error_of<NewVersionPopupConfigDefault>, Reader::Value,
       R"({"gui_collapsed": true, "hide_while_version": ""})", "ok"},
      // Launcher, patches and raw events.
      {error_of<PatchesDefault>, Reader::Value,
       R"({"linux_async_reprojection": true, "linux_async_compute": false})", "ok"},
      {error_of<PatchesDefault>, Reader::Value, R"({"linux_async_compute": true})",
       "missing field `linux_async_reprojection`"},
      {error_of<RawEventsConfigDefault>, Reader::Text,
       R"({"hide_spammy_events": true, "hide_spammy_events": true})",
       "duplicate field `hide_spammy_events` at line 1 column 49"},
      {error_of<PatchesDefault>, Reader::Value, "[false, true]", "ok"},
      {error_of<PatchesDefault>, Reader::Value, "[true]",
       "invalid length 1, expected struct PatchesDefault with 2 elements"},
      {error_of<Patches>, Reader::Value, "[false, true, true]",
       "invalid length 3, expected fewer elements in array"},
      {error_of<SteamvrLauncherDefault>, Reader::Value,
       R"({"open_close_steamvr_with_dashboard": true, "gui_collapsed": false})", "ok"},
      {error_of<RawEventsConfig>, Reader::Value, R"({"hide_spammy_events": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {error_of<SteamvrLauncherDefault>, Reader::Value, "1",
       "invalid type: integer `1`, expected struct SteamvrLauncherDefault"},
      {error_of<SteamvrLauncher>, Reader::Value, "[]",
       "invalid length 0, expected struct SteamvrLauncher with 1 element"},
      {error_of<RawEventsConfigDefault>, Reader::Value, "[]",
       "invalid length 0, expected struct RawEventsConfigDefault with 1 element"},
      // The section.
      {error_of<ExtraConfigDefault>, Reader::Value, stored_without({"capture", "open_setup_wizard"}),
       "missing field `capture`"},
      {error_of<ExtraConfigDefault>, Reader::Value, stored_values(7), "ok"},
      {error_of<ExtraConfigDefault>, Reader::Value, stored_values(6),
       "invalid length 6, expected struct ExtraConfigDefault with 7 elements"},
      {error_of<ExtraConfig>, Reader::Value, "[]",
       "invalid length 0, expected struct ExtraConfig with 7 elements"},
      {error_of<ExtraConfig>, Reader::Value, "null", "invalid type: null, expected struct ExtraConfig"},
  };
  // The input is streamed with each failure, since several cases share a type and a reader and
  // only the text tells them apart.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.reader, c.input), c.error) << c.input;
}

// These checks change single values of a full section tree and read the whole section back, so
// each error or value can be traced to the one changed key.
TEST(ExtraSection, SectionValues) {
  // The multiplier takes any number; an integer becomes the float, a text fails.
  json::Value tree = rec::to_value(sample());
  // The integer 2 is written into the tree. Reading it into the f32 multiplier gives exactly 2.0f.
  tree["velocities_multiplier"] = 2;
  auto two = rec::from_value<ExtraConfigDefault>(tree);
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->velocities_multiplier, 2.0f);
  // The same key holding a string fails the whole section. Only the message part of the error is
  // compared, with no position.
  tree["velocities_multiplier"] = "2";
  EXPECT_EQ(rec::from_value<ExtraConfigDefault>(tree).error().message,
            "invalid type: string \"2\", expected f32");

  // A "gui_collapsed" beside the seven keys is skipped and not written back.
  tree = rec::to_value(sample());
  // The extra key sits at the top level, beside the seven keys of the section.
  tree["gui_collapsed"] = true;
  auto read = rec::from_value<ExtraConfigDefault>(tree);
  ASSERT_TRUE(read) << read.error().text();
  // Equality with sample() shows that the skipped key changed no other field.
  EXPECT_EQ(*read, sample());
  // Writing back yields exactly the seven section keys, so the skipped key does not reappear.
  EXPECT_EQ(rec::to_value(*read).size(), 7u);

  // The runtime notice reads from both of its shapes.
  auto runtime = [](const std::string& popup) {
    // The fixed part of this runtime section mixes shapes: most records are positional arrays,
    // client_log_report_level is enabled as {"Enabled": "Error"}, and the multiplier is the
    // integer 1. Only the notice varies between calls.
    json::Value v =
        *json::parse(R"({"steamvr_launcher": [false], "capture": [false, "Disabled", "/tmp"],)"
                     R"( "logging": [true, false, "Info", {"Enabled": "Error"}, "Disabled", true,)"
                     R"( false, false, false, {"server_impl": false, "client_impl": false,)"
                     R"( "server_core": false, "client_core": false, "connection": false,)"
                     R"( "sockets": false, "server_gfx": false, "client_gfx": false,)"
                     R"( "encoder": false, "decoder": false}],)"
                     R"( "patches": [false, false], "velocities_multiplier": 1,)"
                     R"( "open_setup_wizard": false})");
    // The notice is parsed from the given text and set in place, so each call checks one shape
    // against the same remaining section.
    v["new_version_popup"] = *json::parse(popup);
    return rec::from_value<ExtraConfig>(v);
  };
  // "Disabled" must read into an empty optional rather than failing.
  auto off = runtime(R"("Disabled")");
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_FALSE(off->new_version_popup.has_value());
  // The same input also confirms that the positional logging array put the enabled severity in the
  // fourth slot.
  EXPECT_EQ(off->logging.client_log_report_level, LogSeverity::Error);
  // The enabled shape wraps the content record in a single "Enabled" key. The notice then holds
  // the version text unchanged.
  auto on = runtime(R"({"Enabled": {"hide_while_version": "20.14.0"}})");
  ASSERT_TRUE(on) << on.error().text();
  ASSERT_TRUE(on->new_version_popup.has_value());
  EXPECT_EQ(on->new_version_popup->hide_while_version, "20.14.0");
}

}  // namespace
}  // namespace orvo_session::settings
