/*
 * Runs prepare_session and enable_game_audio against a real session.json in a temporary
 * pairing/usb folder. prepare_session takes the folder, the transport (true for USB, false for
 * Wi-Fi) and the eye resolution. It writes its streaming settings into the stored session, or into
 * the default one when no file exists, while enable_game_audio only edits an existing file. The
 * file is read back as bytes and as parsed JSON to check values, number kinds, key order and file
 * modes. They also check that unknown keys survive, and that any failure, including a write cut
 * short by the file-size limit, leaves the old bytes and no temporary file.
 */
#include "session_preparation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/session.hpp"

namespace kyv_mac_orvo {
namespace {

namespace fs = std::filesystem;
using orvo::json::Value;

// Reads raw bytes so results can be compared byte for byte, not only as parsed values.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

Value parsed(std::string_view text) {
  return orvo::json::parse(text).value();
}

// The indented layout that prepare_session's output matches byte for byte, as the sorted-keys test
// checks.
std::string pretty(const Value& value) {
  return orvo::json::print(value, orvo::json::TextWriter::Layout::Indented);
}

// The default session as the engine writes it, with values unlike the ones preparation writes and
// keys this engine does not know (a newer engine's), which preparation must keep.
Value fixture_session() {
  // Round-trips the default session through compact text into a JSON value, so any key can then be
  // changed or added freely.
  Value session = parsed(orvo::record::to_compact_text(orvo_session::default_session()));
  Value& settings = session["session_settings"];
  // Values preparation rewrites (fps, codec, resolution, bitrate, protocol, web port) are set to
  // something else, so a rewrite shows. Others, such as the stream port and mute_when_streaming,
  // must come through unchanged.
  settings["video"]["preferred_fps"] = 90.0;
  settings["video"]["preferred_codec"]["variant"] = "Hevc";
  settings["video"]["transcoding_view_resolution"]["variant"] = "Scale";
  settings["video"]["transcoding_view_resolution"]["Scale"] = 0.75;
  settings["video"]["bitrate"]["mode"]["variant"] = "Adaptive";
  settings["audio"]["game_audio"]["content"]["mute_when_streaming"] = true;
  settings["connection"]["stream_protocol"]["variant"] = "Udp";
  settings["connection"]["allow_untrusted_http"] = true;
  settings["connection"]["web_server_port"] = 8082;
  settings["connection"]["stream_port"] = 9950;
  settings["video"]["newer_option"] = {{"kept", true}};
  session["newer_section"] = "kept";
  return session;
}

class SessionPreparation : public ::testing::Test {
 protected:
  // The folder does not exist until a file is stored or prepare_session creates it.
  fs::path folder() const { return root_ / "pairing" / "usb"; }
  fs::path file() const { return folder() / "session.json"; }
  Value stored() const { return parsed(read_file(file())); }
  void store_text(const std::string& text) const {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  void store(const Value& session) const { store_text(pretty(session)); }
  // No file but the session beside it (no temporary file left behind).
  std::size_t files_in_folder() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++count;
    return count;
  }

  // A fresh temporary root is made for each case, so no session carries over from an earlier one.
  const kyv::test::TempFolder temp_{"session-preparation"};
  const fs::path root_ = temp_.path();
};

TEST_F(SessionPreparation, ANewSessionIsTheDefaultWithTheStreamingSettings) {
  // USB at 1536 with no file yet, so the default session is the base.
  ASSERT_TRUE(prepare_session(folder(), true, 1536).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // Only the owner may enter the folder and read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const Value session = stored();
  EXPECT_TRUE(orvo::record::from_value<orvo_session::SessionConfig>(session)) << "still a session";
  const Value& video = session["session_settings"]["video"];
  const Value& connection = session["session_settings"]["connection"];
  const Value& audio = session["session_settings"]["audio"];
  Value expected_view = parsed(orvo::record::to_compact_text(
      orvo_session::default_session()))["session_settings"]["video"]["transcoding_view_resolution"];
  expected_view["variant"] = "Absolute";
  // The resolution sets the width and an explicitly set height of the same value. The rest of the
  // default's resolution object is kept.
  expected_view["Absolute"] = parsed(R"({"width": 1536, "height": {"set": true, "content": 1536}})");
  struct Case {
    const Value& actual;
    Value expected;
  };
  // For USB, discovery is off, the wired client entry is trusted, the web port is 9995 and both
  // game audio and microphone are off.
  const Case cases[] = {
      {video["preferred_fps"], 72.0},
      {video["preferred_codec"], {{"variant", "H264"}}},
      {video["transcoding_view_resolution"], expected_view},
      {video["emulated_headset_view_resolution"], expected_view},
      {video["foveated_encoding"]["enabled"], false},
      {video["bitrate"]["mode"]["variant"], "ConstantMbps"},
      {video["bitrate"]["mode"]["ConstantMbps"], 30},
      {connection["client_discovery"]["enabled"], false},
      {connection["client_discovery"]["content"]["auto_trust_clients"], false},
      {connection["wired_client_type"]["variant"], "Github"},
      {connection["stream_protocol"], {{"variant", "Tcp"}}},
      {connection["allow_untrusted_http"], false},
      {connection["web_server_port"], 9995},
      {audio["game_audio"]["enabled"], false},
      {audio["microphone"]["enabled"], false},
      {session["client_connections"],
       parsed(R"({"client.wired": {"display_name": "Quest 3 USB", "current_ip": null, "manual_ips": [],
                                             "trusted": true, "connection_state": "Disconnected"}})")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.expected.dump();

  // Numbers keep their kind: 72.0 with a fraction, the sizes and ports as integers.
  const std::string text = read_file(file());
  // Matches exact text in the indented layout: the key, a colon and one space, then the number as
  // written.
  EXPECT_NE(text.find("\"preferred_fps\": 72.0"), std::string::npos);
  EXPECT_NE(text.find("\"width\": 1536"), std::string::npos);
  EXPECT_NE(text.find("\"ConstantMbps\": 30,"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
}

// What preparation does not set stays as the file has it: other values, and keys the engine does
// not know.
TEST_F(SessionPreparation, EverythingElseOfTheFileStaysAsItWas) {
  const Value before = fixture_session();
  store(before);
  // Wi-Fi at 1280: preferred_fps is rewritten to 72.0, while the Scale field stays beside whatever
  // resolution variant preparation selects.
  ASSERT_TRUE(prepare_session(folder(), false, 1280).has_value());
  const Value after = stored();
  EXPECT_EQ(after["newer_section"], "kept");
  EXPECT_EQ(after["session_settings"]["video"]["newer_option"],
            before["session_settings"]["video"]["newer_option"]);
  EXPECT_EQ(after["session_settings"]["connection"]["stream_port"], 9950);
  EXPECT_EQ(after["session_settings"]["audio"]["game_audio"]["content"]["mute_when_streaming"], true);
  EXPECT_EQ(after["session_settings"]["video"]["transcoding_view_resolution"]["Scale"], 0.75);
  EXPECT_EQ(after["session_settings"]["video"]["preferred_fps"], 72.0);
  EXPECT_EQ(after["openvr_config"], before["openvr_config"]);
}

TEST_F(SessionPreparation, TheSameInputsGiveTheSameBytesWithSortedKeys) {
  ASSERT_TRUE(prepare_session(folder(), false, 1280).has_value());
  const std::string first = read_file(file());
  ASSERT_TRUE(prepare_session(folder(), false, 1280).has_value());
  // Running twice with the same inputs gives identical bytes. The file also equals the indented
  // printing of its own parse, so its keys are sorted.
  EXPECT_EQ(read_file(file()), first);
  EXPECT_EQ(first, pretty(stored()));
  EXPECT_LT(first.find("\"client_connections\""), first.find("\"openvr_config\""));
  // Only session.json remains, so no temporary file is left behind.
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SessionPreparation, TheTransportDecidesDiscoveryAndTheWiredClient) {
  Value session = fixture_session();
  // An untrusted wired entry with a stored address, mid-stream, sits next to an unrelated trusted
  // client. This shows which entry preparation replaces and which it keeps.
  session["client_connections"]["client.wired"] = {{"display_name", "Old"},
                                                   {"current_ip", "10.0.0.2"},
                                                   {"manual_ips", {"10.0.0.2"}},
                                                   {"trusted", false},
                                                   {"connection_state", "Streaming"}};
  session["client_connections"]["quest.local"] = {{"display_name", "Quest"},
                                                  {"current_ip", nullptr},
                                                  {"manual_ips", Value::array()},
                                                  {"trusted", true},
                                                  {"connection_state", "Disconnected"}};
  store(session);

  // USB replaces an untrusted wired entry with the trusted one.
  ASSERT_TRUE(prepare_session(folder(), true, 1280).has_value());
  Value clients = stored()["client_connections"];
  EXPECT_EQ(clients["client.wired"]["trusted"], true);
  EXPECT_EQ(clients["client.wired"]["display_name"], "Quest 3 USB");
  EXPECT_EQ(clients["client.wired"]["manual_ips"], Value::array());
  EXPECT_EQ(clients["quest.local"], session["client_connections"]["quest.local"]);
  EXPECT_EQ(stored()["session_settings"]["connection"]["client_discovery"]["enabled"], false);

  // Wi-Fi after USB: the wired entry goes, discovery comes on, the other client stays.
  ASSERT_TRUE(prepare_session(folder(), false, 1280).has_value());
  clients = stored()["client_connections"];
  EXPECT_FALSE(clients.contains("client.wired"));
  EXPECT_EQ(clients["quest.local"], session["client_connections"]["quest.local"]);
  EXPECT_EQ(stored()["session_settings"]["connection"]["client_discovery"]["enabled"], true);
}

// Every failure leaves the file as it was and no temporary file behind.
TEST_F(SessionPreparation, AFailureLeavesTheFileAsItWas) {
  Value broken_client = fixture_session();
  // Each case breaks a different check: text that is not JSON, a client whose trusted flag is a
  // string, a video section that is not an object, a session without audio, and a top-level array.
  broken_client["client_connections"]["other"] = {{"trusted", "yes"}};
  Value video_not_object = fixture_session();
  video_not_object["session_settings"]["video"] = 5;
  Value missing_section = fixture_session();
  missing_section["session_settings"].erase("audio");
  const std::string cases[] = {
      "{\"session_settings\": {",  // not JSON
      pretty(broken_client),      pretty(video_not_object), pretty(missing_section), "[]",
  };
  for (const auto& text : cases) {
    store_text(text);
    // Both functions must refuse every case. The file is rewritten first, so each case starts from
    // its own bytes.
    EXPECT_FALSE(prepare_session(folder(), true, 1280).has_value()) << text;
    EXPECT_FALSE(enable_game_audio(folder()).has_value()) << text;
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(files_in_folder(), 1u) << text;
  }
}

// A write that fails half-way (here at the file-size limit) must not cost the trusted headsets.
TEST_F(SessionPreparation, AWriteThatFailsKeepsThePreviousFile) {
  store(fixture_session());
  const std::string before = read_file(file());

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
  // process. The 64-byte limit is below the size of any session file here.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both calls run while the limit holds. The limit and handler are restored before any check, so
  // a failed check cannot leave the process limited.
  const bool prepared = prepare_session(folder(), true, 1280).has_value();
  const bool enabled = enable_game_audio(folder()).has_value();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(prepared);
  EXPECT_FALSE(enabled);
  // The old file is intact byte for byte, and nothing else is in the folder.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SessionPreparation, GameAudioIsTurnedOnInAnExistingSessionOnly) {
  // With no session file there is nothing to edit, so the call fails and, unlike prepare_session,
  // creates no folder.
  EXPECT_FALSE(enable_game_audio(folder()).has_value());
  EXPECT_FALSE(fs::exists(folder())) << "no folder is created";

  ASSERT_TRUE(prepare_session(folder(), false, 1280).has_value());
  // Game audio comes on with mute_when_streaming off. The microphone and the video settings
  // written by preparation stay as they were.
  ASSERT_TRUE(enable_game_audio(folder()).has_value());
  const Value audio = stored()["session_settings"]["audio"];
  EXPECT_EQ(audio["game_audio"]["enabled"], true);
  EXPECT_EQ(audio["game_audio"]["content"]["mute_when_streaming"], false);
  EXPECT_EQ(audio["microphone"]["enabled"], false);
  EXPECT_EQ(stored()["session_settings"]["video"]["preferred_fps"], 72.0);
}

}  // namespace
}  // namespace kyv_mac_orvo
