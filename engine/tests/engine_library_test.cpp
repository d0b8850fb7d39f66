// libkyv_mac_orvo.so as the streamer sees it: what it exports, what its functions refuse, and the
// one engine of a process. CTest runs each case in a process of its own.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kyv/engine_interface.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/json/parse.hpp"

namespace {

using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

// The dynamic symbols the library defines: the eleven functions of the interface's list and the
// older `orvo_` functions, nothing else.
TEST(EngineLibrary, ExportsOnlyItsCInterfaces) {
  const std::string listing = command_output("nm -D --defined-only '" KYV_ENGINE_LIBRARY "'");
  std::set<std::string> kyv_functions, other;
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.starts_with("kyv_orvo_")) {
      kyv_functions.insert(name);
    } else if (!name.starts_with("orvo_")) {
      other.insert(name);
    }
  }
  const std::set<std::string> listed = {
#define KYV_ENGINE_FUNCTION(name, result, parameters) "kyv_orvo_" #name,
#include "kyv/engine_interface.def"
#undef KYV_ENGINE_FUNCTION
  };
  EXPECT_EQ(listed.size(), 11u);
  EXPECT_EQ(kyv_functions, listed) << listing;
  EXPECT_TRUE(other.empty()) << listing;
}

TEST(EngineLibrary, RefusedArgumentsAndNoEngine) {
  char buffer[64];
  EXPECT_EQ(kyv_orvo_poll(nullptr, sizeof buffer), -1);
  EXPECT_EQ(kyv_orvo_poll(buffer, 1), -1);
  EXPECT_EQ(kyv_orvo_poll(buffer, sizeof buffer), -1) << "no engine yet";

  const std::uint8_t samples[19'204] = {};
  struct AudioCase {
    const std::uint8_t* data;
    std::size_t length;
  };
  for (const AudioCase& c : {AudioCase{nullptr, 4}, AudioCase{samples, 0}, AudioCase{samples, 6},
                             AudioCase{samples, 19'204}, AudioCase{samples, 4}, AudioCase{samples, 19'200}}) {
    EXPECT_FALSE(kyv_orvo_audio(c.data, c.length)) << c.length;  // refused, or no engine
  }

  EXPECT_EQ(kyv_orvo_path_id(nullptr), 0u);
  EXPECT_EQ(kyv_orvo_path_id("bad \xff utf-8"), 0u);
  EXPECT_EQ(kyv_orvo_path_id("/user/head"), orvo::HEAD_ID);
  EXPECT_EQ(kyv_orvo_path_id("/user/hand/right/input/a/click"), orvo::RIGHT_A_CLICK_ID);

  EXPECT_FALSE(kyv_orvo_init(nullptr, "/tmp"));
  EXPECT_FALSE(kyv_orvo_init("/tmp", nullptr));
  EXPECT_FALSE(kyv_orvo_init("/tmp/\xc3", "/tmp"));
  EXPECT_FALSE(kyv_orvo_prepare(nullptr, true));
  EXPECT_FALSE(kyv_orvo_enable_audio(nullptr));
  // Without an engine these do nothing.
  kyv_orvo_start();
  kyv_orvo_config(samples, 16);
  kyv_orvo_video(1, samples, 16, true);
  kyv_orvo_haptics(0, 1'000'000, 100.0f, 0.5f);
  kyv_orvo_stop();
  EXPECT_EQ(kyv_orvo_poll(buffer, sizeof buffer), -1);
}

// A process runs at most one engine in its lifetime.
TEST(EngineLibrary, OneEnginePerProcess) {
  // The engine keeps the folder for the rest of the process: it lives until the last call below.
  const kyv::test::TempFolder temp("engine-library-test");
  const std::string folder = temp.path().string();
  ASSERT_TRUE(kyv_orvo_init(folder.c_str(), folder.c_str()));
  EXPECT_FALSE(kyv_orvo_init(folder.c_str(), folder.c_str())) << "an engine exists";

  // The first engine is untouched: it polls, and with nothing queued the poll does not block.
  char buffer[64];
  auto poll = std::async(std::launch::async, [&] { return kyv_orvo_poll(buffer, sizeof buffer); });
  ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(poll.get(), 0);

  kyv_orvo_start();
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  kyv_orvo_config(bytes, sizeof bytes);
  kyv_orvo_video(1'000, bytes, sizeof bytes, true);
  kyv_orvo_haptics(1, 10'000'000'000, 160.0f, 1.5f);
  kyv_orvo_haptics(2, 1'000, 160.0f, 0.5f);
  EXPECT_FALSE(kyv_orvo_audio(bytes, sizeof bytes)) << "no headset streams";

  auto stop = std::async(std::launch::async, [] { kyv_orvo_stop(); });
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(kyv_orvo_poll(buffer, sizeof buffer), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(kyv_orvo_init(folder.c_str(), folder.c_str())) << "the engine's folders were set once";
  // The engine logs through the backend that the first init installed: its lines on standard error.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"((^|\n)\d\d:\d\d:\d\d\.\d{3} \[ERROR\] .*the engine's folders are set already)")))
      << err;
  EXPECT_EQ(kyv_orvo_poll(buffer, sizeof buffer), -1);
}

// The session is loaded before the engine's logger can exist (the logger's settings are in it); what
// the loading says still reaches the log: a user whose session was set aside is told why.
TEST(EngineLibrary, WhatLoadingTheSessionSaysReachesTheLog) {
  const kyv::test::TempFolder temp("engine-library-broken-session");
  const std::string folder = temp.path().string();
  std::ofstream(folder + "/session.json") << "{";
  ::testing::internal::CaptureStdout();
  const bool started = kyv_orvo_init(folder.c_str(), folder.c_str());
  kyv_orvo_stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  EXPECT_TRUE(std::regex_search(
      out, std::regex(
               R"((^|\n)\d\d:\d\d:\d\d\.\d{3} \[ERROR\] Failed to load session\.json\. Its contents will be )"
               R"(reset and the original file content stored as session_invalid\.json\. See error message )"
               R"(below for details:\nEOF while parsing an object at line 1 column 1\n)")))
      << out;
  std::ifstream copy(folder + "/session_invalid.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "{");
}

// What the streamer does before it starts the engine, for a wired headset at a chosen eye size;
// the engine then starts on that session and keeps the wired headset.
TEST(EngineLibrary, PreparedWiredSessionIsTheOneTheEngineStartsWith) {
  // Two levels that do not exist yet: preparing makes them.
  const kyv::test::TempFolder temp("engine-library-prepare");
  const std::string folder = (temp / "prepared/session").string();
  ASSERT_EQ(::setenv("KYVVR_EYE_SIZE", "1536", 1), 0);
  ASSERT_TRUE(kyv_orvo_prepare(folder.c_str(), true));
  ASSERT_TRUE(kyv_orvo_enable_audio(folder.c_str()));
  const auto session = [&] {
    std::ifstream in(folder + "/session.json");
    std::ostringstream text;
    text << in.rdbuf();
    return orvo::json::parse(text.str()).value();
  };
  const auto prepared = session();
  const auto& video = prepared["session_settings"]["video"];
  const auto& view = video["transcoding_view_resolution"]["Absolute"];
  EXPECT_EQ(view["width"], 1536);
  EXPECT_EQ(view["height"]["content"], 1536);
  EXPECT_EQ(view["height"]["set"], true);
  EXPECT_EQ(video["emulated_headset_view_resolution"], video["transcoding_view_resolution"]);
  const auto& wired = prepared["client_connections"]["client.wired"];
  EXPECT_EQ(wired["trusted"], true);
  EXPECT_EQ(wired["display_name"], "Quest 3 USB");
  EXPECT_EQ(prepared["session_settings"]["audio"]["game_audio"]["enabled"], true);

  ASSERT_TRUE(kyv_orvo_init(folder.c_str(), folder.c_str()));
  kyv_orvo_start();
  kyv_orvo_stop();
  const auto after = session();
  EXPECT_EQ(after["session_settings"], prepared["session_settings"]);
  EXPECT_EQ(after["client_connections"]["client.wired"]["trusted"], true);
  EXPECT_EQ(after["client_connections"]["client.wired"]["connection_state"], "Disconnected");
}

}  // namespace
