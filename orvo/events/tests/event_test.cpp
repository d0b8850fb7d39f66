// Set KYV_UPDATE_GOLDEN=1 to rewrite golden/event_types.jsonl after a deliberate change, then
// review the diff.

#include "orvo/events/event.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyv/test_support/golden.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "samples.hpp"

namespace {

using namespace orvo_events;
namespace rec = orvo::record;
using testing_samples = std::vector<orvo_events::testing::Sample>;

// Golden file with one compact JSON text per line, one line for each sample, in sample order.
constexpr const char* GOLDEN = EVENTS_GOLDEN_DIR "/event_types.jsonl";

// The Session line holds this mark where the session's own compact JSON goes: that form is the
// session module's (pinned by its tests), so a new setting does not touch this file.
constexpr std::string_view SESSION_MARK = "@session@";

// Only the first match is replaced, and text without a match is left as it was, so a line that
// lacks the session's JSON passes through unchanged.
void replace_once(std::string& text, std::string_view what, std::string_view with) {
  if (const auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

// Builds the expected lines in two directions: it writes each sample with the session JSON swapped
// for the mark, hands that text to golden_text, then swaps the mark back for the session's current
// JSON in every line it gets back.
std::vector<std::string> golden_lines(const testing_samples& samples) {
  // Index 2 must hold the Session kind, or std::get throws; its compact text is the exact
  // substring that the Session line contains.
  const std::string session =
      rec::to_compact_text(*std::get<EventType::Session>(samples[2].event_type.value).value);
  // The samples' lines as the file holds them (what KYV_UPDATE_GOLDEN writes).
  std::string written;
  for (const auto& sample : samples) {
    // A sample that cannot be written becomes an empty line, which then fails the comparison with
    // its golden line.
    std::string line = to_json(sample.event_type).value_or("");
    replace_once(line, session, SESSION_MARK);
    // Lines are joined with a newline between them and none after the last.
    written += (written.empty() ? "" : "\n") + line;
  }
  // golden_text takes the freshly written text as the content the update mode writes, and the
  // lines are split from the text it returns.
  std::istringstream in(kyv::test::golden_text(GOLDEN, written));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    replace_once(line, SESSION_MARK, session);
    lines.push_back(line);
  }
  return lines;
}

// One event of each kind against the golden file (one compact JSON text per line, in the kinds'
// declared order); each line reads back into the same event, from text and from a value tree (whose
// keys come sorted, "data" before "id").
TEST(EventJson, OneEventOfEachKindMatchesTheGoldenFileAndReadsBack) {
  const testing_samples samples = orvo_events::testing::one_of_each();
  const std::vector<std::string> golden = golden_lines(samples);
  // Thirteen kinds; a new kind must be added to one_of_each and to the golden file together.
  ASSERT_EQ(samples.size(), 13u);
  ASSERT_EQ(golden.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].kind);
    const EventType& sample = samples[i].event_type;
    // The variant index has to equal the position, so one_of_each lists the kinds in the order in
    // which EventType's alternatives are declared.
    EXPECT_EQ(sample.value.index(), i);
    auto json = to_json(sample);
    ASSERT_TRUE(json) << json.error().to_string();
    EXPECT_EQ(*json, golden[i]);
    // rfind from position 0 returns 0 only for a prefix, so each text must start with its id key
    // and kind name before "data".
    EXPECT_EQ(json->rfind("{\"id\":\"" + samples[i].kind + "\"", 0), 0u) << *json;

    // Reading happens twice, once from the text and once from a parsed tree, and both must give
    // back an event equal to the sample.
    auto back = read_event_type(golden[i]);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sample);
    auto tree = orvo::json::parse(golden[i]);
    ASSERT_TRUE(tree);
    auto from_tree = rec::from_value<EventType>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().text();
    EXPECT_EQ(*from_tree, sample);
  }
}

TEST(EventJson, EventIsTimestampThenEventTypeWithoutWhitespace) {
  // The fields are written timestamp first and then event_type, with no spaces; a float such as
  // 0.5 keeps its written form.
  Event event{"14:03:07.250", EventType{EventType::Adb{{0.5f}}}};
  auto json = to_json(event);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"timestamp":"14:03:07.250","event_type":{"id":"Adb","data":{"download_progress":0.5}}})");
  EXPECT_EQ(
      *to_json(Event{"00:00:00.000", {EventType::DebugGroup{{"SOCKETS", "a b"}}}}),
      R"({"timestamp":"00:00:00.000","event_type":{"id":"DebugGroup","data":{"group":"SOCKETS","message":"a b"}}})");
}

// A copy shares nothing: changing the copy's boxed payload leaves the original as it was.
TEST(EventJson, CopiesAreDeep) {
  const testing_samples samples = orvo_events::testing::one_of_each();
  // Index 5 is the Tracking sample, whose payload sits behind a box that the copy must duplicate.
  Event original{"12:00:00.000", samples[5].event_type};  // Tracking
  Event copy = original;
  auto& tracking = *std::get<EventType::Tracking>(copy.event_type.value).value;
  // Clearing the copy's motions must not reach the original, which still holds the one head motion
  // from one_of_each.
  tracking.device_motions.clear();
  EXPECT_FALSE(std::get<EventType::Tracking>(original.event_type.value).value->device_motions.empty());
  EXPECT_NE(copy, original);
}

// A reader case is either an accepted text with the normalised form it writes back as, or a
// rejected text with its exact error.
struct ReadCase {
  const char* text;
  // Tested through its first character, so only an empty string selects the success branch.
  const char* error;  // empty: reads as `expected`
  std::string expected = {};
};

TEST(EventJson, ReaderRules) {
  const std::string adb = R"({"id":"Adb","data":{"download_progress":0.5}})";
  const std::string restart = R"({"id":"ServerRequestsSelfRestart"})";
  // Accepted forms: a null payload for a unit kind, keys in either order, unknown keys skipped
  // with their values, the two-element array form, and a struct payload given as an array. Error
  // columns point just past the token that failed. In {"data":1,"data":2,"id":"Adb"}, column 16 is
  // the closing quote of the second "data" key, so a duplicate is reported before its value is
  // read.
  const ReadCase cases[] = {
      {R"({"id":"ServerRequestsSelfRestart","data":null})", "", restart},
      {R"({"data":null,"id":"ServerRequestsSelfRestart"})", "", restart},
      {R"(["ServerRequestsSelfRestart",null])", "", restart},
      {R"({"data":{"download_progress":0.5},"id":"Adb"})", "", adb},
      {R"({"x":1,"id":"Adb","y":[{"z":null}],"data":{"download_progress":0.5},"w":"v"})", "", adb},
      {R"(["Adb",{"download_progress":0.5}])", "", adb},
      {R"({"id":"Adb","data":[0.5]})", "", adb},
      {R"({"id":"Adb"})", "missing field `data` at line 1 column 12"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"data":{"download_progress":0.5}})", "missing field `id` at line 1 column 34"},
      {R"({"id":"log","data":{"severity":"Info","content":"x"}})",
       "unknown variant `log`, expected one of `Log`, `DebugGroup`, `Session`, `StatisticsSummary`, "
       "`GraphStatistics`, `Tracking`, `Buttons`, `Haptics`, `AudioDevices`, `DriversList`, "
       "`ServerRequestsSelfRestart`, `Adb`, `NewVersionFound` at line 1 column 11"},
      {R"({"id":7,"data":null})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 7"},
      {R"({"id":"Adb","data":{"download_progress":0.5},"id":"Adb"})",
       "duplicate field `id` at line 1 column 49"},
      {R"({"data":1,"data":2,"id":"Adb"})", "duplicate field `data` at line 1 column 16"},
      {R"({"id":"ServerRequestsSelfRestart","id":"Adb"})", "duplicate field `id` at line 1 column 38"},
      {R"(["Adb"])", "invalid length 1, expected adjacently tagged enum EventType at line 1 column 7"},
      {R"([])", "invalid length 0, expected adjacently tagged enum EventType at line 1 column 2"},
      {R"(["ServerRequestsSelfRestart"])",
       "invalid length 1, expected adjacently tagged enum EventType at line 1 column 29"},
      {R"("Adb")",
       "invalid type: string \"Adb\", expected adjacently tagged enum EventType at line 1 column 5"},
      {R"({"id":"ServerRequestsSelfRestart","data":{}})",
       "invalid type: map, expected unit at line 1 column 41"},
      {R"({"id":"DebugGroup","data":["CONNECTION","x"]})",
       "invalid type: sequence, expected struct variant EventType::DebugGroup at line 1 column 26"},
      {R"({"id":"DebugGroup","data":{"group":"CONNECTION","x":1}})",
       "missing field `message` at line 1 column 54"},
      {R"({"id":"NewVersionFound","data":{"message":"m"}})", "missing field `version` at line 1 column 46"},
      {R"({"id":"NewVersionFound","data":{"version":"1","version":"2","message":"m"}})",
       "duplicate field `version` at line 1 column 55"},
      {R"({"id":"Tracking","data":null})",
       "invalid type: null, expected struct TrackingEvent at line 1 column 28"},
      // Data met before the variant is known is read once the id comes; its errors still point
      // into the text.
      {R"({"data":{"download_progress":"half"},"id":"Adb"})",
       "invalid type: string \"half\", expected f32 at line 1 column 35"},
      {R"({"id":"Haptics","data":{"path":"/user/hand/left","duration":{"secs":0,"nanos":1},"frequency":0.0,"amplitude":null}})",
       "invalid type: null, expected f32 at line 1 column 113"},
      {R"({"id":"Adb","data":{"download_progress":0.5}} x)", "trailing characters at line 1 column 47"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_event_type(c.text);
    // A non-empty error means the text must be refused with exactly that message, position
    // included.
    if (*c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error().text();
      // Accepted texts are checked by writing them back, which gives the id-then-data form
      // whatever the input order.
      EXPECT_EQ(*to_json(*read), c.expected);
    }
  }
}

// The same errors from a value tree, without positions: the data is always met first there.
TEST(EventJson, ValueTreeReaderGivesTheSameErrors) {
  // The tree's messages are the text reader's messages without the " at line … column …" suffix.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"Adb"})", "missing field `data`"},
      {R"({"id":"DebugGroup","data":["CONNECTION","x"]})",
       "invalid type: sequence, expected struct variant EventType::DebugGroup"},
      {R"({"id":"Adb","data":{"download_progress":"half"}})", "invalid type: string \"half\", expected f32"},
  };
  for (const auto& [text, error] : cases) {
    // Every text here is valid JSON, so the parse result can be dereferenced and only the event
    // reading fails.
    auto read = rec::from_value<EventType>(*orvo::json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), error);
  }
}

// An event with the label and message text it is expected to produce.
struct LabelCase {
  EventType event_type;
  const char* label;
  const char* message;
};

TEST(EventLabels, LabelAndMessageOfEachKind) {
  const testing_samples s = orvo_events::testing::one_of_each();
  // Severity maps to an upper-case label, a debug group's label is its group name even when it
  // names no known group, and the list and record kinds give their payload's compact JSON as the
  // message.
  const LabelCase cases[] = {
      {{EventType::Log{{orvo::LogSeverity::Debug, "d"}}}, "DEBUG", "d"},
      {{EventType::Log{{orvo::LogSeverity::Info, "i"}}}, "INFO", "i"},
      {{EventType::Log{{orvo::LogSeverity::Warning, "w"}}}, "WARNING", "w"},
      {{EventType::Log{{orvo::LogSeverity::Error, "e"}}}, "ERROR", "e"},
      {s[1].event_type, "CONNECTION", "Handshake done"},
      {{EventType::DebugGroup{{"NOT A GROUP", ""}}}, "NOT A GROUP", ""},
      {s[2].event_type, "SESSION", "Updated"},
      {s[3].event_type, "STATS", ""},
      {s[4].event_type, "GRAPH", ""},
      {s[6].event_type, "BUTTONS",
       R"([{"path":"/user/hand/left/input/trigger/touch","value":{"Binary":true}},)"
       R"({"path":"/user/hand/left/input/trigger/value","value":{"Scalar":0.5}}])"},
      {{EventType::Buttons{}}, "BUTTONS", "[]"},
      {s[7].event_type, "HAPTICS",
       R"({"path":"/user/hand/left","duration":{"secs":0,"nanos":10000000},"frequency":0.0,"amplitude":0.5})"},
      {s[8].event_type, "AUDIO DEV", R"j({"output":["Speakers","Headset (virtual)"],"input":[]})j"},
      {s[9].event_type, "DRV LIST", R"(["/opt/orvo/driver","/home/user/drivers/ünïcode"])"},
      {s[10].event_type, "RESTART", "Request for server restart"},
      {s[11].event_type, "ADB", R"({"download_progress":0.5})"},
      {s[12].event_type, "NEW VER", "20.15.0"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Run for every case; SCOPED_TRACE names the label so that a failure shows which case it came
    // from.
    EXPECT_EQ(event_type_string(c.event_type), c.label);
    EXPECT_EQ(message(c.event_type), c.message);
  }
  // A tracking event's message is the data of its JSON form.
  const std::string json = *to_json(s[5].event_type);
  EXPECT_EQ(event_type_string(s[5].event_type), "TRACKING");
  // Wrapping the message in the id and data keys must rebuild the whole event text exactly.
  EXPECT_EQ("{\"id\":\"Tracking\",\"data\":" + message(s[5].event_type) + "}", json);
}

// JSON holds only UTF-8 text, and a drivers list's paths come from the file system.
TEST(EventJson, DriversListWithAPathThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff cannot occur in UTF-8, so the second path cannot be written as JSON.
  EventType drivers{EventType::DriversList{{"/ok", std::string("/bad\xff/path")}}};
  auto json = to_json(drivers);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().to_string(), "path contains invalid UTF-8 characters");
  // A wrapping Event fails as well, because its event_type part cannot be written.
  EXPECT_FALSE(to_json(Event{"00:00:00.000", drivers}));
  // Where writing fails, the message is the error text itself.
  EXPECT_EQ(message(drivers), "path contains invalid UTF-8 characters");
}

}  // namespace
