#include "session_preparation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"

namespace kyv_mac_orvo {
namespace {

namespace fs = std::filesystem;
using orvo::json::Value;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

Value parsed(std::string_view text) {
  return orvo::json::parse(text).value();
}

std::string pretty(const Value& value) {
  return orvo::json::print(value, orvo::json::TextWriter::Layout::Indented);
}

// A small session in the stored form, with values unlike the ones preparation writes.
Value fixture_session() {
  return parsed(R"({
    "server_version": "20.14.0", "openvr_config": {"eye_resolution_width": 2144},
    "client_connections": {},
    "session_settings": {
      "video": {
        "preferred_fps": 90.0, "preferred_codec": {"variant": "Hevc"},
        "transcoding_view_resolution": {"variant": "Scale", "Scale": 0.75,
                                        "Absolute": {"width": 2144, "height": {"set": false, "content": 1072}}},
        "emulated_headset_view_resolution": {"variant": "Scale", "Scale": 1.0},
        "foveated_encoding": {"enabled": true, "content": {"force_enable": false}},
        "bitrate": {"mode": {"variant": "Adaptive", "ConstantMbps": 100, "Adaptive": {"saturation_multiplier": 0.95}},
                    "history_size": 256}},
      "audio": {"game_audio": {"enabled": true, "content": {"mute_when_streaming": true}},
                "microphone": {"enabled": true, "content": {}}},
      "connection": {"client_discovery": {"enabled": true, "content": {"auto_trust_clients": true}},
                     "wired_client_type": {"variant": "Store"}, "stream_protocol": {"variant": "Udp"},
                     "allow_untrusted_http": true, "web_server_port": 8082, "stream_port": 9944}}})");
}

// Stands in for reading the tree as a session: the four top keys, and every known client an
// object whose "trusted" is a bool.
orvo::Result<void> fixture_check(const Value& session) {
  for (const char* key : {"server_version", "openvr_config", "client_connections", "session_settings"}) {
    if (!session.contains(key)) return orvo::fail(std::string("missing field `") + key + "`");
  }
  for (const auto& [name, client] : session["client_connections"].items()) {
    if (!client.is_object() || !client.contains("trusted") || !client["trusted"].is_boolean()) {
      return orvo::fail("invalid client " + name);
    }
  }
  return {};
}

const SessionFormat kFormat{&fixture_session, &fixture_check};

class SessionPreparation : public ::testing::Test {
 protected:
  SessionPreparation() {
    std::string pattern = (fs::temp_directory_path() / "session-preparation-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~SessionPreparation() override { fs::remove_all(root_); }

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

  fs::path root_;
};

TEST_F(SessionPreparation, ANewSessionIsTheDefaultWithTheStreamingSettings) {
  ASSERT_TRUE(prepare_session(folder(), true, 1536, kFormat).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const Value session = stored();
  const Value& video = session["session_settings"]["video"];
  const Value& connection = session["session_settings"]["connection"];
  const Value& audio = session["session_settings"]["audio"];
  const Value expected_view = parsed(
      R"({"variant": "Absolute", "Scale": 0.75, "Absolute": {"width": 1536, "height": {"set": true, "content": 1536}}})");
  struct Case {
    const Value& actual;
    Value expected;
  };
  const Case cases[] = {
      {video["preferred_fps"], 72.0},
      {video["preferred_codec"], {{"variant", "H264"}}},
      {video["transcoding_view_resolution"], expected_view},
      {video["emulated_headset_view_resolution"], expected_view},
      {video["foveated_encoding"]["enabled"], false},
      {video["foveated_encoding"]["content"], {{"force_enable", false}}},
      {video["bitrate"]["mode"]["variant"], "ConstantMbps"},
      {video["bitrate"]["mode"]["ConstantMbps"], 30},
      {video["bitrate"]["history_size"], 256},
      {connection["client_discovery"],
       parsed(R"({"enabled": false, "content": {"auto_trust_clients": false}})")},
      {connection["wired_client_type"], {{"variant", "Github"}}},
      {connection["stream_protocol"], {{"variant", "Tcp"}}},
      {connection["allow_untrusted_http"], false},
      {connection["web_server_port"], 9995},
      {connection["stream_port"], 9944},
      {audio["game_audio"], parsed(R"({"enabled": false, "content": {"mute_when_streaming": true}})")},
      {audio["microphone"]["enabled"], false},
      {session["openvr_config"], {{"eye_resolution_width", 2144}}},
      {session["client_connections"],
       parsed(R"({"client.wired": {"display_name": "Quest 3 USB", "current_ip": null, "manual_ips": [],
                                             "trusted": true, "connection_state": "Disconnected"}})")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.expected.dump();

  // Numbers keep their kind: 72.0 with a fraction, the sizes and ports as integers.
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\"preferred_fps\": 72.0"), std::string::npos);
  EXPECT_NE(text.find("\"width\": 1536"), std::string::npos);
  EXPECT_NE(text.find("\"ConstantMbps\": 30,"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
}

TEST_F(SessionPreparation, TheSameInputsGiveTheSameBytesWithSortedKeys) {
  ASSERT_TRUE(prepare_session(folder(), false, 1280, kFormat).has_value());
  const std::string first = read_file(file());
  ASSERT_TRUE(prepare_session(folder(), false, 1280, kFormat).has_value());
  EXPECT_EQ(read_file(file()), first);
  EXPECT_EQ(first, pretty(stored()));
  EXPECT_LT(first.find("\"client_connections\""), first.find("\"openvr_config\""));
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SessionPreparation, TheTransportDecidesDiscoveryAndTheWiredClient) {
  Value session = fixture_session();
  session["client_connections"]["client.wired"] = {{"display_name", "Old"},
                                                   {"current_ip", "10.0.0.2"},
                                                   {"manual_ips", {"10.0.0.2"}},
                                                   {"trusted", false},
                                                   {"connection_state", "Streaming"}};
  session["client_connections"]["quest.local"] = {{"display_name", "Quest"}, {"trusted", true}};
  store(session);

  // USB replaces an untrusted wired entry with the trusted one.
  ASSERT_TRUE(prepare_session(folder(), true, 1280, kFormat).has_value());
  Value clients = stored()["client_connections"];
  EXPECT_EQ(clients["client.wired"]["trusted"], true);
  EXPECT_EQ(clients["client.wired"]["display_name"], "Quest 3 USB");
  EXPECT_EQ(clients["client.wired"]["manual_ips"], Value::array());
  EXPECT_EQ(clients["quest.local"], session["client_connections"]["quest.local"]);
  EXPECT_EQ(stored()["session_settings"]["connection"]["client_discovery"]["enabled"], false);

  // Wi-Fi after USB: the wired entry goes, discovery comes on, the other client stays.
  ASSERT_TRUE(prepare_session(folder(), false, 1280, kFormat).has_value());
  clients = stored()["client_connections"];
  EXPECT_FALSE(clients.contains("client.wired"));
  EXPECT_EQ(clients["quest.local"], session["client_connections"]["quest.local"]);
  EXPECT_EQ(stored()["session_settings"]["connection"]["client_discovery"]["enabled"], true);
}

TEST_F(SessionPreparation, MissingOrNullKeysAreCreatedOnTheWay) {
  store_text(R"({"server_version": "1", "openvr_config": null, "client_connections": null,
            "session_settings": {"video": null}})");
  ASSERT_TRUE(prepare_session(folder(), true, 960, kFormat).has_value());
  const Value session = stored();
  EXPECT_EQ(
      session["session_settings"]["video"]["transcoding_view_resolution"],
      parsed(
          R"({"variant": "Absolute", "Absolute": {"width": 960, "height": {"set": true, "content": 960}}})"));
  EXPECT_EQ(session["session_settings"]["audio"],
            parsed(R"({"game_audio": {"enabled": false}, "microphone": {"enabled": false}})"));
  EXPECT_EQ(session["client_connections"]["client.wired"]["trusted"], true);
}

// Every failure leaves the file as it was and no temporary file behind.
TEST_F(SessionPreparation, AFailureLeavesTheFileAsItWas) {
  Value broken_client = fixture_session();
  broken_client["client_connections"]["other"] = {{"trusted", "yes"}};
  Value video_not_object = fixture_session();
  video_not_object["session_settings"]["video"] = 5;
  struct Case {
    const char* name;
    std::string text;
    bool enable_audio_fails;
  };
  const Case cases[] = {
      {"not JSON", "{\"session_settings\": {", true},
      {"edited tree is not a session", pretty(broken_client), false},
      {"a key on the way is not an object", pretty(video_not_object), false},
      {"the top is not an object", "[]", true},
  };
  for (const auto& c : cases) {
    store_text(c.text);
    EXPECT_FALSE(prepare_session(folder(), true, 1280, kFormat).has_value()) << c.name;
    EXPECT_EQ(read_file(file()), c.text) << c.name;
    EXPECT_EQ(enable_game_audio(folder()).has_value(), !c.enable_audio_fails) << c.name;
    if (c.enable_audio_fails) {
      EXPECT_EQ(read_file(file()), c.text) << c.name;
    }
    EXPECT_EQ(files_in_folder(), 1u) << c.name;
  }
}

// A write that fails half-way (here at the file-size limit) must not cost the trusted headsets.
TEST_F(SessionPreparation, AWriteThatFailsKeepsThePreviousFile) {
  Value session = fixture_session();
  session["client_connections"]["quest.local"] = {{"display_name", "Quest"}, {"trusted", true}};
  store(session);
  const std::string before = read_file(file());

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool prepared = prepare_session(folder(), true, 1280, kFormat).has_value();
  const bool enabled = enable_game_audio(folder()).has_value();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(prepared);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SessionPreparation, GameAudioIsTurnedOnInAnExistingSessionOnly) {
  EXPECT_FALSE(enable_game_audio(folder()).has_value());
  EXPECT_FALSE(fs::exists(folder())) << "no folder is created";

  ASSERT_TRUE(prepare_session(folder(), false, 1280, kFormat).has_value());
  ASSERT_TRUE(enable_game_audio(folder()).has_value());
  const Value audio = stored()["session_settings"]["audio"];
  EXPECT_EQ(audio["game_audio"], parsed(R"({"enabled": true, "content": {"mute_when_streaming": false}})"));
  EXPECT_EQ(audio["microphone"]["enabled"], false);
  EXPECT_EQ(stored()["session_settings"]["video"]["preferred_fps"], 72.0);
}

}  // namespace
}  // namespace kyv_mac_orvo
