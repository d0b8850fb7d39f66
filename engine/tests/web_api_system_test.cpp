// The local web API of the engine library as a dashboard uses it: the library's own server and
// handlers, curl and a WebSocket client (python3-websockets) as the peers, on 127.0.0.1. Each case
// runs in a process of its own (one engine per process).

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kyv/engine_interface.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/process.hpp"
#include "orvo/json/parse.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port no one listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field of the address is left at zero, so the kernel picks a free loopback port and
  // getsockname reads back which one. The socket is then closed so the engine can bind that port
  // itself.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One HTTP reply as curl reported it; the status stays 0 when curl could not be run.
struct Answer {
  int status = 0;
  std::string body;
};

class EngineWebApi : public ::testing::Test {
 protected:
  // Each case gets a fresh folder, a free port written into the session file, and an engine
  // started on them. The token is read only after init, since the test expects the engine to have
  // written it into the config folder.
  void SetUp() override {
    fs::create_directories(folder_ / "config");
    fs::create_directories(folder_ / "log");
    port_ = free_port();
    // A session file of an older layout: merged onto the default session, this port kept.
    std::ofstream(config() / "session.json")
        << fmt::format(R"({{"session_settings":{{"connection":{{"web_server_port":{}}}}}}})", port_);
    // The port has to be in the session file before init, because requests are sent to port_.
    ASSERT_TRUE(kyv_orvo_init(config().c_str(), (folder_ / "log").c_str()));
    token_ = read_file(config() / "web_api_token");
  }
  void TearDown() override { kyv_orvo_stop(); }

  fs::path config() const { return folder_ / "config"; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }
  // Headers in curl's "Name: value" form that a served request needs: the X-ORVO marker and the
  // engine's token.
  std::vector<std::string> allowed() const { return {"X-ORVO: true", "X-ORVO-Token: " + token_}; }

  Answer post(std::string_view path, std::vector<std::string> headers, const std::string& body = "") const {
    const fs::path body_file = folder_ / "body";
    std::ofstream(body_file, std::ios::binary) << body;
    // curl writes the body to stdout, followed by a newline and the status code. --data-binary
    // reads the body from the file byte for byte, newlines included, and makes each call a POST.
    std::vector<std::string> args{"--silent",
                                  "--show-error",
                                  "--http1.1",
                                  "--output",
                                  "-",
                                  "--write-out",
                                  "\n%{http_code}",
                                  "--data-binary",
                                  "@" + body_file.string()};
    for (auto& header : headers) {
      args.push_back("--header");
      args.push_back(std::move(header));
    }
    args.push_back(url(path));
    auto ran = orvo::run_process("/usr/bin/curl", args, 30s);
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->standard_error : ran.error().detailed());
    // When curl could not be run, the failure is already recorded by the check above and a zero
    // status is returned.
    if (!ran) return {};
    const std::string& out = ran->standard_output;
    // Splitting at the last newline separates the status from a body that may itself hold
    // newlines; for example, output "0\n200" gives status 200 and body "0".
    const auto last = out.rfind('\n');
    return {std::stoi(out.substr(last + 1)), out.substr(0, last)};
  }

  // The event client, run until it saw an event holding `needle` (or gave up after 30 s).
  std::future<std::string> wait_for_event(std::string needle, std::vector<std::string> headers) const {
    // Headers follow the URL and the needle as alternating names and values, which is why
    // ws_allowed lists them unpaired.
    std::vector<std::string> args{EVENTS_CLIENT, url("/api/events", "ws"), std::move(needle)};
    args.insert(args.end(), headers.begin(), headers.end());
    // args is captured by copy because the task outlives this call. stdout and stderr are joined
    // so a test can compare the client's whole report.
    return std::async(std::launch::async, [args] {
      auto ran = orvo::run_process("/usr/bin/python3", args, 60s);
      if (!ran) return "failed: " + ran.error().detailed();
      return ran->standard_output + ran->standard_error;
    });
  }
  std::vector<std::string> ws_allowed() const { return {"X-ORVO", "true", "X-ORVO-Token", token_}; }

  // The engine's poll lines that arrive within `wait`.
  static std::vector<std::string> poll_lines(std::chrono::milliseconds wait) {
    // Spins for the full wait however much arrives, keeping each line of positive length; a zero
    // or negative result from the poll is skipped.
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      const auto n = kyv_orvo_poll(buffer, sizeof buffer);
      if (n > 0) lines.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return lines;
  }

  // Removed with the fixture, after TearDown has stopped the engine that writes there.
  const kyv::test::TempFolder folder_{"engine-web-api"};
  std::uint16_t port_ = 0;
  std::string token_;
};

// Checks that the token is 64 lowercase hex characters in a file only its owner can read and
// write. Then each header set must get its status: a marker without a token and a wrong token of
// the right length get 401, a token without the marker gets 400, and both together get 200.
TEST_F(EngineWebApi, OnlyRequestsWithTheEnginesTokenAreServed) {
  EXPECT_TRUE(std::regex_match(token_, std::regex("[0-9a-f]{64}"))) << token_;
  struct stat info {};
  ASSERT_EQ(::stat((config() / "web_api_token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{"X-ORVO: true"}, 401},
      {{"X-ORVO: true", "X-ORVO-Token: " + std::string(64, '0')}, 401},
      {{"X-ORVO-Token: " + token_}, 400},
      {allowed(), 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("/api/ping", c.headers).status, c.status) << ::testing::PrintToString(c.headers);
  }
  // The WebSocket upgrade follows the same rule: a marker without a token is refused with 401
  // before any event.
  const auto refused = wait_for_event("Session", {"X-ORVO", "true"}).get();
  EXPECT_EQ(refused, "refused 401\n");
  const auto version = post("/api/version", allowed());
  EXPECT_EQ(version.status, 200);
  // The version must begin with three dot-separated numbers; anything may follow them.
  EXPECT_TRUE(std::regex_match(version.body, std::regex(R"(\d+\.\d+\.\d+.*)"))) << version.body;
  // Without a headset there are no statistics.
  const auto latency = post("/api/average-video-latency-ms", allowed());
  EXPECT_EQ(latency.status, 200);
  EXPECT_EQ(latency.body, "0");
}

// Two paths, one Binary and one Scalar, must arrive as a single poll line in the order sent, with
// the true Binary as 1.0 and the Scalar unchanged.
TEST_F(EngineWebApi, ButtonsReachTheServerCoreAsOneEvent) {
  const auto sent = post("/api/set-buttons", allowed(),
                         R"([{"path":"/user/hand/right/input/a/click","value":{"Binary":true}},)"
                         R"({"path":"/user/hand/left/input/trigger/value","value":{"Scalar":0.5}}])");
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, "");
  // A full second of polling catches the event and also shows that no second line follows it.
  const auto lines = poll_lines(1s);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(
      lines[0],
      fmt::format(R"({{"event":"buttons","values":[{{"id":"{}","value":1.0}},{{"id":"{}","value":0.5}}]}})",
                  orvo::RIGHT_A_CLICK_ID, orvo::LEFT_TRIGGER_VALUE_ID));

  // A body that does not read: the reader's error, and nothing reaches the server core.
  const auto refused = post("/api/set-buttons", allowed(), R"([{"path":"/user/head","value":{"Binary":1}}])");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("invalid type"), std::string::npos) << refused.body;
  // Half a second with no line shows that the refused body left nothing queued.
  EXPECT_TRUE(poll_lines(500ms).empty());
}

// The path names session_settings, connection and statistics_history_size in turn; 321 is the
// value looked for in both the event and the saved file.
TEST_F(EngineWebApi, ASessionChangeReachesTheEventStream) {
  const std::string path =
      R"([{"Name":"session_settings"},{"Name":"connection"},{"Name":"statistics_history_size"}])";
  const std::string change = fmt::format(R"({{"SetValues":[{{"path":{},"value":321}}]}})", path);
  auto seen = wait_for_event(R"("statistics_history_size":321)", ws_allowed());
  // The client subscribes once its upgrade is answered: the change is sent until a Session event
  // that holds it arrives.
  for (int i = 0; i < 100 && seen.wait_for(200ms) != std::future_status::ready; ++i) {
    // At most 100 rounds of a 200 ms wait, about 20 s plus the time of the posts, stay within the
    // client's own 30 s limit.
    const auto sent = post("/api/dashboard-request", allowed(), change);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body, "");
  }
  const std::string output = seen.get();
  // The client prints "open" once connected, then "event " followed by the event's JSON.
  EXPECT_TRUE(output.starts_with("open\nevent {\"timestamp\":")) << output;
  EXPECT_NE(output.find(R"("event_type":{"id":"Session","data":{)"), std::string::npos) << output;
  // The change must also be written to the session file, not only sent out as an event.
  auto saved = orvo::json::parse(read_file(config() / "session.json")).value();
  EXPECT_EQ(saved["session_settings"]["connection"]["statistics_history_size"], 321);

  // Bodies that are no request, or values the session refuses: answered with why, nothing changes.
  const std::string before = read_file(config() / "session.json");
  struct Case {
    std::string body;
    std::string says;
  };
  // The cases are a SetValues that is not a list, a bare string where a variant with data is
  // expected, text for a numeric setting, and a path to a key that does not exist.
  const std::vector<Case> cases = {
      {R"({"SetValues":5})", "invalid type"},
      {R"("Log")", "expected newtype variant"},
      {fmt::format(R"({{"SetValues":[{{"path":{},"value":"many"}}]}})", path), "invalid type"},
      {R"({"SetValues":[{"path":[{"Name":"no_such_key"}],"value":1}]})", "not found"},
  };
  for (const Case& c : cases) {
    const auto refused = post("/api/dashboard-request", allowed(), c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_NE(refused.body.find(c.says), std::string::npos) << c.body << ": " << refused.body;
  }
  // Byte-for-byte equality shows that no refused request rewrote the session file.
  EXPECT_EQ(read_file(config() / "session.json"), before);
}

}  // namespace
