// The session record and its known clients as "session.json" holds them, with the real settings.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "orvo/common/logging.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/conversion.hpp"
#include "orvo/session/session.hpp"
#include "orvo/settings/defaults.hpp"

namespace {

namespace rec = orvo::record;
using orvo::json::Value;
using orvo_net::IpAddress;
using orvo_session::ClientConnectionConfig;
using orvo_session::default_session;
using orvo_session::SessionConfig;
using Pointer = Value::json_pointer;

// Splits text into lines without their newline. A last line lacking one is still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Indented text of a value tree, used as a third writer and in messages.
std::string print(const Value& v) {
  return orvo::json::print(v, orvo::json::TextWriter::Layout::Indented);
}

// Builds a client entry from a name, a trust flag and addresses. Each address must parse, since
// value() is taken on the result, and is inserted into manual_ips.
ClientConnectionConfig client(std::string name, bool trusted, std::vector<std::string> addresses = {}) {
  ClientConnectionConfig c{.display_name = std::move(name), .trusted = trusted};
  for (const auto& a : addresses) c.manual_ips.insert(IpAddress::parse(a).value());
  return c;
}

// The driver configuration starts at index 2 and is indented one level deeper. A member at index k
// of OpenvrConfig's own text is therefore at k + 2 here: capture_frame_dir moves from 67 to 69,
// and _decoder_debug from 80 to 82.
TEST(SessionRecord, DefaultAsWritten) {
  const std::string text = rec::to_indented_text(default_session());
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GT(lines.size(), 90u);
  EXPECT_EQ(lines[0], "{");
  // The running engine's version. The merge tests below expect it too whenever the record falls
  // back to the default.
  EXPECT_EQ(lines[1], R"(  "server_version": "20.14.0",)");
  EXPECT_EQ(lines[2], R"(  "openvr_config": {)");
  EXPECT_EQ(lines[3], R"(    "eye_resolution_width": 800,)");
  EXPECT_EQ(lines[4], R"(    "eye_resolution_height": 900,)");
  EXPECT_EQ(lines[5], R"(    "target_eye_resolution_width": 800,)");
  EXPECT_EQ(lines[6], R"(    "target_eye_resolution_height": 900,)");
  EXPECT_EQ(lines[13], R"(    "refresh_rate": 60,)");
  EXPECT_EQ(lines[69], R"(    "capture_frame_dir": "/tmp",)");
  EXPECT_EQ(lines[82], R"(    "_decoder_debug": false)");
  EXPECT_EQ(lines[83], R"(  },)");
  EXPECT_EQ(lines[84], R"(  "client_connections": {},)");
  EXPECT_EQ(lines[85], R"(  "session_settings": {)");
  EXPECT_EQ(lines.back(), "}");
  // The written text ends at the closing brace, with no trailing newline.
  EXPECT_NE(text.back(), '\n');

  // Every other driver value is the driver default.
  const SessionConfig session = default_session();
  // Built from a default OpenvrConfig, so the comparison shows that default_session sets exactly
  // these six fields and no others.
  orvo_session::OpenvrConfig expected;
  expected.eye_resolution_width = expected.target_eye_resolution_width = 800;
  expected.eye_resolution_height = expected.target_eye_resolution_height = 900;
  expected.refresh_rate = 60;
  expected.capture_frame_dir = "/tmp";
  EXPECT_EQ(session.openvr_config, expected);
  EXPECT_EQ(session.session_settings, orvo_session::settings::session_settings_default());

  // A value tree lists the members in key order.
  std::vector<std::string> keys;
  const Value tree = rec::to_value(session);
  for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
  // Key order, unlike the declaration order that the indented text keeps.
  EXPECT_EQ(keys, (std::vector<std::string>{"client_connections", "openvr_config", "server_version",
                                            "session_settings"}));
}

// A session that exercises the writers. It has a pre-release version, a float with no exact
// decimal form, an IPv4 address and its IPv4-mapped IPv6 form, a link-local current address, a
// non-default state, and a client key containing a quote.
SessionConfig sample() {
  SessionConfig s = default_session();
  s.server_version = orvo::Version::parse("19.1.0-rc.2").value();
  s.openvr_config.refresh_rate = 72;
  s.openvr_config.encoding_gamma = 0.1f;
  s.client_connections["client.wired"] = client("Quest 3 USB", true);
  // The two addresses stay distinct entries: the mapped IPv6 form is not folded into the IPv4 one.
  s.client_connections["quest3.manual"] = client("Quest 3", true, {"192.168.1.25", "::ffff:192.168.1.25"});
  s.client_connections["quest3.manual"].current_ip = IpAddress::parse("fe80::1");
  s.client_connections["quest3.manual"].connection_state = orvo::ConnectionState::Streaming;
  s.client_connections["x\"y"] = client("Unknown", false);
  return s;
}

// All three texts must read back equal through each of the four readers.
TEST(SessionRecord, EveryWriterThroughEveryReader) {
  const SessionConfig s = sample();
  const Value tree = rec::to_value(s);
  const std::string texts[] = {rec::to_indented_text(s), rec::to_compact_text(s), print(tree)};
  for (const std::string& text : texts)
    for (auto reader : {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value}) {
      std::istringstream in(text);
      auto back = rec::read_document<SessionConfig>(reader, in);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, s);
    }
  // A copy shares nothing.
  SessionConfig copy = s;
  copy.client_connections["client.wired"].display_name = "changed";
  copy.client_connections["quest3.manual"].manual_ips.insert(IpAddress::v4(10, 0, 0, 1));
  EXPECT_EQ(s.client_connections.at("client.wired").display_name, "Quest 3 USB");
  EXPECT_EQ(s.client_connections.at("quest3.manual").manual_ips.size(), 2u);
}

TEST(SessionRecord, Reading) {
  const Value good = rec::to_value(sample());
  struct Case {
    const char* name;
    std::function<Value()> json;
    std::string error;  // "ok" when it reads
  };
  // The extra member reads, and the version needs all three parts. A missing member is named even
  // when nested. The array form needs exactly four elements, in the order server_version,
  // openvr_config, client_connections, session_settings.
  const Case cases[] = {
      {"a fifth member",
       [&] {
         Value v = good;
         v["extra"] = {{"a", 1}};
         return v;
       },
       "ok"},
      {"no version",
       [&] {
         Value v = good;
         v.erase("server_version");
         return v;
       },
       "missing field `server_version`"},
      {"a version without patch",
       [&] {
         Value v = good;
         v["server_version"] = "20.14";
         return v;
       },
       "version \"20.14\" is not major.minor.patch"},
      {"a driver configuration lacking a member",
       [&] {
         Value v = good;
         v["openvr_config"].erase("gamma");
         return v;
       },
       "missing field `gamma`"},
      {"settings lacking a section",
       [&] {
         Value v = good;
         // "extra" here is a section of the settings, unlike the unknown top-level member of the
         // first case.
         v["session_settings"].erase("extra");
         return v;
       },
       "missing field `extra`"},
      {"an array of the four values",
       [&] {
         return Value::array({good["server_version"], good["openvr_config"], good["client_connections"],
                              good["session_settings"]});
       },
       "ok"},
      {"an array of three",
       [&] {
         return Value::array({good["server_version"], good["openvr_config"], good["client_connections"]});
       },
       "invalid length 3, expected struct SessionConfig with 4 elements"},
      {"a string", [] { return Value("session"); },
       "invalid type: string \"session\", expected struct SessionConfig"},
  };
  for (const Case& c : cases) {
    auto read = rec::from_value<SessionConfig>(c.json());
    EXPECT_EQ(read ? "ok" : read.error().text(), c.error) << c.name;
  }

  // The fifth member is not kept.
  Value with_extra = good;
  with_extra["extra"] = 1;
  // Writing the read record again gives the original tree, so the extra member was not kept.
  EXPECT_EQ(rec::to_value(rec::from_value<SessionConfig>(with_extra).value()), good);

  // "client_connections" twice: a tree keeps the later one.
  std::string text = rec::to_compact_text(sample());
  // Inserted just after the opening brace, so this client list comes first and the sample's own
  // list comes later.
  text.insert(1, R"("client_connections":{"first":{"display_name":"","manual_ips":[],"trusted":true,)"
                 R"("connection_state":"Disconnected"}},)");
  // A tree keeps the later list, so the inserted client "first" is gone, while the text reader
  // refuses the repeated key.
  auto twice = rec::from_value<SessionConfig>(orvo::json::parse(text).value());
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->client_connections.count("first"), 0u);
  EXPECT_EQ(rec::from_text<SessionConfig>(text).error().message, "duplicate field `client_connections`");
}

// What the launcher and the engine agree on: the entry form of the client list.
TEST(KnownClients, EntryForms) {
  // Each entry is read from a tree and written back compact. In every case that reads, current_ip
  // is written (null when absent), manual_ips come sorted without repeats, and unknown members are
  // gone.
  struct Case {
    std::string entry;    // the JSON entry
    std::string written;  // written back compact; an error text when it fails
  };
  const std::string rest = R"(, "manual_ips": [], "trusted": true, "connection_state": "Disconnected"})";
  const std::string tail = R"(,"manual_ips":[],"trusted":true,"connection_state":"Disconnected"})";
  const Case cases[] = {
      {R"({"display_name": "Q")" + rest, R"({"display_name":"Q","current_ip":null)" + tail},
      {R"({"display_name": "Q", "current_ip": null)" + rest,
       R"({"display_name":"Q","current_ip":null)" + tail},
      {R"({"display_name": "Q", "current_ip": "192.168.1.25")" + rest,
       R"({"display_name":"Q","current_ip":"192.168.1.25")" + tail},
      {R"({"display_name": "Q", "current_ip": "FE80:0:0:0:0:0:0:1")" + rest,
       R"({"display_name":"Q","current_ip":"fe80::1")" + tail},
      {R"({"display_name": "Q", "current_ip": "::ffff:192.168.1.25")" + rest,
       R"({"display_name":"Q","current_ip":"::ffff:192.168.1.25")" + tail},
      {R"({"display_name": "Q", "current_ip": "")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": "headset")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": "192.168.01.25")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": "256.1.1.1")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": "fe80::1%en0")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": "[::1]")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": " 10.0.0.1")" + rest, "invalid IP address syntax"},
      {R"({"display_name": "Q", "current_ip": 17)" + rest, "invalid type: integer `17`, expected IP address"},
      {R"({"display_name": "Q", "manual_ips": ["10.0.0.2", "10.0.0.1", "10.0.0.2"], "trusted": false,)"
       R"( "connection_state": "Streaming", "note": [1, {"a": null}]})",
       R"({"display_name":"Q","current_ip":null,"manual_ips":["10.0.0.1","10.0.0.2"],"trusted":false,)"
       R"("connection_state":"Streaming"})"},
      {R"({"display_name": "Q", "manual_ips": ["::ffff:10.0.0.1", "10.0.0.1"], "trusted": false,)"
       R"( "connection_state": "Connecting"})",
       R"({"display_name":"Q","current_ip":null,"manual_ips":["10.0.0.1","::ffff:10.0.0.1"],"trusted":false,)"
       R"("connection_state":"Connecting"})"},
      {R"({"display_name": "Q", "manual_ips": [], "trusted": true, "connection_state": "connected"})",
       "unknown variant `connected`, expected one of `Disconnected`, `Connecting`, `Connected`, `Streaming`, "
       "`Disconnecting`"},
      {R"({"manual_ips": [], "connection_state": "Connected"})", "missing field `display_name`"},
      {R"({"display_name": "Q", "manual_ips": 1, "trusted": true, "connection_state": "Connected"})",
       "invalid type: integer `1`, expected a sequence"},
      {R"({"display_name": "Q", "manual_ips": [], "trusted": "yes", "connection_state": "Connected"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"(["Q", null, [], true, "Disconnected"])", R"({"display_name":"Q","current_ip":null)" + tail},
      {R"(["Q", null, [], true])",
       "invalid length 4, expected struct ClientConnectionConfig with 5 elements"},
      {R"("Q")", R"(invalid type: string "Q", expected struct ClientConnectionConfig)"},
  };
  for (const Case& c : cases) {
    auto value = orvo::json::parse(c.entry).value();
    auto read = rec::from_value<ClientConnectionConfig>(value);
    EXPECT_EQ(read ? rec::to_compact_text(*read) : read.error().text(), c.written) << c.entry;
  }

  // A text reader refuses a field given twice; a tree keeps the later value.
  const std::string twice = R"({"trusted": false, "display_name": "Q", "trusted": true, "manual_ips": [],)"
                            R"( "connection_state": "Disconnected"})";
  // The text reader stops at the second "trusted".
  EXPECT_EQ(rec::from_text<ClientConnectionConfig>(twice).error().message, "duplicate field `trusted`");
  // The tree reader keeps the later true.
  EXPECT_TRUE(rec::from_value<ClientConnectionConfig>(orvo::json::parse(twice).value()).value().trusted);
}

// On the defaults, to_settings gives what the generic schema-driven stored_to_runtime conversion
// gives. A switch with its flag on becomes a present optional holding its content; with the flag
// off it becomes empty.
TEST(RuntimeSettings, FromTheStoredSettings) {
  SessionConfig session = default_session();
  const auto defaults = orvo_session::to_settings(session);
  // The runtime form read from the stored defaults is what the stored defaults convert to.
  EXPECT_EQ(rec::to_value(defaults), rec::stored_to_runtime(rec::to_value(session.session_settings),
                                                            rec::schema(session.session_settings))
                                         .value());

  auto& video = session.session_settings.video;
  video.foveated_encoding.enabled = true;
  video.foveated_encoding.content.center_size_x = 0.25f;
  video.preferred_fps = 90.0f;
  const auto changed = orvo_session::to_settings(session);
  ASSERT_TRUE(changed.video.foveated_encoding.has_value());
  EXPECT_EQ(changed.video.foveated_encoding->center_size_x, 0.25f);
  EXPECT_EQ(changed.video.preferred_fps, 90.0f);
  video.foveated_encoding.enabled = false;
  EXPECT_FALSE(orvo_session::to_settings(session).video.foveated_encoding.has_value());
}

// A variant value outside the choice makes to_settings throw orvo::Panic. First it writes to
// stderr a diagnostic naming the source file, the error, and the path video.preferred_codec.
TEST(RuntimeSettings, AnImpossibleStoredValueIsAnInternalFault) {
  SessionConfig session = default_session();
  // Only a cast makes a variant that the choice does not have.
  session.session_settings.video.preferred_codec.variant =
      static_cast<orvo_protocol_values::CodecTypeDefaultVariant>(200);
  // stderr is captured so the diagnostic text can be searched.
  testing::internal::CaptureStderr();
  EXPECT_THROW(orvo_session::to_settings(session), orvo::Panic);
  const std::string diagnostic = testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostic.find("conversion.cpp:"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("] e = Error {\n    message: \""), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("    path: \"video.preferred_codec\",\n}"), std::string::npos) << diagnostic;
}

// ---- merge of an older file into the real default session ----

struct Scenario {
  const char* name;
  std::function<void(Value&)> edit;  // applied to the stored session
  std::string error;                 // empty: success
  std::string version;
  std::vector<std::string> clients;  // the trusted clients after the merge
  std::function<void(const SessionConfig&)> check = nullptr;
};

// A stored session at 20.10.1 with changed driver, connection and video values, and one decoder
// option removed, is merged by merge_from_json into a fresh default session under each edit.
TEST(SessionMerge, OlderFilesOntoTheDefaultSession) {
  SessionConfig stored_session = default_session();
  stored_session.server_version = orvo::Version::parse("20.10.1").value();
  stored_session.openvr_config.refresh_rate = 72;
  stored_session.client_connections["client.wired"] = client("Quest 3 USB", true);
  stored_session.client_connections["quest3.manual"] = client("Quest 3", true, {"192.168.1.25"});
  stored_session.session_settings.video.preferred_fps = 90.0f;
  stored_session.session_settings.connection.web_server_port = 9995;
  auto& options = stored_session.session_settings.video.mediacodec_extra_options.content;
  ASSERT_FALSE(options.empty());
  // Checks that a shortened dictionary is carried as stored rather than refilled from the
  // defaults.
  options.erase(options.begin());  // the user removed a decoder option
  const auto kept_options = options;
  const Value stored = rec::to_value(stored_session);
  // Without adapter_index the video settings no longer read as a whole, so the merge must
  // extrapolate them.
  auto older = [](Value& v) { v["session_settings"]["video"].erase("adapter_index"); };

  const std::string failed = "Error while deserializing extrapolated session settings: ";
  const Scenario scenarios[] = {
      {"a current file",
       [](Value&) {},
       "",
       "20.10.1",
       {"client.wired", "quest3.manual"},
       [](const SessionConfig& s) { EXPECT_EQ(s.openvr_config.refresh_rate, 72u); }},
      {"an older settings layout",
       older,
       "",
       "20.10.1",
       {"client.wired", "quest3.manual"},
       [&](const SessionConfig& s) {
         EXPECT_EQ(s.openvr_config.refresh_rate, 72u);
         EXPECT_EQ(s.session_settings.video.preferred_fps, 90.0f);
         EXPECT_EQ(s.session_settings.connection.web_server_port, 9995);
         EXPECT_EQ(s.session_settings.video.mediacodec_extra_options.content, kept_options);
       }},
      {"a driver configuration lacking a field",
       [&](Value& v) {
         older(v);
         v["openvr_config"].erase("sharpening");
       },
       "",
       "20.14.0",
       {"client.wired", "quest3.manual"},
       [](const SessionConfig& s) {
         // 60 is the default's rate: the driver configuration lacks sharpening, so the record
         // falls back to the default session, while the carried settings still keep 90 fps.
         EXPECT_EQ(s.openvr_config.refresh_rate, 60u);
         EXPECT_EQ(s.session_settings.video.preferred_fps, 90.0f);
       }},
      {"a port beyond its width",
       [&](Value& v) {
         older(v);
         // 70000 is beyond the port field's width, so only the port falls back to its default
         // while the other settings are carried.
         v["session_settings"]["connection"]["web_server_port"] = 70000;
       },
       "",
       "20.10.1",
       {"client.wired", "quest3.manual"},
       [](const SessionConfig& s) {
         EXPECT_EQ(s.session_settings.connection.web_server_port,
                   orvo_session::settings::session_settings_default().connection.web_server_port);
         EXPECT_EQ(s.session_settings.video.preferred_fps, 90.0f);
       }},
      {"no settings",
       [](Value& v) { v.erase("session_settings"); },
       failed + "Unexpected None",
       "20.10.1",
       {"client.wired", "quest3.manual"},
       [](const SessionConfig& s) {
         EXPECT_EQ(s.session_settings, orvo_session::settings::session_settings_default());
       }},
  };
  for (const Scenario& c : scenarios) {
    Value json = stored;
    c.edit(json);
    const Value before = json;
    SessionConfig record = default_session();
    // The merge writes into record and reports failure through its result.
    auto merged = orvo_session::merge_from_json(record, json);
    EXPECT_EQ(json, before) << c.name;
    EXPECT_EQ(merged ? "" : merged.error().to_string(), c.error) << c.name;
    EXPECT_EQ(record.server_version.to_string(), c.version) << c.name;
    std::vector<std::string> trusted;
    for (const auto& [name, entry] : record.client_connections)
      if (entry.trusted) trusted.push_back(name);
    EXPECT_EQ(trusted, c.clients) << c.name;
    SCOPED_TRACE(c.name);
    // Runs the case's own checks on the merged record.
    if (c.check) c.check(record);
  }
}

}  // namespace
