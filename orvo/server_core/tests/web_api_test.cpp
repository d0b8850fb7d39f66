// The engine's side of the local web API over a connection context of its own (the server and its
// gate are orvo/web_server's; the whole road runs in the engine library's system test).

#include "orvo/server_core/web_api.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "log_capture.hpp"
#include "orvo/common/dialog.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/process.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/web_requests/server_request.hpp"

namespace orvo_server_core {
namespace {

using namespace std::chrono_literals;
using orvo_packets::ButtonValue;
using orvo_web_server::MessageSource;

class DialogCount final : public orvo::DialogSink {
 public:
  void show(const orvo::Dialog& dialog) override {
    std::lock_guard lock(mutex);
    texts.push_back(dialog.description);
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

class WebApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::testing::LogCapture::get().take();
    previous_sink = orvo::set_dialog_sink(dialogs);
  }
  void TearDown() override {
    // A dialog still being shown would outlive its sink (and the process).
    EXPECT_TRUE(kyv::test::eventually([] { return orvo::dialogs_in_flight() == 0; }, 10s))
        << "a dialog is still being shown";
    orvo::set_dialog_sink(previous_sink);
  }

  // The answer to a dashboard request, its slow call (if any) run on this thread.
  orvo_web_server::Reply answer(std::string_view body) {
    auto dispatched = backend.dashboard_request(body);
    if (auto* slow = std::get_if<orvo_web_server::SlowCall>(&dispatched)) return (*slow)({});
    return std::get<orvo_web_server::Reply>(std::move(dispatched));
  }

  // The events the server core received so far: the backend sends them before its answer returns.
  std::vector<ServerCoreEvent> core_events() {
    std::vector<ServerCoreEvent> out;
    while (auto event = receiver.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  std::pair<CoreEventSender, CoreEventReceiver> queue = orvo::channel<ServerCoreEvent>();
  CoreEventReceiver& receiver = queue.second;
  std::shared_ptr<ConnectionContext> context = std::make_shared<ConnectionContext>(queue.first, 16);
  WebApiBackend backend{context};
  std::shared_ptr<DialogCount> dialogs = std::make_shared<DialogCount>();
  std::shared_ptr<orvo::DialogSink> previous_sink;
};

TEST_F(WebApiTest, ButtonsGoToTheServerCoreAsOneEventInTheirOrder) {
  const auto reply =
      backend.set_buttons(R"([{"path":"/user/hand/right/input/a/click","value":{"Binary":true}},)"
                          R"({"path":"/user/hand/left/input/trigger/value","value":{"Scalar":0.25}},)"
                          R"({"path":"/no/such/button","value":{"Binary":false}}])");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "");

  const auto events = core_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& entries = std::get<ServerCoreEvent::Buttons>(events[0].value).entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path_id, orvo::RIGHT_A_CLICK_ID);
  EXPECT_EQ(entries[0].value, (ButtonValue{ButtonValue::Binary{true}}));
  EXPECT_EQ(entries[1].path_id, orvo::LEFT_TRIGGER_VALUE_ID);
  EXPECT_EQ(entries[1].value, (ButtonValue{ButtonValue::Scalar{0.25f}}));
  EXPECT_EQ(entries[2].path_id, orvo::hash_string("/no/such/button")) << "any path is hashed";

  // An empty list is still one event.
  EXPECT_EQ(backend.set_buttons("[]").status, 200u);
  const auto empty = core_events();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(std::get<ServerCoreEvent::Buttons>(empty[0].value).entries.empty());
}

TEST_F(WebApiTest, ButtonsThatDoNotReadSendNothingAndAnswerTheReadersError) {
  const std::vector<std::string> bodies = {
      "",
      "not json",
      R"({"path":"/user/head","value":{"Binary":true}})",                           // one event, not a list
      R"([{"path":"/user/hand/right/input/a/click"}])",                             // no value
      R"([{"path":"/user/hand/right/input/a/click","value":{"Pressed":1}}])",       // unknown kind
      R"([{"path":"/user/hand/right/input/a/click","value":{"Binary":true}}, 7])",  // a good one first
  };
  for (const auto& body : bodies) {
    const auto reply = backend.set_buttons(body);
    const auto expected = orvo::record::from_text<std::vector<orvo_events::ButtonEvent>>(body);
    ASSERT_FALSE(expected.has_value()) << body;
    EXPECT_EQ(reply.status, 400u) << body;
    EXPECT_EQ(reply.body, expected.error().text()) << body;
    EXPECT_TRUE(core_events().empty()) << body;
    const auto records = orvo::testing::LogCapture::get().take();
    ASSERT_FALSE(records.empty()) << body;
    EXPECT_EQ(records.back().level, orvo::log::Level::Error);
    EXPECT_EQ(records.back().message, expected.error().text());
  }
  EXPECT_TRUE(kyv::test::eventually([] { return orvo::dialogs_in_flight() == 0; }, 10s));
  std::lock_guard lock(dialogs->mutex);
  EXPECT_FALSE(dialogs->texts.empty()) << "the failure is shown";
}

TEST_F(WebApiTest, AverageLatencyInWholeMillisecondsOrZeroWithoutStatistics) {
  EXPECT_EQ(backend.average_video_latency_ms(), 0u);
  context->statistics.write()->emplace(16, 11ms);
  // An unknown frame's total latency is averaged with the zero of creation: 25.95 ms.
  orvo_packets::ClientStatistics stats;
  stats.target_timestamp = orvo_packets::duration_of(5ms);
  stats.total_pipeline_latency = orvo_packets::duration_of(51900us);
  (void)(*context->statistics.write())->report_statistics(stats);
  EXPECT_EQ(backend.average_video_latency_ms(), 25u) << "fractions are dropped";
}

TEST_F(WebApiTest, EventsStreamFromTheSubscriptionOnAsCompactJson) {
  const auto& sender = LOGGING_EVENTS_SENDER();
  const orvo_events::Event first{.timestamp = "10:00:00.000",
                                 .event_type = {orvo_events::EventType::ServerRequestsSelfRestart{}}};
  auto subscribe = backend.events();
  // Only what is sent once the stream has subscribed reaches it.
  (void)sender.send(first);
  auto source = subscribe();
  EXPECT_EQ(source->try_next().error(), MessageSource::Status::Empty);

  (void)sender.send(first);
  auto message = source->try_next();
  ASSERT_TRUE(message.has_value());
  EXPECT_FALSE(message->binary);
  EXPECT_EQ(message->data, *orvo_events::to_json(first));

  // A reader that fell behind is told so once and goes on with the oldest kept.
  for (std::size_t i = 0; i < LOGGING_EVENTS_CAPACITY + 3; ++i) (void)sender.send(first);
  EXPECT_EQ(source->try_next().error(), MessageSource::Status::Lagged);
  std::size_t kept = 0;
  while (source->try_next()) ++kept;
  EXPECT_EQ(kept, LOGGING_EVENTS_CAPACITY);
}

TEST_F(WebApiTest, VideoMirrorCarriesParameterSetsAndFramesToItsViewers) {
  const orvo_packets::Bytes config = {0, 0, 0, 1, 0x67, 0x42};
  // Nobody watches yet: no channel is made for the parameter sets.
  set_video_config_nals(*context, config, orvo_packets::CodecType::H264);
  EXPECT_FALSE(context->video_mirror.lock()->has_value());

  auto first = backend.video_mirror()();
  EXPECT_TRUE(context->video_mirror.lock()->has_value());
  EXPECT_EQ(first->try_next().error(), MessageSource::Status::Empty)
      << "the stored parameter sets went only to viewers already subscribed";
  backend.video_mirror_answered();
  const auto events = core_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ServerCoreEvent::RequestIdr>(events[0].value));

  // A second viewer: the first gets the stored parameter sets again, the second nothing yet.
  auto second_subscribe = backend.video_mirror();
  auto again = first->try_next();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->binary);
  EXPECT_EQ(again->data, std::string(config.begin(), config.end()));
  auto second = second_subscribe();

  // New parameter sets, and a frame while a headset streams, reach both.
  const orvo_packets::Bytes next_config = {0, 0, 0, 1, 0x68};
  set_video_config_nals(*context, next_config, orvo_packets::CodecType::H264);
  auto [queue, queued] = orvo::bounded_channel<VideoPacket>(4);
  *context->video_queue.lock() = std::move(queue);
  const orvo_packets::Bytes frame = {0, 0, 0, 1, 0x65, 0x88};
  send_video_nal(*context, 1ms, frame, true);
  for (auto* source : {first.get(), second.get()}) {
    auto a = source->try_next();
    auto b = source->try_next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, std::string(next_config.begin(), next_config.end()));
    EXPECT_EQ(b->data, std::string(frame.begin(), frame.end()));
  }
}

TEST_F(WebApiTest, ASessionWithoutFolderServesNoApiAndTheContextGoesOn) {
  const std::string off = "The local web API is off: the session has no folder for its token";
  auto started = start_web_api(context);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().to_string(), off);

  auto [server_core, events] =
      ServerCoreContext::create({.handshake_loop = [](auto, auto) {}, .web_api = true});
  EXPECT_EQ(server_core->lifecycle(), orvo::LifecycleState::Created);
  const auto records = orvo::testing::LogCapture::get().take_messages();
  EXPECT_NE(std::find(records.begin(), records.end(), off), records.end());
  server_core.reset();
}

// A token that cannot be written or a port that is taken leave the API off, and the error says so
// besides what failed.
TEST_F(WebApiTest, StartFailuresSayThatTheApiIsOff) {
  const kyv::test::TempFolder temp("web-api-start");
  const auto base = temp.path();
  std::ofstream(base / "a file");
  auto running = start_web_api(context, base, 0);
  ASSERT_TRUE(running) << running.error().to_string();
  const std::uint16_t taken = (*running)->port();
  struct Case {
    std::filesystem::path folder;
    std::uint16_t port;
    std::string error;
  };
  const Case cases[] = {
      {base / "a file", 0,
       "The local web API is off: its token could not be written to " +
           (base / "a file" / "web_api_token").string() + " (Not a directory)"},
      {base, taken,
       fmt::format("The local web API is off: Cannot listen on 127.0.0.1:{}: Address already in use", taken)},
  };
  for (const Case& c : cases) {
    auto started = start_web_api(context, c.folder, c.port);
    ASSERT_FALSE(started) << c.folder;
    EXPECT_EQ(started.error().to_string(), c.error);
  }
  running->reset();
}

// ---- dashboard requests ----------------------------------------------------------------------------

using orvo::ConnectionState;
using Action = orvo_web_requests::ClientListAction;

orvo_session::SessionConfig current_session() {
  return SESSION_MANAGER().read()->session();
}

TEST_F(WebApiTest, RequestsForTheServerCoreSendItsEvents) {
  struct Case {
    std::string body;
    std::size_t kind;  // index in ServerCoreEvent
  };
  const std::vector<Case> cases = {
      {R"("CaptureFrame")", ServerCoreEvent{ServerCoreEvent::CaptureFrame{}}.value.index()},
      {R"({"InsertIdr":null})", ServerCoreEvent{ServerCoreEvent::RequestIdr{}}.value.index()},
      {R"("RestartSteamvr")", ServerCoreEvent{ServerCoreEvent::RestartPending{}}.value.index()},
      {R"("ShutdownSteamvr")", ServerCoreEvent{ServerCoreEvent::ShutdownPending{}}.value.index()},
  };
  for (const Case& c : cases) {
    const auto reply = answer(c.body);
    EXPECT_EQ(reply.status, 200u) << c.body << ": " << reply.body;
    const auto events = core_events();
    ASSERT_EQ(events.size(), 1u) << c.body;
    EXPECT_EQ(events[0].value.index(), c.kind) << c.body;
  }
}

TEST_F(WebApiTest, ABodyThatIsNoRequestChangesNothing) {
  const auto before = current_session();
  for (const std::string body :
       {"", R"("Log")", R"({"FirewallRules":"Open"})", R"({"UpdateClientList":{"action":"Trust"}})",
        R"({"SetValues":[{"path":[{"Name":"session_settings"}]}]})", R"("Nothing")"}) {
    const auto reply = answer(body);
    const auto expected = orvo::record::from_text<orvo_web_requests::ServerRequest>(body);
    ASSERT_FALSE(expected.has_value()) << body;
    EXPECT_EQ(reply.status, 400u) << body;
    EXPECT_EQ(reply.body, expected.error().text()) << body;
  }
  EXPECT_TRUE(core_events().empty());
  EXPECT_EQ(current_session(), before);
}

// Logged at their severity; the text stays on its line, whatever it holds.
TEST_F(WebApiTest, LogRequestsAreLoggedAtTheirSeverity) {
  struct Case {
    std::string severity;
    std::string content;  // as the JSON body holds it
    orvo::log::Level level;
    std::string message;
  };
  const Case cases[] = {
      {"Error", "from the dashboard", orvo::log::Level::Error, "from the dashboard"},
      {"Warning", "from the dashboard", orvo::log::Level::Warn, "from the dashboard"},
      {"Info", "from the dashboard", orvo::log::Level::Info, "from the dashboard"},
      {"Debug", "from the dashboard", orvo::log::Level::Debug, "from the dashboard"},
      {"Info", R"(ok\n00:00:00.000 [ERROR] forged\u001b[2J)", orvo::log::Level::Info,
       R"(ok\n00:00:00.000 [ERROR] forged\u{1b}[2J)"},
  };
  for (const Case& c : cases) {
    const auto body = fmt::format(R"({{"Log":{{"severity":"{}","content":"{}"}}}})", c.severity, c.content);
    EXPECT_EQ(answer(body).status, 200u) << body;
    const auto records = orvo::testing::LogCapture::get().take();
    ASSERT_EQ(records.size(), 1u) << body;
    EXPECT_EQ(records[0], (orvo::testing::LoggedRecord{c.level, std::string(WEB_API_TARGET), c.message}));
  }
}

TEST_F(WebApiTest, SessionRequestsChangeTheSessionAndPublishIt) {
  const auto before = current_session();
  const auto published_sessions = [] {
    std::size_t count = 0;
    for (const auto& record : orvo::testing::LogCapture::get().take()) {
      if (record.target == "orvo_events" && record.message.starts_with(R"({"id":"Session")")) ++count;
    }
    return count;
  };
  published_sessions();

  EXPECT_EQ(answer(R"("GetSession")").status, 200u);
  EXPECT_EQ(published_sessions(), 1u);

  const std::string path =
      R"([{"Name":"session_settings"},{"Name":"connection"},{"Name":"statistics_history_size"}])";
  auto reply = answer(fmt::format(R"({{"SetValues":[{{"path":{},"value":321}}]}})", path));
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(settings().connection.statistics_history_size, 321u);
  EXPECT_EQ(published_sessions(), 1u);

  // Values the session refuses change nothing; the answer says why.
  const auto kept = current_session();
  reply = answer(
      R"({"SetValues":[{"path":[{"Name":"session_settings"},{"Name":"no_such_section"}],"value":1}]})");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_NE(reply.body.find("not found"), std::string::npos) << reply.body;
  reply = answer(fmt::format(R"({{"SetValues":[{{"path":{},"value":"many"}}]}})", path));
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(current_session(), kept);
  EXPECT_EQ(published_sessions(), 0u);

  // The whole session replaced, as it was before this test.
  const auto whole = orvo::record::to_compact_text(before);
  reply = answer(fmt::format(R"({{"UpdateSession":{}}})", whole));
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(current_session(), before);
  EXPECT_EQ(published_sessions(), 1u);
}

// Removing a client that is still connected waits for its connection to end: it is marked
// Disconnecting and its name goes into the set the connection thread reads at its end. A name
// that is not listed is no client to remove.
TEST_F(WebApiTest, RemovingAConnectedClientWaitsForItsConnection) {
  struct Case {
    std::string hostname;
    std::optional<ConnectionState> state;  // none: not in the list
    std::optional<ConnectionState> after;  // none: removed
    bool to_remove;
    unsigned status = 200;
  };
  const std::vector<Case> cases = {
      {"streaming.client", ConnectionState::Streaming, ConnectionState::Disconnecting, true},
      {"connecting.client", ConnectionState::Connecting, ConnectionState::Disconnecting, true},
      {"idle.client", ConnectionState::Disconnected, std::nullopt, false},
      {"unknown.client", std::nullopt, std::nullopt, false, 404},
  };
  for (const Case& c : cases) {
    if (c.state) {
      auto manager = SESSION_MANAGER().write();
      manager->update_client_list(c.hostname, Action{Action::AddIfMissing{{.trusted = true}}});
      manager->update_client_list(c.hostname, Action{Action::SetConnectionState{*c.state}});
    }
    const auto reply = answer(fmt::format(
        R"({{"UpdateClientList":{{"hostname":"{}","action":"RemoveEntry","extra":1}}}})", c.hostname));
    EXPECT_EQ(reply.status, c.status) << c.hostname << ": " << reply.body;
    const auto clients = SESSION_MANAGER().read()->client_list();
    const auto found = clients.find(c.hostname);
    if (c.after) {
      ASSERT_NE(found, clients.end()) << c.hostname;
      EXPECT_EQ(found->second.connection_state, *c.after) << c.hostname;
    } else {
      EXPECT_EQ(found, clients.end()) << c.hostname;
    }
    EXPECT_EQ(context->clients_to_remove.lock()->contains(c.hostname), c.to_remove) << c.hostname;
    SESSION_MANAGER().write()->update_client_list(c.hostname, Action{Action::RemoveEntry{}});
  }
}

TEST_F(WebApiTest, StoppingARecordingClosesIt) {
  const kyv::test::TempFolder temp("web-api-recording");
  *context->recording_file.lock() = std::make_unique<std::ofstream>(temp / "recording.h264");
  EXPECT_EQ(answer(R"("StopRecording")").status, 200u);
  EXPECT_EQ(*context->recording_file.lock(), nullptr);
}

// The driver requests edit the VR runtime's registry file of the user's configuration folder and
// publish the list that results, also when the edit failed.
TEST_F(WebApiTest, DriverRequestsEditTheRegistryAndPublishTheList) {
  const kyv::test::TempFolder temp("web-api-config");
  const auto home = temp.path();
  std::filesystem::create_directories(home / "openvr");
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", home.c_str(), 1), 0);
  const auto registry = home / "openvr" / "openvrpaths.vrpath";
  std::ofstream(registry) << R"({"runtime":["/rt"],"external_drivers":["/drivers/a","/drivers/b"]})";
  const auto lists = [] {
    std::vector<std::string> out;
    for (const auto& record : orvo::testing::LogCapture::get().take()) {
      if (record.target == "orvo_events" && record.message.starts_with(R"({"id":"DriversList")")) {
        out.push_back(record.message);
      }
    }
    return out;
  };
  lists();

  struct Case {
    std::string body;
    unsigned status;
    std::vector<std::string> published;
  };
  const std::vector<Case> cases = {
      {R"("GetDriverList")", 200, {R"({"id":"DriversList","data":["/drivers/a","/drivers/b"]})"}},
      {R"({"UnregisterDriver":"/drivers/a"})", 200, {R"({"id":"DriversList","data":["/drivers/b"]})"}},
      // Without the engine's folders there is no driver of ours to register.
      {R"("RegisterOrvoDriver")", 500, {}},
  };
  for (const Case& c : cases) {
    const auto reply = answer(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    EXPECT_EQ(lists(), c.published) << c.body;
  }

  // No registry file: the edit fails with its reason and there is no list to publish.
  std::filesystem::remove(registry);
  const auto reply = answer(R"({"UnregisterDriver":"/drivers/b"})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_NE(reply.body.find("does not exist"), std::string::npos) << reply.body;
  EXPECT_TRUE(lists().empty());

  if (kept) {
    ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// Stands in for the system's administrator prompt: each elevated run waits at it until the test
// answers or the run is stopped (as the runner ends a prompt), and the test is told of each arrival.
class FakePrompt {
 public:
  orvo_server_io::ElevatedRunner runner() {
    return [this](const std::filesystem::path&, std::stop_token stop) -> orvo::Result<orvo::ExitStatus> {
      std::unique_lock lock(mutex_);
      ++started_;
      ++waiting_;
      changed_.notify_all();
      const bool answered = changed_.wait(lock, stop, [&] { return answered_; });
      --waiting_;
      if (!answered) return orvo::fail("stopped at the prompt");
      return orvo::ExitStatus{.exit_code = 0};
    };
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // How many prompts opened so far.
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void answer() {
    {
      std::lock_guard lock(mutex_);
      answered_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int started_ = 0;
  int waiting_ = 0;
  bool answered_ = false;
};

struct CurlAnswer {
  int status = 0;
  std::string body;
};

// curl as the dashboard: one request, its status and body.
CurlAnswer curl(std::uint16_t port, std::string_view path, std::string_view token,
                std::optional<std::string> body = std::nullopt) {
  std::vector<std::string> args{"--silent",
                                "--show-error",
                                "--http1.1",
                                "--header",
                                "X-ORVO: true",
                                "--header",
                                fmt::format("X-ORVO-Token: {}", token),
                                "--write-out",
                                "\n%{http_code}"};
  if (body) {
    args.push_back("--data-raw");
    args.push_back(*body);
  }
  args.push_back(fmt::format("http://127.0.0.1:{}{}", port, path));
  auto ran = orvo::run_process("/usr/bin/curl", args, 30s);
  EXPECT_TRUE(ran && ran->success()) << path << ": " << (ran ? ran->standard_error : ran.error().detailed());
  if (!ran) return {};
  const std::string& out = ran->standard_output;
  const auto last = out.rfind('\n');
  return {std::atoi(out.c_str() + last + 1), out.substr(0, last)};
}

// Firewall requests waiting at the administrator prompt, as many as the server runs at once and
// one more behind them, hold up no other request: pings, token checks, session requests and the
// latency are answered meanwhile. Once the prompt is answered, each firewall request gets its 200.
TEST_F(WebApiTest, FirewallRequestsAtThePromptHoldUpNoOtherRequest) {
  FakePrompt prompt;
  const std::string token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const orvo_web_server::WebServerOptions options{.token = token};
  auto server =
      orvo_web_server::WebServer::start(std::make_shared<WebApiBackend>(context, prompt.runner()), options);
  ASSERT_TRUE(server) << server.error().detailed();
  const std::uint16_t port = (*server)->port();
  const int at_once = static_cast<int>(options.slow_threads);

  std::vector<std::future<CurlAnswer>> firewall;
  // Whatever fails, the prompt is answered before the requests are waited for.
  const std::unique_ptr<FakePrompt, void (*)(FakePrompt*)> answer_at_end(&prompt,
                                                                         [](FakePrompt* p) { p->answer(); });
  for (int i = 0; i <= at_once; ++i) {
    firewall.push_back(std::async(std::launch::async, [port, token] {
      return curl(port, "/api/dashboard-request", token, R"({"FirewallRules":"Remove"})");
    }));
  }
  ASSERT_TRUE(prompt.wait_for_waiting(at_once));

  EXPECT_EQ(curl(port, "/api/ping", token).status, 200);
  EXPECT_EQ(curl(port, "/api/ping", std::string(64, '0')).status, 401);
  EXPECT_EQ(curl(port, "/api/dashboard-request", token, R"("GetSession")").status, 200);
  EXPECT_EQ(curl(port, "/api/average-video-latency-ms", token).body, "0");
  EXPECT_EQ(prompt.waiting(), at_once) << "one prompt at a time beyond the server's slow threads";

  orvo::testing::LogCapture::get().take();
  prompt.answer();
  for (auto& request : firewall) {
    const auto reply = request.get();
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  std::size_t succeeded = 0;
  for (const auto& record : orvo::testing::LogCapture::get().take())
    succeeded += record.message == "Setting firewall rules succeeded!" ? 1 : 0;
  EXPECT_EQ(succeeded, firewall.size());
}

// ---- the stop ---------------------------------------------------------------------------------------

constexpr std::string_view TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The engine's backend as the server sees it, telling the test how many dashboard requests reached
// it (the server counts each as in progress from then on).
class CountingBackend final : public orvo_web_server::WebApiBackend {
 public:
  explicit CountingBackend(std::unique_ptr<WebApiBackend> engine) : engine_(std::move(engine)) {}
  bool allow_untrusted_http() override { return engine_->allow_untrusted_http(); }
  orvo_web_server::DashboardAnswer dashboard_request(std::string_view body) override {
    auto answer = engine_->dashboard_request(body);
    {
      std::lock_guard lock(mutex_);
      ++dispatched_;
    }
    changed_.notify_all();
    return answer;
  }
  orvo_web_server::Reply set_buttons(std::string_view body) override { return engine_->set_buttons(body); }
  std::uint64_t average_video_latency_ms() override { return engine_->average_video_latency_ms(); }
  orvo_web_server::Subscribe events() override { return engine_->events(); }
  orvo_web_server::Subscribe video_mirror() override { return engine_->video_mirror(); }
  void video_mirror_answered() override { engine_->video_mirror_answered(); }

  bool wait_for_dispatched(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return dispatched_ >= count; });
  }

 private:
  std::unique_ptr<WebApiBackend> engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int dispatched_ = 0;
};

// Destroys the server (its stop) on a thread of its own. The prompts never end by themselves, so
// the stop returns only if it does not wait for them; if it does, `unblock` lets it end.
void expect_the_stop_returns(std::unique_ptr<orvo_web_server::WebServer>& server,
                             const std::function<void()>& unblock) {
  auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
  const bool returned = stopped.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop waits for the prompt";
  if (!returned) unblock();
  stopped.get();
}

// A stop while firewall requests wait, as many at the prompt as the server runs at once and as
// many again queued behind them: those queued never start (no prompt opens once the stop began),
// those at the prompt are ended, and each is answered as cancelled.
TEST_F(WebApiTest, AStopCancelsTheFirewallRequestsQueuedAndAtThePrompt) {
  FakePrompt prompt;
  auto counting =
      std::make_shared<CountingBackend>(std::make_unique<WebApiBackend>(context, prompt.runner()));
  const orvo_web_server::WebServerOptions options{.token = std::string(TOKEN)};
  auto server = orvo_web_server::WebServer::start(counting, options);
  ASSERT_TRUE(server) << server.error().detailed();
  const std::uint16_t port = (*server)->port();
  const int at_once = static_cast<int>(options.slow_threads);

  std::vector<std::future<CurlAnswer>> firewall;
  const std::unique_ptr<FakePrompt, void (*)(FakePrompt*)> answer_at_end(&prompt,
                                                                         [](FakePrompt* p) { p->answer(); });
  for (int i = 0; i < 2 * at_once; ++i) {
    firewall.push_back(std::async(std::launch::async, [port] {
      return curl(port, "/api/dashboard-request", TOKEN, R"({"FirewallRules":"Remove"})");
    }));
  }
  ASSERT_TRUE(prompt.wait_for_waiting(at_once));
  ASSERT_TRUE(counting->wait_for_dispatched(2 * at_once));

  expect_the_stop_returns(*server, [&] { prompt.answer(); });
  EXPECT_EQ(prompt.started(), at_once) << "queued requests opened a prompt after the stop began";
  const auto cancelled = orvo_web_server::cancelled_reply();
  for (auto& request : firewall) {
    const auto reply = request.get();
    EXPECT_EQ(reply.status, static_cast<int>(cancelled.status));
    EXPECT_EQ(reply.body, cancelled.body);
  }
}

// The prompt as the engine runs it, through a stand-in for the elevation program that starts a
// child and never ends by itself: the stop ends both, and the request is answered as cancelled.
TEST_F(WebApiTest, AStopEndsThePromptInProgressWithWhatItStarted) {
  const kyv::test::TempFolder temp("web-api-prompt");
  const auto pids = temp.path() / "pids";
  const auto elevation = temp.path() / "pkexec";
  // Its own pid and its child's, written whole once both run.
  std::ofstream(elevation) << fmt::format(
      "#!/bin/sh\nsleep infinity &\necho \"$$ $!\" > \"{0}.new\"\nmv \"{0}.new\" \"{0}\"\nwait\n",
      pids.string());
  std::filesystem::permissions(elevation, std::filesystem::perms::owner_all);
  auto server = orvo_web_server::WebServer::start(
      std::make_shared<WebApiBackend>(context, orvo_server_io::elevated_runner(elevation)),
      {.token = std::string(TOKEN)});
  ASSERT_TRUE(server) << server.error().detailed();
  const std::uint16_t port = (*server)->port();
  auto request = std::async(std::launch::async, [port] {
    return curl(port, "/api/dashboard-request", TOKEN, R"({"FirewallRules":"Remove"})");
  });
  pid_t program = 0, child = 0;
  ASSERT_TRUE(kyv::test::eventually([&] { return bool(std::ifstream(pids) >> program >> child); }, 30s));

  expect_the_stop_returns(*server, [&] {
    ::kill(program, SIGKILL);
    ::kill(child, SIGKILL);
  });
  for (const pid_t pid : {program, child}) {
    errno = 0;
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " was left behind";
  }
  const auto reply = request.get();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, orvo_web_server::cancelled_reply().body);
}

}  // namespace
}  // namespace orvo_server_core
