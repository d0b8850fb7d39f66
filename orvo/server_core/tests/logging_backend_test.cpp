/*
 * Tests LoggingBackend on its own. Each record it lets through becomes one "HH:MM:SS.mmm [LABEL]
 * message" line on every output whose error filter allows it, plus one stamped event on its
 * broadcast sender; a filtered record produces neither. The fixture pins the clock with fixed_now
 * and the zone to UTC, so lines compare exactly, and reads the temporary files back through
 * contents. Separate tests cover local_timestamp's format and open_log_outputs: the session log is
 * emptied, the crash log keeps its old text, and the standard streams stand in for a file that
 * cannot be opened.
 */
#include "orvo/server_core/logging_backend.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/events/event.hpp"

namespace {

using namespace orvo_server_core;
namespace log = orvo::log;
using orvo_events::Event;
using orvo_events::EventType;
using Clock = std::chrono::system_clock;

// 14:03:07.250 in the test's time zone (UTC, see the fixture).
Clock::time_point fixed_now() {
  // In UTC, 14*3600 + 3*60 + 7 seconds from the epoch is 14:03:07, and the extra 250 ms gives the
  // ".250" that every expected line starts with.
  return Clock::from_time_t(14 * 3600 + 3 * 60 + 7) + std::chrono::milliseconds(250);
}

// Flushes the backend's buffered writes and rewinds, so the whole file is read from its start even
// though the backend wrote up to its end.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  return out;
}

// Events are compared by their type's JSON; each test checks the timestamp on its own.
std::string event_json(const Event& event) {
  return orvo_events::to_json(event.event_type).value();
}

// A backend writing to two temporary files (all lines; error lines only) and broadcasting on a
// channel of its own, with the connection group enabled.
class Backend : public ::testing::Test {
 protected:
  // Sets TZ and calls tzset before the backend formats any time; otherwise fixed_now would be
  // shown in the host's zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Only the connection group is on, so CONNECTION debug records pass and SERVER CORE debug
    // records are dropped.
    groups_.connection = true;
    // The first output gets every line, the second only ERROR lines. The backend is emplaced here
    // so that it is built after groups_ has been set.
    backend_.emplace(groups_, std::vector<LogOutput>{{all_, false, false}, {errors_, true, false}}, sender_,
                     &fixed_now);
  }
  // Closing a tmpfile also removes it.
  void TearDown() override {
    std::fclose(all_);
    std::fclose(errors_);
  }

  // The published flag marks a record as coming from the event publisher, and only such records
  // may have their JSON read back as an event.
  void log(log::Level level, std::string_view target, std::string_view text, bool published = false) {
    backend_->log(log::Record{level, target, text, published});
  }

  orvo::DebugGroupsConfig groups_{};
  std::FILE* all_ = std::tmpfile();
  std::FILE* errors_ = std::tmpfile();
  orvo::BroadcastSender<Event> sender_{LOGGING_EVENTS_CAPACITY};
  // The receiver subscribes before anything is logged, so every event the backend broadcasts
  // reaches it.
  orvo::BroadcastReceiver<Event> receiver_ = sender_.subscribe();
  std::optional<LoggingBackend> backend_;
};

// One row of the table: the record to log, the line expected from it and the event expected from
// it.
struct RecordCase {
  log::Level level;
  const char* target;
  std::string text;
  bool published;
  std::string line;   // after "14:03:07.250 "; empty: the record does not pass
  std::string event;  // the broadcast event type's JSON
};

// The JSON expected when a record becomes a plain log entry of this severity.
std::string log_event(orvo::LogSeverity severity, const std::string& text) {
  return orvo_events::to_json(EventType{EventType::Log{{severity, text}}}).value();
}

// The JSON expected when a debug record of an enabled group is broadcast under that group's name.
std::string group_event(const std::string& group, const std::string& text) {
  return orvo_events::to_json(EventType{EventType::DebugGroup{{group, text}}}).value();
}

TEST_F(Backend, EachPassingRecordGivesOneLineAndOneEvent) {
  using S = orvo::LogSeverity;
  const std::string session =
      orvo_events::to_json(
          EventType{EventType::Session{orvo_events::SessionBox(orvo_session::default_session())}})
          .value();
  const std::string adb = R"({"id":"Adb","data":{"download_progress":1.0}})";
  // Per its row below, this published event does not read back, so it is logged as text.
  const std::string haptics_nan =
      R"({"id":"Haptics","data":{"path":"/user/hand/left","duration":{"secs":0,"nanos":0},"frequency":0.0,"amplitude":null}})";
  // The rows run in order against one backend, so the expected file contents build up across them.
  // A row with an empty line expects no line and no event, for example Trace level, a disabled
  // group, or dns_sd and its subtargets.
  const RecordCase cases[] = {
      {log::Level::Info, "orvo_server_io", "x", false, "[INFO] x", log_event(S::Info, "x")},
      {log::Level::Warn, "anywhere", "careful", false, "[WARNING] careful", log_event(S::Warning, "careful")},
      {log::Level::Error, "anywhere", "broken", false, "[ERROR] broken", log_event(S::Error, "broken")},
      {log::Level::Debug, "CONNECTION", "Handshake done", false, "[CONNECTION] Handshake done",
       group_event("CONNECTION", "Handshake done")},
      {log::Level::Debug, "SERVER CORE", "restart", false, "", ""},  // group not enabled
      {log::Level::Debug, "orvo_server_core", "detail", false, "[DEBUG] detail",
       log_event(S::Debug, "detail")},
      // Information and warnings of a group's target pass whatever the flags, as log entries.
      {log::Level::Info, "CONNECTION", "up", false, "[INFO] up", log_event(S::Info, "up")},
      {log::Level::Warn, "SERVER CORE", "late", false, "[WARNING] late", log_event(S::Warning, "late")},
      {log::Level::Trace, "anywhere", "noise", false, "", ""},
      {log::Level::Error, "dns_sd", "browse failed", false, "", ""},
      {log::Level::Info, "dns_sd::resolve", "found", false, "", ""},
      // Published events come back whole; their line shows only the label and message.
      {log::Level::Info, "orvo_events", session, true, "[SESSION] Updated", session},
      {log::Level::Info, "orvo_events", R"({"id":"ServerRequestsSelfRestart"})", true,
       "[RESTART] Request for server restart", R"({"id":"ServerRequestsSelfRestart"})"},
      {log::Level::Info, "orvo_events", adb, true, R"([ADB] {"download_progress":1.0})", adb},
      // Text shaped like an event that nobody published is text, at any level and target.
      {log::Level::Info, "orvo_server_core::web_server", session, false, "[INFO] " + session,
       log_event(S::Info, session)},
      {log::Level::Info, "orvo_events", adb, false, "[INFO] " + adb, log_event(S::Info, adb)},
      {log::Level::Debug, "CONNECTION", adb, false, "[CONNECTION] " + adb, group_event("CONNECTION", adb)},
      {log::Level::Info, "anywhere", "{", true, "[INFO] {", log_event(S::Info, "{")},
      {log::Level::Info, "anywhere", "{ not json", true, "[INFO] { not json",
       log_event(S::Info, "{ not json")},
      // A published event that does not read back (a number that was not finite) is logged as text.
      {log::Level::Info, "orvo_events", haptics_nan, true, "[INFO] " + haptics_nan,
       log_event(S::Info, haptics_nan)},
  };
  std::string expected_all, expected_errors;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.text);
    log(c.level, c.target, c.text, c.published);
    // Reading right after each log call shows the event is sent within log itself.
    auto event = receiver_.try_recv();
    if (c.line.empty()) {
      // A dropped record sends nothing here and writes nothing; the file checks at the end confirm
      // there is no line.
      EXPECT_FALSE(event);
      continue;
    }
    const std::string line = "14:03:07.250 " + c.line + "\n";
    expected_all += line;
    // Only ERROR rows add to the errors file, so "broken" is expected there but "careful" is not.
    if (c.level == log::Level::Error) expected_errors += line;
    ASSERT_TRUE(event);
    EXPECT_EQ(event->timestamp, "14:03:07.250");
    EXPECT_EQ(event_json(*event), c.event);
  }
  EXPECT_EQ(contents(all_), expected_all);
  EXPECT_EQ(contents(errors_), expected_errors);
}

// A statistics event's message is empty: its line ends with the space after the label.
TEST_F(Backend, LineOfAnEventWithoutMessageEndsAfterTheLabel) {
  // A StatisticsSummary with default fields, whose message is empty.
  const std::string stats = orvo_events::to_json(EventType{EventType::StatisticsSummary{}}).value();
  log(log::Level::Info, "orvo_events", stats, true);
  EXPECT_EQ(contents(all_), "14:03:07.250 [STATS] \n");
}

// Nobody subscribed: the line is written all the same.
TEST_F(Backend, LinesAreWrittenWithoutSubscribers) {
  // A sender with no receivers; failing to deliver the event must not prevent the write.
  orvo::BroadcastSender<Event> lonely(LOGGING_EVENTS_CAPACITY);
  LoggingBackend backend(groups_, {{all_, false, false}}, lonely, &fixed_now);
  backend.log(log::Record{log::Level::Info, "t", "nobody listens"});
  EXPECT_EQ(contents(all_), "14:03:07.250 [INFO] nobody listens\n");
}

TEST(LocalTimestamp, LocalTimeWithThreeDigitsOfMilliseconds) {
  // 5999 microseconds are cut to 5 ms, not rounded up to 6, which gives ".005".
  const auto t = Clock::from_time_t(23 * 3600 + 59 * 60 + 59) + std::chrono::microseconds(5999);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_timestamp(t), "23:59:59.005");
  // The sign in a POSIX TZ is inverted, so XYZ-02 means UTC+2. 23:59:59 then becomes 01:59:59, and
  // the epoch shows 02:00:00.
  setenv("TZ", "XYZ-02", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(local_timestamp(t), "01:59:59.005");
  EXPECT_EQ(local_timestamp(Clock::from_time_t(0)), "02:00:00.000");
}

TEST(LogOutputs, SessionLogIsEmptiedAndCrashLogKeepsWhatItHad) {
  setenv("TZ", "UTC", 1);
  tzset();
  const kyv::test::TempFolder temp("orvo-logging");
  const auto dir = temp.path();
  // The old contents let the test tell an emptied file from one that was appended to.
  std::ofstream(dir / "session.log") << "old session\n";
  std::ofstream(dir / "crash.log") << "old crash\n";
  {
    // The crash log receives only error lines, so "fine" appears in the session log alone.
    OpenedOutputs opened = open_log_outputs(dir / "session.log", dir / "crash.log");
    EXPECT_TRUE(opened.failures.empty());
    // The block ends the backend's life before the files are read back.
    LoggingBackend backend({}, std::move(opened.outputs), orvo::BroadcastSender<Event>(1), &fixed_now);
    backend.log(log::Record{log::Level::Info, "t", "fine"});
    backend.log(log::Record{log::Level::Error, "t", "bad"});
  }
  auto read = [&](const char* name) {
    std::stringstream text;
    text << std::ifstream(dir / name).rdbuf();
    return text.str();
  };
  EXPECT_EQ(read("session.log"), "14:03:07.250 [INFO] fine\n14:03:07.250 [ERROR] bad\n");
  EXPECT_EQ(read("crash.log"), "old crash\n14:03:07.250 [ERROR] bad\n");

  // A file that cannot be opened gives way to the standard stream and is reported.
  OpenedOutputs fallback = open_log_outputs(dir / "missing" / "session.log", std::nullopt);
  // The missing directory makes the open fail. With no crash log path, there are still two
  // outputs: stdout in place of the session log, plus stderr.
  ASSERT_EQ(fallback.outputs.size(), 2u);
  EXPECT_EQ(fallback.outputs[0].file, stdout);
  EXPECT_EQ(fallback.outputs[1].file, stderr);
  // In this case stderr takes every line, not only errors.
  EXPECT_FALSE(fallback.outputs[1].errors_only);
  ASSERT_EQ(fallback.failures.size(), 1u);
  // The report ends with the system's error text for the failed open.
  EXPECT_EQ(fallback.failures[0], "Failed to open log file " + (dir / "missing" / "session.log").string() +
                                      ": No such file or directory");
}

}  // namespace
