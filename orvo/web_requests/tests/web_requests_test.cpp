/*
 * Checks that ServerRequest and the types it carries read from JSON text and write back in compact
 * form, and that each refusal's error text, with its line and column, matches exactly. Reading
 * goes through rec::from_text, whose result holds either the value or an error. Writing goes
 * through rec::to_compact_text, which puts fields in declared order whatever order they came in.
 */
#include "orvo/web_requests/web_requests.hpp"

#include <gtest/gtest.h>

#include "orvo/web_requests/server_request.hpp"
#include "orvo/record/record.hpp"

namespace orvo_web_requests {
namespace {

namespace rec = orvo::record;

// The content of an UpdateClientList request, read as the web API reads it: inside the request.
TEST(WebRequests, ClientListEdits) {
  struct Case {
    const char* json;
    std::string error;  // empty: read, and written back as `written`
    const char* written = nullptr;
  };
  // Inputs take the forms a client may send, while outputs take the one written form. Fields come
  // in declared order, and unknown fields such as `extra` are dropped. A struct given as an array,
  // like ["Quest",{...}] or [false,["fe80::1"]], is written back as an object.
  const Case cases[] = {
      {R"({"hostname":"Quest","action":{"AddIfMissing":{"trusted":true,"manual_ips":["10.0.0.2"]}}})", "",
       R"({"hostname":"Quest","action":{"AddIfMissing":{"trusted":true,"manual_ips":["10.0.0.2"]}}})"},
      {R"({"action":{"UpdateCurrentIp":null},"hostname":"Quest","extra":[1,2]})", "",
       R"({"hostname":"Quest","action":{"UpdateCurrentIp":null}})"},
      {R"(["Quest",{"SetConnectionState":"Streaming"}])", "",
       R"({"hostname":"Quest","action":{"SetConnectionState":"Streaming"}})"},
      {R"({"hostname":"Quest","action":{"AddIfMissing":[false,["fe80::1"]]}})", "",
       R"({"hostname":"Quest","action":{"AddIfMissing":{"trusted":false,"manual_ips":["fe80::1"]}}})"},
      {R"({"hostname":"Quest","action":"Trust"})", "", R"({"hostname":"Quest","action":"Trust"})"},
      {R"({"action":"Trust"})", "missing field `hostname` at line 1 column 38"},
      {R"({"hostname":"a","hostname":"b","action":"Trust"})",
       "duplicate field `hostname` at line 1 column 46"},
      {R"({"hostname":"Quest","action":{"SetManualIps":["10.0.0"]}})",
       "invalid IP address syntax at line 1 column 74"},
      {R"({"hostname":"Quest","action":"Forget"})",
       "unknown variant `Forget`, expected one of `AddIfMissing`, `SetDisplayName`, `Trust`, `SetManualIps`, "
       "`RemoveEntry`, `UpdateCurrentIp`, `SetConnectionState` at line 1 column 57"},
      {R"({"hostname":"Quest","action":"SetDisplayName"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 65"},
      {R"({"hostname":"Quest","action":"AddIfMissing"})",
       "invalid type: unit variant, expected struct variant at line 1 column 63"},
      {R"({"hostname":"Quest","action":{"AddIfMissing":true}})",
       "invalid type: boolean `true`, expected struct variant ClientListAction::AddIfMissing at line 1 "
       "column 69"},
      {R"({"hostname":"Quest","action":{"AddIfMissing":[true]}})",
       "invalid length 1, expected struct variant ClientListAction::AddIfMissing with 2 elements at line 1 "
       "column "
       "71"},
  };
  for (const Case& c : cases) {
    // The case is wrapped in the request, so error columns count from the whole body. The prefix
    // is 20 characters and {"action":"Trust"} ends at its column 18, giving column 38 for the
    // missing hostname.
    const std::string body = R"({"UpdateClientList":)" + std::string(c.json) + "}";
    auto request = rec::from_text<ServerRequest>(body);
    // An expected failure must fail with exactly that text; nothing more is checked for it.
    if (!c.error.empty()) {
      ASSERT_FALSE(request) << c.json;
      EXPECT_EQ(request.error().text(), c.error);
      continue;
    }
    // On an unexpected failure the message shows the input and the reader's error.
    ASSERT_TRUE(request) << c.json << ": " << request.error().text();
    // The expected text is wrapped the same way, as the written request keeps its UpdateClientList
    // tag.
    EXPECT_EQ(rec::to_compact_text(*request), R"({"UpdateClientList":)" + std::string(c.written) + "}");
  }
}

TEST(WebRequests, FirewallActionsPathSegmentsAndDeviceNames) {
  // A unit enum reads from a bare string naming the variant.
  EXPECT_EQ(rec::from_text<FirewallRulesAction>(R"("Add")").value(), FirewallRulesAction::Add);
  // An unknown name lists the variants; with two they are joined by `or`, not given as the `one
  // of` list of the longer enums above.
  EXPECT_EQ(rec::from_text<FirewallRulesAction>(R"("Open")").error().text(),
            "unknown variant `Open`, expected `Add` or `Remove` at line 1 column 6");

  // Each segment is an object tagged by its kind, Name or Index.
  const auto path = rec::from_text<std::vector<PathSegment>>(R"([{"Name":"video"},{"Index":2}])");
  ASSERT_TRUE(path);
  ASSERT_EQ(path->size(), 2u);
  EXPECT_EQ(to_string((*path)[0]), "video");
  EXPECT_EQ(to_string((*path)[1]), "[2]");

  // A pair's value is any JSON value, written back as it came.
  const std::string pair = R"({"path":[{"Name":"video"},{"Index":0}],"value":{"z":[1,-2,0.5],"a":null}})";
  // The written text matches the input byte for byte, so the object's keys keep their order (z
  // before a) and numbers such as -2 and 0.5 keep their form.
  EXPECT_EQ(rec::to_compact_text(rec::from_text<PathValuePair>(pair).value()), pair);
  // A bare string is no PathValuePair; the column, 8, is the string's closing quote.
  EXPECT_EQ(rec::from_text<std::vector<PathValuePair>>(R"(["video"])").error().text(),
            R"(invalid type: string "video", expected struct PathValuePair at line 1 column 8)");
  // Both fields are required: the empty path is accepted, and the missing value is reported at the
  // closing brace, column 11.
  EXPECT_EQ(rec::from_text<PathValuePair>(R"({"path":[]})").error().text(),
            "missing field `value` at line 1 column 11");

  // A default list writes both fields, empty, output first.
  EXPECT_EQ(rec::to_compact_text(AudioDevicesList{}), R"({"output":[],"input":[]})");
  // The fields read in either order; the designated initializers must follow declared order,
  // output before input.
  EXPECT_EQ(rec::from_text<AudioDevicesList>(R"({"input":["Mic"],"output":["Speakers","HDMI"]})").value(),
            (AudioDevicesList{.output = {"Speakers", "HDMI"}, .input = {"Mic"}}));
}

TEST(WebRequests, ServerRequestForms) {
  struct Case {
    const char* json;
    std::string error;  // empty: read, and written back as `written` (the input when null)
    const char* written = nullptr;
  };
  // A unit variant reads either as a bare string or as an object with a null value, and is written
  // as the bare string. Variants that are read in their written form leave `written` null. A unit
  // variant given as a bare string where content is needed fails, as does content other than null
  // for a unit.
  const Case cases[] = {
      {R"("InsertIdr")", ""},
      {R"({"GetSession":null})", "", R"("GetSession")"},
      {R"({"FirewallRules":"Add"})", ""},
      {R"({"SetValues":[{"path":[{"Name":"video"},{"Index":2}],"value":true}]})", ""},
      {R"({"Log":{"severity":"Warning","content":"low battery"}})", ""},
      {R"({"UnregisterDriver":"/opt/drivers/other"})", ""},
      {R"({"UpdateClientList":{"hostname":"Quest","action":{"AddIfMissing":{"trusted":true,"manual_ips":["10.0.0.2"]}}}})",
       ""},
      {R"({"UpdateClientList":{"action":{"UpdateCurrentIp":null},"note":{"x":[1]},"hostname":"Quest"}})", "",
       R"({"UpdateClientList":{"hostname":"Quest","action":{"UpdateCurrentIp":null}}})"},
      {R"("Log")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("UpdateClientList")", "invalid type: unit variant, expected struct variant at line 1 column 18"},
      {R"({"UpdateClientList":"Quest"})",
       R"(invalid type: string "Quest", expected struct variant ServerRequest::UpdateClientList at line 1 column 27)"},
      {R"({"UpdateClientList":{"action":"Trust"}})", "missing field `hostname` at line 1 column 38"},
      {R"({"FirewallRules":"Open"})",
       "unknown variant `Open`, expected `Add` or `Remove` at line 1 column 23"},
      {R"({"GetSession":{}})", "invalid type: map, expected unit at line 1 column 14"},
      {R"("Restart")",
       "unknown variant `Restart`, expected one of `Log`, `GetSession`, `UpdateSession`, `SetValues`, "
       "`UpdateClientList`, `GetAudioDevices`, `CaptureFrame`, `InsertIdr`, `StartRecording`, "
       "`StopRecording`, "
       "`FirewallRules`, `RegisterOrvoDriver`, `UnregisterDriver`, `GetDriverList`, `RestartSteamvr`, "
       "`ShutdownSteamvr` at line 1 column 9"},
  };
  for (const Case& c : cases) {
    // Here the input is the whole request, so columns count from its start.
    auto request = rec::from_text<ServerRequest>(c.json);
    if (!c.error.empty()) {
      ASSERT_FALSE(request) << c.json;
      EXPECT_EQ(request.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(request) << c.json << ": " << request.error().text();
    EXPECT_EQ(rec::to_compact_text(*request), c.written ? c.written : c.json);
  }
}

// A whole session travels in UpdateSession in the session file's own form and comes back unchanged.
TEST(WebRequests, UpdateSessionCarriesAWholeSession) {
  const orvo_session::SessionConfig session = orvo_session::default_session();
  // The inner braces build the box around the session, the outer ones the variant, then the
  // request.
  const ServerRequest request{ServerRequest::UpdateSession{{session}}};
  const std::string text = rec::to_compact_text(request);
  // The session's own text sits as the variant's content: the box adds nothing to the JSON.
  EXPECT_EQ(text, R"({"UpdateSession":)" + rec::to_compact_text(session) + "}");

  const auto back = rec::from_text<ServerRequest>(text);
  ASSERT_TRUE(back) << back.error().text();
  // Reading back must pick the UpdateSession variant, not just succeed.
  const auto* update = std::get_if<ServerRequest::UpdateSession>(&back->value);
  ASSERT_NE(update, nullptr);
  // Dereferencing the box compares the sessions themselves.
  EXPECT_TRUE(*update->value == session);
}

}  // namespace
}  // namespace orvo_web_requests
