// The connection pipeline against headsets on loopback addresses: handshake, streams, the worker
// threads, the disconnection paths and the shutdown of the context while a headset streams.

#include "orvo/server_core/connection.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "engine_under_test.hpp"
#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/eventually.hpp"
#include "log_capture.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/server_core/dashboard_requests.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/session_steps.hpp"
#include "profile_messages.hpp"
#include "test_headset.hpp"

namespace orvo_server_core {
namespace {

using namespace std::chrono_literals;
using kyv::test::eventually;
using orvo::ConnectionState;
using orvo_web_requests::ClientListAction;
using testing::FrameSource;
using testing::free_tcp_port;
using testing::HeadsetOptions;
using testing::is;
using testing::RunningSimulator;
using testing::TestHeadset;

constexpr std::uint32_t PACKET_SIZE = 1400;

// The engine's folders, set once per process: configuration (hook scripts) and log (recordings), each
// a fresh folder, removed when the process ends.
orvo::Layout set_folders() {
  const orvo::Layout layout = testing::engine_folders("connection-test");
  EXPECT_TRUE(FILESYSTEM_LAYOUT.set(layout));
  return layout;
}

// The recordings in `folder`, by name.
std::vector<std::filesystem::path> recordings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("recording.")) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(const orvo_packets::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool logged(const std::vector<std::string>& messages, const std::string& start) {
  return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.starts_with(start); });
}

// The headsets of this test process listen on loopback addresses of its own (all of 127.0.0.0/8 is
// loopback): every other program's connection on loopback takes its local port on 127.0.0.1, so a
// port found free here stays free until the headset listens on it, however many tests run at once.
orvo_net::IpAddress own_loopback(std::uint8_t host) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return orvo_net::IpAddress::v4(127, static_cast<std::uint8_t>(1 + (pid >> 8) % 254),
                                 static_cast<std::uint8_t>(pid & 0xff), host);
}

const orvo_net::IpAddress FIRST = own_loopback(1);
const orvo_net::IpAddress SECOND = own_loopback(2);

std::optional<ConnectionState> state_of(const std::string& hostname) {
  auto session = SESSION_MANAGER().read();
  auto it = session->client_list().find(hostname);
  if (it == session->client_list().end()) return std::nullopt;
  return it->second.connection_state;
}

// ctest runs each test in its own process, where the session (kept in memory, no folders set) is
// its own; run together in one process, each test leaves the session's clients and settings as it
// found them.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    control_port_ = free_tcp_port(FIRST);
    stream_port_ = free_tcp_port(FIRST);
    ASSERT_NE(control_port_, 0);
    auto session = SESSION_MANAGER().write();
    settings_before_ = session->session().session_settings;
    {
      auto edit = session->session_mut();
      edit->session_settings.connection.stream_port = stream_port_;
      edit->session_settings.connection.packet_size = PACKET_SIZE;
      edit->session_settings.connection.client_discovery.enabled = false;
    }
  }

  void TearDown() override {
    context_.reset();
    auto session = SESSION_MANAGER().write();
    std::vector<std::string> clients;
    for (const auto& [name, client] : session->client_list()) clients.push_back(name);
    for (const auto& name : clients)
      session->update_client_list(name, ClientListAction{ClientListAction::RemoveEntry{}});
    session->session_mut()->session_settings = settings_before_;
  }

  void add_client(const std::string& hostname, orvo_net::IpAddress address) {
    SESSION_MANAGER().write()->update_client_list(
        hostname, ClientListAction{ClientListAction::AddIfMissing{{true, {address}}}});
  }

  void start(std::chrono::milliseconds shutdown_limit = 30s) {
    ContextOptions options = testing::engine_options(control_port_, 0);
    options.shutdown_limit = shutdown_limit;
    auto [context, events] = ServerCoreContext::create(std::move(options));
    context_ = std::move(context);
    events_.emplace(std::move(events));
    context_->start_connection();
  }

  TestHeadset headset(orvo_net::IpAddress address, HeadsetOptions options = {}) {
    return TestHeadset(address, control_port_, stream_port_, PACKET_SIZE, std::move(options));
  }

  // The next event of one of the kinds, skipping others; nothing after `limit`.
  template <class... Kinds>
  std::optional<ServerCoreEvent> next(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto event = events_->recv_timeout(50ms);
      if (event && (is<Kinds>(*event) || ...)) return std::move(*event);
    }
    return std::nullopt;
  }

  ConnectionContext& shared() { return *context_->connection_context(); }

  // A simulated headset on `address` at the engine's control port.
  headset_simulator::SimulatorOptions simulator_options(orvo_net::IpAddress address) const {
    headset_simulator::SimulatorOptions options;
    options.listen = {address, control_port_};
    options.host_name = options.display_name = "simulator " + address.to_string();
    return options;
  }

  // Drops the events waiting so far.
  void forget_events() {
    while (events_->try_recv()) {
    }
  }

  std::uint16_t control_port_ = 0;
  std::uint16_t stream_port_ = 0;
  std::unique_ptr<ServerCoreContext> context_;
  std::optional<CoreEventReceiver> events_;
  orvo_session::settings::SettingsDefault settings_before_;
};

TEST_F(Connection, StreamsVideoTrackingAndViewsWithOneHeadset) {
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Streaming);
  ASSERT_TRUE(a.stream_config);
  EXPECT_NE(a.stream_config->negotiated.find("\"wired\":true"), std::string::npos)
      << a.stream_config->negotiated;
  EXPECT_NE(a.stream_config->negotiated.find("\"refresh_rate_hint\":72"), std::string::npos);

  a.send(orvo_packets::ClientControlPacket{orvo_packets::ClientControlPacket::ViewsConfig{{0.064f, {}}}});
  auto views = next<ServerCoreEvent::Views>();
  ASSERT_TRUE(views);
  const auto& poses = std::get<ServerCoreEvent::Views>(views->value).poses;
  EXPECT_FLOAT_EQ(poses[0].position.x, -0.032f);
  EXPECT_FLOAT_EQ(poses[1].position.x, 0.032f);

  // A tracking sample is stored under its time and announced; the frame rendered with it carries
  // that time back to the headset.
  const auto sample_time = 123456789ns;
  orvo_packets::Tracking sample;
  sample.target_timestamp = orvo_packets::duration_of(sample_time);
  orvo::DeviceMotion head;
  head.pose.position = {0, 1.6f, 0};
  sample.device_motions.push_back({orvo::HEAD_ID, head});
  a.send_tracking(sample);
  auto tracking = next<ServerCoreEvent::Tracking>();
  ASSERT_TRUE(tracking);
  EXPECT_EQ(std::get<ServerCoreEvent::Tracking>(tracking->value).sample_timestamp, sample_time);
  EXPECT_TRUE(context_->get_device_motion(orvo::HEAD_ID, sample_time));

  // Parameter sets on request: the headset gets them, the streamer is asked for a key frame.
  const orvo_packets::Bytes parameter_sets{0, 0, 0, 1, 0x67, 0x42};
  context_->set_video_config_nals(parameter_sets, orvo_packets::CodecType::H264);
  a.send(orvo_packets::ClientControlPacket{orvo_packets::ClientControlPacket::RequestIdr{}});
  EXPECT_TRUE(next<ServerCoreEvent::RequestIdr>());
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& message : a.control_messages())
          if (const auto* config =
                  std::get_if<orvo_packets::ServerControlPacket::DecoderConfig>(&message.value))
            return config->value.config_buffer == parameter_sets;
        return false;
      },
      10s));

  // A frame larger than one shard arrives whole, with its tracking sample's time.
  orvo_packets::Bytes frame(5000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  context_->send_video_nal(sample_time, frame, true);
  ASSERT_TRUE(eventually([&] { return !a.frames().empty(); }, 10s));
  const auto received = a.frames().front();
  EXPECT_EQ(received.timestamp, sample_time);
  EXPECT_TRUE(received.is_idr);
  EXPECT_EQ(received.payload, frame);
  EXPECT_TRUE(context_->send_native_audio(std::vector<std::uint8_t>(960, 1)));

  // The headset leaves: its silent control socket ends the connection, and it is a candidate again.
  a.close();
  EXPECT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  EXPECT_TRUE(eventually([] { return state_of("headset-a") == ConnectionState::Disconnected; }, 10s));
  EXPECT_FALSE(context_->send_native_audio(std::vector<std::uint8_t>(960, 1)));

  // ... and the next connection of the same headset streams again.
  TestHeadset again = headset(FIRST);
  ASSERT_TRUE(again.handshake());
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>());
}

// A headset that keeps its connection open but says nothing is disconnected by the control receive
// worker's deadline (2 s after its last message), not by anything else.
TEST_F(Connection, SilentHeadsetIsDisconnectedByTheControlDeadline) {
  orvo::testing::LogCapture::get().take();
  add_client("silent", FIRST);
  start();
  TestHeadset silent = headset(FIRST, HeadsetOptions{.keep_alive = false});
  ASSERT_TRUE(silent.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>(10s));
  EXPECT_TRUE(eventually([] { return state_of("silent") == ConnectionState::Disconnected; }, 10s));
  const auto messages = orvo::testing::LogCapture::get().take_messages();
  EXPECT_TRUE(logged(messages, "Client disconnected. Timeout"));
  EXPECT_FALSE(logged(messages, "Client disconnected. Cause"));
}

TEST_F(Connection, StoppingWhileAHeadsetStreamsEndsTheConnectionWithinOnePass) {
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  context_.reset();  // what kyv_orvo_stop does
  // Not cut short by the shutdown's limit (30 s here): the client really ended Disconnected.
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Disconnected);
  bool disconnected = false;
  while (auto event = events_->try_recv()) disconnected |= is<ServerCoreEvent::ClientDisconnected>(*event);
  EXPECT_TRUE(disconnected);
}

TEST_F(Connection, SecondHeadsetKeepsVideoAudioAndHapticsWhenTheFirstLeaves) {
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& controllers = edit->session_settings.headset.controllers;
    controllers.enabled = true;
    controllers.content.haptics.enabled = true;
  }
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  add_client("headset-b", SECOND);
  TestHeadset b = headset(SECOND);
  ASSERT_TRUE(b.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());

  a.close();
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  ASSERT_TRUE(eventually([] { return state_of("headset-a") == ConnectionState::Disconnected; }, 10s));
  EXPECT_EQ(state_of("headset-b"), ConnectionState::Streaming);

  context_->send_video_nal(1s, orvo_packets::Bytes(100, 9), true);
  EXPECT_TRUE(eventually([&] { return !b.frames().empty(); }, 10s));
  EXPECT_TRUE(context_->send_native_audio(std::vector<std::uint8_t>(960, 1)));
  context_->send_haptics(
      orvo_packets::Haptics{orvo::HAND_LEFT_ID, orvo_packets::duration_of(10ms), 100, 0.5f});
  EXPECT_TRUE(eventually([&] { return b.haptics_count() > 0; }, 10s));
}

// A second headset whose handshake the test holds (its answer waits until the test releases it):
// meanwhile the first headset receives frames, its tracking reaches the engine interface and its
// statistics go on, and the session is not held; once released, the second's handshake completes.
TEST_F(Connection, ASecondHeadsetsHandshakeHoldsUpNothingOfTheFirst) {
  add_client("first", FIRST);
  start();
  RunningSimulator first(simulator_options(FIRST));
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  FrameSource frames(*context_);

  // The second's first answer waits until the test releases it, or 15 s when the test failed first.
  std::promise<void> held;
  auto engine_waits = held.get_future();
  std::promise<void> release;
  auto released = release.get_future().share();
  auto options = simulator_options(SECOND);
  std::atomic<int> answers = 0;
  options.before_answer = [&answers, &held, released] {
    if (answers++ > 0) return;
    held.set_value();
    (void)released.wait_for(15s);
  };
  RunningSimulator second(options);
  add_client("second", SECOND);
  ASSERT_EQ(engine_waits.wait_for(15s), std::future_status::ready)
      << "the engine never opened the second's control socket";

  forget_events();
  const auto seen = first.frames();
  EXPECT_TRUE(eventually([&] { return first.frames() >= seen + 10; }, 10s))
      << "the first headset's video stopped";
  EXPECT_TRUE(next<ServerCoreEvent::Tracking>()) << "the first headset's tracking stopped";
  EXPECT_TRUE(next<ServerCoreEvent::GameRenderLatencyFeedback>()) << "the first headset's statistics stopped";
  {
    auto session = SESSION_MANAGER().write();
    EXPECT_EQ(session->client_list().at("second").connection_state, ConnectionState::Connecting)
        << "the second's handshake is still waiting, not holding the session";
  }

  release.set_value();
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the second's handshake did not complete";
  auto second_figures = second.leave();
  EXPECT_TRUE(second_figures) << second_figures.error().detailed();
  auto first_figures = first.leave();
  ASSERT_TRUE(first_figures) << first_figures.error().detailed();
  RecordProperty(
      "first_longest_frame_gap_ms",
      std::to_string(std::chrono::duration<double, std::milli>(first_figures->longest_frame_gap).count()));
}

// Two headsets: the second takes the stream while it is there (the first waits, and its requests for
// a key frame of a stream it does not get are dropped), and when it leaves, the first, still
// streaming, gets video, audio and haptics back, from a key frame.
TEST_F(Connection, TheFirstHeadsetGetsTheStreamBackWhenTheSecondLeaves) {
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& controllers = edit->session_settings.headset.controllers;
    controllers.enabled = true;
    controllers.content.haptics.enabled = true;
  }
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  add_client("headset-b", SECOND);
  TestHeadset b = headset(SECOND);
  ASSERT_TRUE(b.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  context_->send_video_nal(1s, orvo_packets::Bytes(100, 9), true);
  ASSERT_TRUE(eventually([&] { return !b.frames().empty(); }, 10s)) << "the second has the stream";

  // The first's messages are handled in order: its battery comes after its requests.
  using P = orvo_packets::ClientControlPacket;
  const orvo_packets::Bytes second_sets{0, 0, 0, 1, 0x67, 2};
  context_->set_video_config_nals(second_sets, orvo_packets::CodecType::H264);
  forget_events();
  a.send(P{P::RequestIdr{}});
  a.send(P{P::VideoErrorReport{}});
  a.send(P{P::Battery{{.device_id = orvo::HEAD_ID, .gauge_value = 0.5f, .is_plugged = false}}});
  const auto after_requests = next<ServerCoreEvent::RequestIdr, ServerCoreEvent::Battery>();
  ASSERT_TRUE(after_requests);
  EXPECT_TRUE(is<ServerCoreEvent::Battery>(*after_requests))
      << "the waiting headset had a key frame made for the other's stream";

  b.close();
  // A key frame is asked for the headset that takes the stream back, as the second's connection ends.
  auto handed_over = next<ServerCoreEvent::RequestIdr, ServerCoreEvent::ClientDisconnected>();
  ASSERT_TRUE(handed_over);
  EXPECT_TRUE(is<ServerCoreEvent::RequestIdr>(*handed_over));
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Streaming);
  const auto before = a.frames().size();
  context_->send_video_nal(2s, orvo_packets::Bytes(100, 8), true);
  EXPECT_TRUE(eventually([&] { return a.frames().size() > before; }, 10s));
  EXPECT_TRUE(context_->send_native_audio(std::vector<std::uint8_t>(960, 1)));
  const auto haptics_before = a.haptics_count();
  context_->send_haptics(
      orvo_packets::Haptics{orvo::HAND_LEFT_ID, orvo_packets::duration_of(10ms), 100, 0.5f});
  EXPECT_TRUE(eventually([&] { return a.haptics_count() > haptics_before; }, 10s));

  // Its own requests count again. The parameter sets it is sent are those of its stream alone: none
  // went to it while it waited (they would have come first, on the same connection).
  const orvo_packets::Bytes first_sets{0, 0, 0, 1, 0x67, 1};
  context_->set_video_config_nals(first_sets, orvo_packets::CodecType::H264);
  a.send(P{P::RequestIdr{}});
  EXPECT_TRUE(next<ServerCoreEvent::RequestIdr>());
  std::vector<orvo_packets::Bytes> sets_sent;
  EXPECT_TRUE(eventually(
      [&] {
        sets_sent.clear();
        for (const auto& message : a.control_messages())
          if (const auto* config =
                  std::get_if<orvo_packets::ServerControlPacket::DecoderConfig>(&message.value))
            sets_sent.push_back(config->value.config_buffer);
        return !sets_sent.empty() && sets_sent.back() == first_sets;
      },
      10s));
  EXPECT_EQ(sets_sent, std::vector<orvo_packets::Bytes>{first_sets})
      << "the waiting headset was sent the other's parameter sets";
}

// The game's side as the streamer plays it: each tracking sample the engine announces is looked up
// (the head pose at its time, as a poll does) and, while the game renders, answered at once with a
// frame stamped with that sample, and, while it pulses, a haptic pulse. It keeps what reached it by
// headset, each told by the height of its head (which recentring keeps) and the pull of its right
// trigger, and the views it renders with.
class Game {
 public:
  struct Player {
    float head_height;
    float trigger;
  };
  struct Seen {
    std::array<int, 2> poses{};     // samples with each player's head
    std::array<float, 2> head_x{};  // the last of them: how far across
    int other_poses = 0;            // samples with neither's (none found, or moved)
    std::array<int, 2> buttons{};   // button reports with each player's trigger
    std::vector<float> playspaces;  // the widths of the play areas said
    // The eyes it renders with: the last views said (forget() keeps them).
    std::optional<ServerCoreEvent::Views> views;
    int connected = 0;
    int disconnected = 0;
  };

  Game(ServerCoreContext& context, CoreEventReceiver& events, std::array<Player, 2> players)
      : context_(context), events_(events), players_(players), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested())
            if (auto event = events_.recv_timeout(50ms)) take(*event);
        }) {}

  void render(bool on) { rendering_ = on; }
  void pulse(bool on) { pulsing_ = on; }
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Forgets the samples, buttons and play areas seen so far.
  void forget() {
    std::lock_guard lock(mutex_);
    Seen fresh;
    fresh.connected = seen_.connected;
    fresh.disconnected = seen_.disconnected;
    fresh.views = seen_.views;
    seen_ = std::move(fresh);
  }

 private:
  void take(const ServerCoreEvent& event) {
    if (const auto* tracking = std::get_if<ServerCoreEvent::Tracking>(&event.value)) {
      const auto head = context_.get_device_motion(orvo::HEAD_ID, tracking->sample_timestamp);
      if (rendering_) context_.send_video_nal(tracking->sample_timestamp, orvo_packets::Bytes(600, 7), false);
      if (pulsing_)
        context_.send_haptics(
            orvo_packets::Haptics{orvo::HAND_LEFT_ID, orvo_packets::duration_of(10ms), 100, 0.5f});
      const int player =
          head
              ? find([&](const Player& p) { return std::abs(head->pose.position.y - p.head_height) < 1e-3f; })
              : -1;
      std::lock_guard lock(mutex_);
      if (player >= 0) {
        ++seen_.poses[player];
        seen_.head_x[player] = head->pose.position.x;
      } else {
        ++seen_.other_poses;
      }
    } else if (const auto* buttons = std::get_if<ServerCoreEvent::Buttons>(&event.value)) {
      std::lock_guard lock(mutex_);
      for (const auto& entry : buttons->entries) {
        const auto* value = std::get_if<orvo_packets::ButtonValue::Scalar>(&entry.value.value);
        const int player = value ? find([&](const Player& p) { return value->value == p.trigger; }) : -1;
        if (player >= 0) ++seen_.buttons[player];
      }
    } else {
      std::lock_guard lock(mutex_);
      if (const auto* area = std::get_if<ServerCoreEvent::PlayspaceSync>(&event.value))
        seen_.playspaces.push_back(area->size.x);
      if (const auto* views = std::get_if<ServerCoreEvent::Views>(&event.value)) seen_.views = *views;
      seen_.connected += is<ServerCoreEvent::ClientConnected>(event);
      seen_.disconnected += is<ServerCoreEvent::ClientDisconnected>(event);
    }
  }
  template <class F>
  int find(F matches) const {
    for (int i = 0; i < 2; ++i)
      if (matches(players_[i])) return i;
    return -1;
  }

  ServerCoreContext& context_;
  CoreEventReceiver& events_;
  const std::array<Player, 2> players_;
  std::atomic<bool> rendering_{true};
  std::atomic<bool> pulsing_{false};
  std::mutex mutex_;
  Seen seen_;
  std::jthread thread_;
};

// Two headsets streaming at once: the newer one has the stream, and the game renders its video with
// its own head pose and its own eyes only; only its buttons and recentring reach the game, and the
// game's haptics reach it alone. The older one's are read and dropped until the stream is handed
// back to it, when its own drive the game again, recentred as it was itself (the default modes: on
// the floor below the head, heading only), not as the other was, and with the eyes and the play
// area it said last.
TEST_F(Connection, OnlyTheHeadsetWithTheStreamDrivesTheGame) {
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& controllers = edit->session_settings.headset.controllers;
    controllers.enabled = true;
    controllers.content.haptics.enabled = true;
  }
  add_client("older", FIRST);
  add_client("newer", SECOND);
  start();
  constexpr int OLDER = 0;
  constexpr int NEWER = 1;
  const std::array<Game::Player, 2> players{{{1.5f, 0.25f}, {1.7f, 0.75f}}};
  // Their eyes: each its own distance between them and fields of view.
  using Fovs = std::array<orvo::Fov, 2>;
  const std::array<float, 2> ipds{0.060f, 0.070f};
  const std::array<Fovs, 2> fovs{{{{{-0.90f, 0.80f, 0.90f, -0.90f}, {-0.80f, 0.90f, 0.90f, -0.90f}}},
                                  {{{-1.00f, 0.95f, 1.05f, -1.10f}, {-0.95f, 1.00f, 1.05f, -1.10f}}}}};
  const float moved_ipd = 0.065f;  // the older headset's lenses, moved while the newer streams
  const auto renders_with = [](const Game::Seen& seen, float ipd, const Fovs& fov) {
    return seen.views && std::abs(seen.views->poses[0].position.x + ipd / 2) < 1e-6f &&
           std::abs(seen.views->poses[1].position.x - ipd / 2) < 1e-6f && seen.views->fovs == fov;
  };
  Game game(*context_, *events_, players);
  const auto headset = [&](orvo_net::IpAddress address, int player, float x) {
    auto options = simulator_options(address);
    options.head_position = {x, players[player].head_height, 0.0f};
    options.trigger_value = players[player].trigger;
    options.ipd_m = ipds[player];
    options.fov = fovs[player];
    return std::make_unique<testing::RunningSimulator>(options);
  };

  // Alone, the older headset drives the game: its pose, its buttons, its eyes, its recentring; it
  // gets the video.
  auto older = headset(FIRST, OLDER, -0.5f);
  ASSERT_TRUE(older->receives_video()) << "older, alone";
  ASSERT_TRUE(eventually([&] { return game.seen().buttons[OLDER] > 0; }, 10s)) << "older, alone";
  ASSERT_TRUE(renders_with(game.seen(), ipds[OLDER], fovs[OLDER])) << "older, alone";
  EXPECT_FLOAT_EQ(game.seen().head_x[OLDER], -0.5f);
  ASSERT_TRUE(older->sync_playspace(3.0f, 3.0f));
  ASSERT_TRUE(eventually([&] { return game.seen().playspaces == std::vector{3.0f}; }, 10s)) << "older, alone";

  // The newer headset takes the stream. The game pauses meanwhile: what it rendered for the older
  // headset's pose just before may still reach the newer until the newer's own samples reach the
  // game.
  game.render(false);
  auto newer = headset(SECOND, NEWER, 0.5f);
  ASSERT_TRUE(eventually(
      [&] {
        const auto seen = game.seen();
        return seen.connected == 2 && seen.poses[NEWER] >= 10 && renders_with(seen, ipds[NEWER], fovs[NEWER]);
      },
      15s));
  game.forget();
  game.render(true);
  game.pulse(true);
  const auto older_frames = older->frames();
  ASSERT_TRUE(older->change_ipd(moved_ipd)) << "the older headset's lenses moved while the newer streams";
  ASSERT_TRUE(older->sync_playspace(4.0f, 4.0f)) << "the older headset recentred while the newer streams";
  ASSERT_TRUE(newer->sync_playspace(5.0f, 5.0f));
  ASSERT_TRUE(newer->receives_video(100)) << "newer";
  game.pulse(false);
  game.render(false);
  const auto both = game.seen();
  EXPECT_GT(both.poses[NEWER], 0);
  EXPECT_EQ(both.poses[OLDER], 0) << "the game rendered with the older headset's pose";
  EXPECT_EQ(both.other_poses, 0);
  EXPECT_GT(both.buttons[NEWER], 0);
  EXPECT_EQ(both.buttons[OLDER], 0) << "the older headset's buttons reached the game";
  EXPECT_EQ(both.playspaces, std::vector{5.0f}) << "the older headset's recentring reached the game";
  EXPECT_TRUE(renders_with(both, ipds[NEWER], fovs[NEWER]))
      << "the game renders with the older headset's eyes";
  EXPECT_NEAR(both.head_x[NEWER], 0.0f, 1e-3f) << "the newer headset recentred";
  EXPECT_EQ(older->frames(), older_frames) << "the older headset received video";

  // Every frame the newer headset got was rendered with its own samples, in their order, and the
  // game's haptics reached it.
  const auto newer_figures = newer->leave();
  ASSERT_TRUE(newer_figures) << newer_figures.error().detailed();
  EXPECT_GE(newer_figures->frames_received, 100u);
  EXPECT_EQ(newer_figures->frames_with_unknown_timestamp, 0u);
  EXPECT_EQ(newer_figures->frames_with_earlier_timestamp, 0u);
  EXPECT_GT(newer_figures->haptics_received, 0u);
  ASSERT_TRUE(eventually([&] { return game.seen().disconnected == 1; }, 10s));
  EXPECT_EQ(game.seen().playspaces, (std::vector{5.0f, 4.0f}))
      << "the play area the game knows last is not the one the older headset said last";

  // The stream is handed back: the older headset's own tracking, buttons and eyes (as it said them
  // last) drive the game again.
  game.forget();
  game.render(true);
  ASSERT_TRUE(older->receives_video()) << "older, once the newer has left";
  EXPECT_TRUE(renders_with(game.seen(), moved_ipd, fovs[OLDER]))
      << "the game renders with the newer headset's eyes";
  ASSERT_TRUE(
      eventually([&] { return game.seen().poses[OLDER] >= 10 && game.seen().buttons[OLDER] > 0; }, 10s));
  game.render(false);
  const auto again = game.seen();
  EXPECT_EQ(again.poses[NEWER], 0);
  EXPECT_EQ(again.other_poses, 0);
  EXPECT_NEAR(again.head_x[OLDER], 0.0f, 1e-3f) << "the older headset lost its own recentring";
  const auto older_figures = older->leave();
  ASSERT_TRUE(older_figures) << older_figures.error().detailed();
  EXPECT_EQ(older_figures->frames_with_unknown_timestamp, 0u);
  EXPECT_EQ(older_figures->frames_with_earlier_timestamp, 0u);
  EXPECT_EQ(older_figures->haptics_received, 0u) << "the game's haptics reached the older headset";
}

// The stored driver configuration is that of the headset that has the stream: the second's refresh
// rate while it streams, and the first's again each time the stream is handed back to it.
TEST_F(Connection, HandingTheStreamBackRestoresTheFirstHeadsetsDriverConfiguration) {
  const auto stored_refresh_rate = [] {
    return SESSION_MANAGER().read()->session().openvr_config.refresh_rate;
  };
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST, {.refresh_rates = {72.0f}});
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  EXPECT_EQ(stored_refresh_rate(), 72u);
  add_client("headset-b", SECOND);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TestHeadset b = headset(SECOND, {.refresh_rates = {90.0f}});
    ASSERT_TRUE(b.handshake());
    ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
    EXPECT_EQ(stored_refresh_rate(), 90u);
    b.close();
    ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
    EXPECT_EQ(stored_refresh_rate(), 72u) << "the first headset streams again";
    ASSERT_TRUE(eventually([] { return state_of("headset-b") == ConnectionState::Disconnected; }, 10s));
  }
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Streaming);
}

// What an adb forward with no app behind it does: the connection is accepted and closed at once.
// The handshake ends there, as for a headset that says nothing, without an error, and the client is
// a candidate again at the next pass.
TEST_F(Connection, APeerThatClosesAtOnceEndsItsHandshakeWithoutAnError) {
  orvo::testing::LogCapture::get().take();
  add_client("closer", FIRST);
  auto listener = orvo_sockets::TcpListener::bind({FIRST, control_port_});
  ASSERT_TRUE(listener);
  start();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto accepted = orvo_sockets::backend::tcp::accept_from_server(*listener, std::nullopt, 10s);
    ASSERT_TRUE(accepted) << "attempt " << attempt;
  }  // closed as soon as accepted
  EXPECT_TRUE(eventually([] { return state_of("closer") == ConnectionState::Disconnected; }, 10s));
  for (const auto& message : orvo::testing::LogCapture::get().take_messages())
    EXPECT_FALSE(message.starts_with("Handshake error")) << message;
}

TEST_F(Connection, HeadsetWithoutAUsableRefreshRateIsRefusedAndTriedAgain) {
  add_client("odd", FIRST);
  start();
  TestHeadset odd = headset(FIRST, HeadsetOptions{.refresh_rates = {0.0f, std::nanf("")}});
  EXPECT_FALSE(odd.handshake());
  odd.close();  // no further attempt finds it
  EXPECT_TRUE(eventually([] { return state_of("odd") == ConnectionState::Disconnected; }, 10s));
  // The connection has ended: whatever it announced is on the channel by now.
  while (auto event = events_->try_recv()) EXPECT_FALSE(is<ServerCoreEvent::ClientConnected>(*event));
}

TEST_F(Connection, MicrophoneRateOfZeroLeavesTheMicrophoneOffAndTheConnectionUp) {
  {
    auto session = SESSION_MANAGER().write();
    session->session_mut()->session_settings.audio.microphone.enabled = true;
  }
  add_client("mute", FIRST);
  start();
  TestHeadset mute = headset(FIRST, HeadsetOptions{.microphone_sample_rate = 0});
  ASSERT_TRUE(mute.handshake());
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>());
  EXPECT_EQ(state_of("mute"), ConnectionState::Streaming);
}

TEST_F(Connection, MicrophoneWithoutItsDeviceEndsTheConnectionBeforeStreaming) {
  {
    auto session = SESSION_MANAGER().write();
    // The automatic choice looks for virtual cables that test machines do not have.
    session->session_mut()->session_settings.audio.microphone.enabled = true;
  }
  add_client("nomic", FIRST);
  start();
  TestHeadset nomic = headset(FIRST);
  (void)nomic.handshake();
  nomic.close();
  EXPECT_TRUE(eventually([] { return state_of("nomic") == ConnectionState::Disconnected; }, 10s));
  // The connection has ended: whatever it announced is on the channel by now.
  while (auto event = events_->try_recv()) EXPECT_FALSE(is<ServerCoreEvent::ClientConnected>(*event));
}

TEST_F(Connection, RemovalRequestedWhileStreamingRemovesTheEntryAtTheEnd) {
  add_client("leaving", FIRST);
  start();
  TestHeadset leaving = headset(FIRST);
  ASSERT_TRUE(leaving.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  shared().clients_to_remove.lock()->insert("leaving");
  set_connected_clients_disconnecting();  // what a removal through the web API does to the entry
  EXPECT_TRUE(next<ServerCoreEvent::ClientDisconnected>(3s));
  EXPECT_TRUE(eventually([] { return !state_of("leaving"); }, 10s));
}

// Removed and added back while its connection still ends: the addition takes the removal back, so
// the entry is still there, Disconnected, once the connection has ended, with what the addition
// asked for.
TEST_F(Connection, AHeadsetAddedBackBeforeItsConnectionEndsKeepsItsEntry) {
  start();
  // Untrusted, reached by its address (the start keeps no untrusted entry).
  SESSION_MANAGER().write()->update_client_list(
      "returning", ClientListAction{ClientListAction::AddIfMissing{{false, {FIRST}}}});
  TestHeadset returning = headset(FIRST);
  ASSERT_TRUE(returning.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  auto request = [&](const std::string& action) {
    // A client list request is carried out at once: its answer is a reply, not a slow call.
    return std::get<orvo_web_server::Reply>(carry_out_dashboard_request(
        context_->connection_context(),
        R"({"UpdateClientList":{"hostname":"returning","action":)" + action + "}}"));
  };
  EXPECT_EQ(request(R"("RemoveEntry")").status, 200u);
  EXPECT_EQ(
      request(R"({"AddIfMissing":{"trusted":true,"manual_ips":[")" + SECOND.to_string() + R"("]}})").status,
      200u);
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  EXPECT_TRUE(eventually([] { return state_of("returning") == ConnectionState::Disconnected; }, 10s))
      << "the entry was removed after all";
  EXPECT_FALSE(shared().clients_to_remove.lock()->contains("returning"));
  const auto clients = SESSION_MANAGER().read()->client_list();
  ASSERT_TRUE(clients.contains("returning"));
  EXPECT_TRUE(clients.at("returning").trusted);
  EXPECT_EQ(clients.at("returning").manual_ips, orvo_session::IpAddressSet{SECOND});
}

// A client that is being connected, streams or is leaving is never connected again, however it is
// reached; one that waits is set Connecting before its connection thread runs.
TEST_F(Connection, AClientIsConnectedOnlyFromDisconnectedAndIsConnectingBeforeItsThreadRuns) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  auto context = std::make_shared<ConnectionContext>(std::move(sender), 16);
  auto lifecycle = std::make_shared<Lifecycle>();
  lifecycle->set(orvo::LifecycleState::Running);
  auto listener = orvo_sockets::TcpListener::bind({FIRST, control_port_});
  ASSERT_TRUE(listener);
  add_client("twice", FIRST);
  for (const ConnectionState state :
       {ConnectionState::Connecting, ConnectionState::Streaming, ConnectionState::Disconnecting}) {
    SCOPED_TRACE(static_cast<int>(state));
    SESSION_MANAGER().write()->update_client_list(
        "twice", ClientListAction{ClientListAction::SetConnectionState{state}});
    EXPECT_FALSE(try_connect(context, lifecycle, {{FIRST, "twice"}}, control_port_));
    EXPECT_FALSE(listener->accept(0ms)) << "a second control connection was opened";
    EXPECT_EQ(state_of("twice"), state);
  }
  EXPECT_FALSE(try_connect(context, lifecycle, {{FIRST, "not listed"}}, control_port_));
  EXPECT_FALSE(listener->accept(0ms));

  SESSION_MANAGER().write()->update_client_list(
      "twice", ClientListAction{ClientListAction::SetConnectionState{ConnectionState::Disconnected}});
  ASSERT_TRUE(try_connect(context, lifecycle, {{FIRST, "twice"}}, control_port_));
  EXPECT_EQ(state_of("twice"), ConnectionState::Connecting);
  EXPECT_FALSE(try_connect(context, lifecycle, {{FIRST, "twice"}}, control_port_));
  {
    auto accepted = listener->accept(0ms);
    EXPECT_TRUE(accepted);
  }  // closed: the one connection ends its handshake at once
  EXPECT_FALSE(listener->accept(0ms)) << "a second control connection was opened";
  for (JoinableThread& thread : *context->connection_threads.lock()) thread.join();
  EXPECT_EQ(state_of("twice"), ConnectionState::Disconnected);
}

// A connection that fails while another one streams for the same client (a second route to the
// same headset) leaves the client's entry to the one it belongs to: that one goes on streaming.
TEST_F(Connection, AFailingSecondConnectionNeverEndsTheOneThatStreams) {
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());

  // The second connection: to a peer that closes it at once, under a claim that is not the entry's.
  auto peer = orvo_sockets::TcpListener::bind({SECOND, control_port_});
  ASSERT_TRUE(peer);
  auto second = orvo_sockets::ProtoControlSocket::connect_to(1s, orvo_sockets::ControlPeer::clients({SECOND}),
                                                             control_port_);
  ASSERT_TRUE(second);
  ASSERT_TRUE(peer->accept(1s));  // and closed
  const auto stale_claim = std::numeric_limits<std::uint64_t>::max();
  connection_thread(context_->connection_context(), std::make_shared<Lifecycle>(), std::move(second->first),
                    "headset-a", SECOND, stale_claim);
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Streaming);

  context_->send_video_nal(1s, orvo_packets::Bytes(100, 9), true);
  EXPECT_TRUE(eventually([&] { return !a.frames().empty(); }, 10s)) << "the stream ended";
}

// A connection whose entry was taken over while it streamed (set Disconnected from outside, then
// claimed by another connection that streams now) ends without touching the entry: it stays the
// other connection's, Streaming.
TEST_F(Connection, AConnectionWhoseEntryWasTakenOverLeavesItStreamingWhenItEnds) {
  add_client("headset-a", FIRST);
  start();
  TestHeadset a = headset(FIRST);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());

  // In one hold of the session, so that the first connection's watcher sees the entry Streaming
  // throughout: set Disconnected from outside, claimed by another connection, Streaming under it.
  Lifecycle running;
  running.set(orvo::LifecycleState::Running);
  const auto set_state = [](ServerSessionManager& session, ConnectionState state) {
    session.update_client_list("headset-a", ClientListAction{ClientListAction::SetConnectionState{state}});
  };
  {
    auto session = SESSION_MANAGER().write();
    set_state(*session, ConnectionState::Disconnected);
    ASSERT_TRUE(claim_client(*session, "headset-a", SECOND, running));
    set_state(*session, ConnectionState::Streaming);
  }

  a.close();
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  EXPECT_EQ(state_of("headset-a"), ConnectionState::Streaming) << "the first connection ended the other's";
  // The other connection's end, so that the stop waits for none.
  set_state(*SESSION_MANAGER().write(), ConnectionState::Disconnected);
}

// A connect under way when the engine stops (the control socket open, the client not claimed yet)
// claims nothing once the stop has begun: the client stays Disconnected, no handshake runs for it
// (its display name never arrives) and the stop waits for nothing. The test holds the claim back by
// reading the session until the lifecycle reads Stopping.
TEST_F(Connection, AConnectUnderWayWhenTheEngineStopsClaimsNoClient) {
  add_client("late", FIRST);
  const std::string name_before = SESSION_MANAGER().read()->client_list().at("late").display_name;
  auto handed = std::make_shared<std::promise<std::shared_ptr<const Lifecycle>>>();
  auto loop_lifecycle = handed->get_future();
  ContextOptions options = testing::engine_options(control_port_, 0);
  options.handshake_loop = [loop = options.handshake_loop, handed](
                               std::shared_ptr<ConnectionContext> context,
                               std::shared_ptr<const Lifecycle> lifecycle) {
    handed->set_value(lifecycle);
    loop(std::move(context), std::move(lifecycle));
  };
  auto [context, events] = ServerCoreContext::create(std::move(options));
  context_ = std::move(context);
  events_.emplace(std::move(events));
  context_->start_connection();
  ASSERT_EQ(loop_lifecycle.wait_for(10s), std::future_status::ready);
  const auto lifecycle = loop_lifecycle.get();

  // The headset listens only once the claim has to wait.
  std::optional<SessionManagerLock::ReadGuard> reading(SESSION_MANAGER().read());
  RunningSimulator late(simulator_options(FIRST));
  ASSERT_TRUE(eventually([&] { return late.control_connections_accepted() > 0; }, 10s))
      << "the engine never opened the headset's control socket";
  auto stop = std::async(std::launch::async, [&] { context_.reset(); });
  const bool stopping = eventually([&] { return lifecycle->get() == orvo::LifecycleState::Stopping; }, 10s);
  reading.reset();
  ASSERT_TRUE(stopping);
  ASSERT_EQ(stop.wait_for(20s), std::future_status::ready) << "the stop did not end";

  EXPECT_EQ(state_of("late"), ConnectionState::Disconnected);
  EXPECT_EQ(SESSION_MANAGER().read()->client_list().at("late").display_name, name_before)
      << "the headset's handshake ran after the stop began";
  while (auto event = events_->try_recv()) EXPECT_FALSE(is<ServerCoreEvent::ClientConnected>(*event));
}

// The headset's buttons as the engine interface gets them: mapped onto the emulated controller, the
// mapping rebuilt whenever the headset names its controller, from what the headset holds.
TEST_F(Connection, HeadsetButtonsAreMappedOntoTheEmulatedControllerAndRemappedOnAProfileChange) {
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& controllers = edit->session_settings.headset.controllers;
    controllers.enabled = true;
    controllers.content.emulation_mode.variant =
        orvo_session::settings::ControllersEmulationModeDefaultVariant::Pico4;
  }
  add_client("buttons", FIRST);
  start();
  TestHeadset h = headset(FIRST);
  ASSERT_TRUE(h.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());

  using P = orvo_packets::ClientControlPacket;
  using Value = orvo_packets::ButtonValue;
  using Entries = std::vector<std::pair<std::uint64_t, Value>>;
  const Value click{Value::Binary{true}};
  const Value pulled{Value::Scalar{0.9f}};
  // What reached the game from the headset naming its controller with `named` (if any) and one
  // message pulling the right trigger to 0.9 after it: every "buttons" event before the views event
  // sent last (control messages are handled in order), in order.
  auto pull = [&](std::optional<P> named = std::nullopt) {
    if (named) h.send(*named);
    h.send(P{P::Buttons{{{orvo::RIGHT_TRIGGER_VALUE_ID, pulled}}}});
    h.send(P{P::ViewsConfig{{0.064f, {}}}});
    Entries mapped;
    while (auto event = next<ServerCoreEvent::Buttons, ServerCoreEvent::Views>()) {
      if (is<ServerCoreEvent::Views>(*event)) return mapped;
      for (const auto& entry : std::get<ServerCoreEvent::Buttons>(event->value).entries)
        mapped.emplace_back(entry.path_id, entry.value);
    }
    ADD_FAILURE() << "no views event";
    return mapped;
  };
  const auto sorted = [](Entries entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
  };
  const Entries click_and_value = {{orvo::RIGHT_TRIGGER_CLICK_ID, click},
                                   {orvo::RIGHT_TRIGGER_VALUE_ID, pulled}};
  const Entries value_only = {{orvo::RIGHT_TRIGGER_VALUE_ID, pulled}};

  // Taken for the touch controller at first: the value also clicks, once.
  EXPECT_EQ(pull(), click_and_value);
  EXPECT_EQ(pull(), value_only);
  // A controller the engine does not know: nothing is mapped; the click that no input holds any
  // more is released, and the value that no input feeds any more is put at rest, both at once.
  EXPECT_EQ(sorted(pull(P{P::ActiveInteractionProfile{{orvo::HAND_RIGHT_ID, 12345}}})),
            sorted(Entries{{orvo::RIGHT_TRIGGER_CLICK_ID, Value{Value::Binary{false}}},
                           {orvo::RIGHT_TRIGGER_VALUE_ID, Value{Value::Scalar{0.0f}}}}));
  // A controller that reports only its trigger value: mapped, so the click comes again, with a touch
  // made of the value and the value rescaled past that touch.
  const Entries custom = pull(testing::custom_profile(orvo::HAND_RIGHT_ID, {orvo::RIGHT_TRIGGER_VALUE_ID}));
  ASSERT_EQ(custom.size(), 3u);
  EXPECT_EQ(custom[0], click_and_value.front());
  EXPECT_EQ(custom[1], (std::pair<std::uint64_t, Value>{orvo::RIGHT_TRIGGER_TOUCH_ID, click}));
  EXPECT_EQ(custom[2].first, orvo::RIGHT_TRIGGER_VALUE_ID);
  // The touch controller again, the trigger still pulled past its click: the click stays pressed,
  // and is pressed neither when the controller is named nor by the pull after; the touch made of
  // the value is released at once (this controller reports a touch of its own, and it was not sent).
  EXPECT_EQ(pull(P{P::ActiveInteractionProfile{{orvo::HAND_RIGHT_ID, orvo::QUEST_CONTROLLER_PROFILE_ID}}}),
            (Entries{{orvo::RIGHT_TRIGGER_TOUCH_ID, Value{Value::Binary{false}}}, value_only.front()}));
}

// The play area resets the origin: the tracking that follows is relative to where the head was
// (the default modes: position on the floor below the head, heading only).
TEST_F(Connection, PlayspaceSyncRecentersTheTrackingThatFollows) {
  add_client("recenter", FIRST);
  start();
  TestHeadset h = headset(FIRST);
  ASSERT_TRUE(h.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  auto track = [&](std::chrono::nanoseconds t) {
    orvo_packets::Tracking sample;
    sample.target_timestamp = orvo_packets::duration_of(t);
    orvo::DeviceMotion head;
    head.pose.position = {1.0f, 1.6f, 2.0f};
    sample.device_motions.push_back({orvo::HEAD_ID, head});
    h.send_tracking(sample);
    EXPECT_TRUE(next<ServerCoreEvent::Tracking>());
    return context_->get_device_motion(orvo::HEAD_ID, t);
  };
  auto before = track(1s);
  ASSERT_TRUE(before);
  EXPECT_FLOAT_EQ(before->pose.position.x, 1.0f);

  h.send(orvo_packets::ClientControlPacket{orvo_packets::ClientControlPacket::PlayspaceSync{}});
  auto area = next<ServerCoreEvent::PlayspaceSync>();
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(std::get<ServerCoreEvent::PlayspaceSync>(area->value).size.x, 2.0f);
  auto after = track(2s);
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->pose.position.x, 0.0f, 1e-6);
  EXPECT_NEAR(after->pose.position.y, 1.6f, 1e-6);
  EXPECT_NEAR(after->pose.position.z, 0.0f, 1e-6);
}

// A play area reaches the game when each side is a number above nothing and within what a room can
// hold (1,000 m); any other is refused with a warning, as the headset's other bad values are, and
// the game is given the default 2 by 2 m area instead.
TEST_F(Connection, PlayAreasOutsideWhatARoomHoldsAreRefused) {
  add_client("area", FIRST);
  start();
  TestHeadset h = headset(FIRST);
  ASSERT_TRUE(h.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  struct Case {
    float width, depth;
    bool taken;  // or else refused: 2 by 2
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {3.0f, 4.0f, true},  {0.5f, 1000.0f, true}, {-3.0f, -4.0f, false},  {-3.0f, 4.0f, false},
      {0.0f, 4.0f, false}, {1e19f, 1e19f, false}, {3e38f, 1e-38f, false}, {1000.5f, 1.0f, false},
      {nan, 4.0f, false},  {inf, 4.0f, false},    {3.0f, -inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " by " << c.depth);
    orvo::testing::LogCapture::get().take();
    h.send(orvo_packets::ClientControlPacket{
        orvo_packets::ClientControlPacket::PlayspaceSync{orvo_packets::Vec2{c.width, c.depth}}});
    const auto event = next<ServerCoreEvent::PlayspaceSync>();
    ASSERT_TRUE(event);
    const auto size = std::get<ServerCoreEvent::PlayspaceSync>(event->value).size;
    if (c.taken) {
      EXPECT_EQ(size.x, c.width);
      EXPECT_EQ(size.y, c.depth);
    } else {
      EXPECT_EQ(size.x, 2.0f);
      EXPECT_EQ(size.y, 2.0f);
      EXPECT_TRUE(
          logged(orvo::testing::LogCapture::get().take_messages(), "Received invalid playspace size"));
    }
  }
}

// A buttons message of a hundred thousand ids outside the input table, with a binary input given a scalar
// that is no number: the known input reaches the game, the others are dropped and said in one log
// line; the next message's are said when the connection ends (the mapping keeps no state for them:
// HeadsetValues.InputsOutsideTheTableLeaveNoStateAndOneLogLine).
TEST_F(Connection, ManyUnknownInputsCostOneLogLineAndTheKnownOnesStillCount) {
  {
    auto session = SESSION_MANAGER().write();
    session->session_mut()->session_settings.headset.controllers.enabled = true;
  }
  add_client("strange", FIRST);
  start();
  TestHeadset h = headset(FIRST);
  ASSERT_TRUE(h.handshake());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  using P = orvo_packets::ClientControlPacket;
  using Value = orvo_packets::ButtonValue;
  constexpr std::uint64_t UNKNOWN = 100'000;
  std::vector<orvo_packets::ButtonEntry> entries;
  entries.reserve(UNKNOWN + 2);
  for (std::uint64_t id = 1; id <= UNKNOWN; ++id)
    entries.push_back({.path_id = id, .value = {Value::Binary{true}}});
  entries.push_back({.path_id = orvo::RIGHT_A_CLICK_ID, .value = {Value::Scalar{std::nanf("")}}});
  entries.push_back({.path_id = orvo::RIGHT_B_CLICK_ID, .value = {Value::Binary{true}}});
  orvo::testing::LogCapture::get().take();
  forget_events();
  h.send(P{P::Buttons{std::move(entries)}});
  h.send(P{P::ViewsConfig{{0.064f, {}}}});  // handled after the buttons
  // What reached the game other than rest values (the game is also told every input at rest once
  // the headset drives it, which may come after the events were forgotten); the limit holds for a
  // sanitized engine on two loaded cores.
  std::vector<orvo_packets::ButtonEntry> reached;
  bool views_came = false;
  while (auto event = next<ServerCoreEvent::Buttons, ServerCoreEvent::Views>(120s)) {
    views_came = is<ServerCoreEvent::Views>(*event);
    if (views_came) break;
    for (const auto& entry : std::get<ServerCoreEvent::Buttons>(event->value).entries) {
      const bool at_rest =
          entry.value == Value{Value::Binary{false}} || entry.value == Value{Value::Scalar{0.0f}};
      if (!at_rest) reached.push_back(entry);
    }
  }
  ASSERT_TRUE(views_came) << "the message after the buttons was never handled";
  EXPECT_EQ(reached, (std::vector<orvo_packets::ButtonEntry>{
                         {.path_id = orvo::RIGHT_B_CLICK_ID, .value = {Value::Binary{true}}}}));
  const auto messages = orvo::testing::LogCapture::get().take_messages();
  EXPECT_LE(messages.size(), 5u);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Dropped "); }),
            1);
  EXPECT_TRUE(
      logged(messages,
             "Dropped 100001 inputs from the headset: 100000 not in the input table, 1 of the wrong kind"));

  // A second such message right after the first: its count waits for the period's end, or, as here,
  // for the connection's.
  h.send(P{P::Buttons{{{.path_id = 1, .value = {Value::Binary{true}}}}}});
  h.send(P{P::ViewsConfig{{0.064f, {}}}});
  ASSERT_TRUE(next<ServerCoreEvent::Views>(120s));
  const auto dropped_lines = [](const std::vector<std::string>& said) {
    std::vector<std::string> lines;
    std::copy_if(said.begin(), said.end(), std::back_inserter(lines),
                 [](const std::string& m) { return m.starts_with("Dropped "); });
    return lines;
  };
  EXPECT_EQ(dropped_lines(orvo::testing::LogCapture::get().take_messages()), std::vector<std::string>{})
      << "said again within the period";
  h.close();
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  std::vector<std::string> said_at_end;
  EXPECT_TRUE(eventually(
      [&] {
        for (auto& m : dropped_lines(orvo::testing::LogCapture::get().take_messages()))
          said_at_end.push_back(std::move(m));
        return !said_at_end.empty();
      },
      10s));
  EXPECT_EQ(said_at_end,
            (std::vector<std::string>{
                "Dropped 1 inputs from the headset: 1 not in the input table, 0 of the wrong kind"}));
}

// What the game reads of the emulated controller at each change of the headset that drives it
// (take-over, hand-back, a waiting headset leaving, a reconnect, and after the headset named its
// controller anew, while it drives or while it waits): only what the driver holds now, on either
// hand, every other input at rest, a stick let go under a controller that maps it no more included.
TEST_F(Connection, NoInputOutlivesTheHeadsetThatHeldIt) {
  {
    auto session = SESSION_MANAGER().write();
    session->session_mut()->session_settings.headset.controllers.enabled = true;
  }
  add_client("a", FIRST);
  add_client("b", SECOND);
  start();
  using Value = orvo_packets::ButtonValue;
  // The game's view of the emulated controller, from the engine's events in their order.
  std::map<std::uint64_t, float> game;
  int connected = 0;
  int disconnected = 0;
  // The charges said by the headsets, in order: each is passed on whoever has the stream.
  std::vector<float> charges;
  const auto pump_until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      auto event = events_->recv_timeout(50ms);
      if (!event) continue;
      if (const auto* buttons = std::get_if<ServerCoreEvent::Buttons>(&event->value)) {
        for (const auto& entry : buttons->entries) {
          const auto* binary = std::get_if<Value::Binary>(&entry.value.value);
          game[entry.path_id] =
              binary ? (binary->value ? 1.0f : 0.0f) : std::get<Value::Scalar>(entry.value.value).value;
        }
      }
      if (const auto* battery = std::get_if<ServerCoreEvent::Battery>(&event->value))
        charges.push_back(battery->info.gauge_value);
      connected += is<ServerCoreEvent::ClientConnected>(*event);
      disconnected += is<ServerCoreEvent::ClientDisconnected>(*event);
    }
    return true;
  };
  const auto read = [&](std::uint64_t id) { return game.contains(id) ? game.at(id) : 0.0f; };
  std::map<char, std::unique_ptr<TestHeadset>> headsets;

  using Step = std::function<void()>;
  const auto comes = [&](char h) -> Step {
    return [&, h] {
      headsets[h] =
          std::make_unique<TestHeadset>(h == 'a' ? FIRST : SECOND, control_port_, stream_port_, PACKET_SIZE);
      ASSERT_TRUE(headsets[h]->handshake()) << h;
      const int before = connected;
      // Sent once its senders are published: it drives the game from here on.
      ASSERT_TRUE(pump_until([&] { return connected > before; })) << h << " connected";
    };
  };
  const auto leaves = [&](char h) -> Step {
    return [&, h] {
      const int before = disconnected;
      headsets.erase(h);
      // Sent once its senders were taken away and the game told of the new driver.
      ASSERT_TRUE(pump_until([&] { return disconnected > before; })) << h << " left";
    };
  };
  // A change of an input; when `h` drives the game, it is there.
  const auto holds = [&](char h, std::uint64_t id, float value, bool drives = true) -> Step {
    return [&, h, id, value, drives] {
      headsets.at(h)->send(orvo_packets::ClientControlPacket{
          orvo_packets::ClientControlPacket::Buttons{{{.path_id = id, .value = {Value::Scalar{value}}}}}});
      if (drives) {
        ASSERT_TRUE(pump_until([&] { return read(id) == value; })) << h << " drives";
      }
    };
  };
  // A press or release of a button; when `h` drives the game, it is there.
  const auto presses = [&](char h, std::uint64_t id, bool pressed, bool drives = true) -> Step {
    return [&, h, id, pressed, drives] {
      headsets.at(h)->send(orvo_packets::ClientControlPacket{
          orvo_packets::ClientControlPacket::Buttons{{{.path_id = id, .value = {Value::Binary{pressed}}}}}});
      if (drives) {
        ASSERT_TRUE(pump_until([&] { return read(id) == (pressed ? 1.0f : 0.0f); }))
            << h << (pressed ? " pressed " : " released ") << orvo::BUTTON_INFO->at(id).path;
      }
    };
  };
  // The headset names its controller (its profile message), as it does when a controller wakes:
  // the touch controller unless said otherwise.
  const auto names_its_controller = [&](char h,
                                        std::uint64_t profile = orvo::QUEST_CONTROLLER_PROFILE_ID) -> Step {
    return [&, h, profile] {
      headsets.at(h)->send(orvo_packets::ClientControlPacket{
          orvo_packets::ClientControlPacket::ActiveInteractionProfile{{orvo::HAND_LEFT_ID, profile}}});
    };
  };
  // The headset names a controller of its own that has the inputs `ids`.
  const auto names_a_custom_controller = [&](char h, std::vector<std::uint64_t> ids) -> Step {
    return [&, h, ids] { headsets.at(h)->send(testing::custom_profile(orvo::HAND_LEFT_ID, ids)); };
  };
  // Everything `h` sent before has been handled: its control messages are handled in order, and its
  // charge reaches the game whether it drives or not.
  const auto handled = [&](char h) -> Step {
    return [&, h] {
      const float charge = static_cast<float>(charges.size() + 1) / 1000.0f;
      headsets.at(h)->send(orvo_packets::ClientControlPacket{
          orvo_packets::ClientControlPacket::Battery{{orvo::HEAD_ID, charge, false}}});
      ASSERT_TRUE(pump_until([&] {
        return std::find(charges.begin(), charges.end(), charge) != charges.end();
      })) << h
          << "'s messages handled";
    };
  };
  // The game reads `value` for the input `id`, once the events of the step have reached it.
  const auto reads_input = [&](std::uint64_t id, float value, const char* what) -> Step {
    return [&, id, value, what] {
      EXPECT_TRUE(pump_until([&] { return read(id) == value; })) << what << ": " << read(id);
    };
  };
  constexpr std::uint64_t TRIGGER = orvo::RIGHT_TRIGGER_VALUE_ID;
  constexpr std::uint64_t GRIP = orvo::RIGHT_SQUEEZE_VALUE_ID;
  constexpr std::uint64_t X = orvo::LEFT_X_CLICK_ID;
  constexpr std::uint64_t LEFT_GRIP = orvo::LEFT_SQUEEZE_VALUE_ID;
  constexpr std::uint64_t STICK_X = orvo::LEFT_THUMBSTICK_X_ID;
  constexpr std::uint64_t STICK_Y = orvo::LEFT_THUMBSTICK_Y_ID;
  constexpr std::uint64_t UNKNOWN_CONTROLLER = 12345;
  // The game reads these, once the events of the step have reached it.
  const auto reads = [&](float trigger, float grip, float left_grip, const char* what) -> Step {
    return [&, trigger, grip, left_grip, what] {
      EXPECT_TRUE(pump_until([&] {
        return read(TRIGGER) == trigger && read(GRIP) == grip && read(LEFT_GRIP) == left_grip;
      })) << what
          << ": trigger " << read(TRIGGER) << ", grip " << read(GRIP) << ", left grip " << read(LEFT_GRIP);
    };
  };
  const Step all_at_rest = [&] {
    for (const auto& [id, info] : *orvo::BUTTON_INFO) EXPECT_EQ(read(id), 0.0f) << info.path;
  };

  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"take-over: the newcomer has pressed nothing, whatever the other holds on either hand",
       {comes('a'), holds('a', GRIP, 1.0f), holds('a', LEFT_GRIP, 1.0f), comes('b'), all_at_rest,
        holds('b', TRIGGER, 1.0f), reads(1.0f, 0.0f, 0.0f, "b pulls its trigger"), leaves('b'), leaves('a')}},
      {"hand-back with a held input: the headset that gets the stream back holds what it held",
       {comes('a'), holds('a', GRIP, 1.0f), holds('a', LEFT_GRIP, 0.5f), comes('b'),
        holds('b', TRIGGER, 1.0f), leaves('b'), reads(0.0f, 1.0f, 0.5f, "a got the stream back"), leaves('a'),
        all_at_rest}},
      {"hand-back with an input released while waiting",
       {comes('a'), holds('a', GRIP, 1.0f), holds('a', LEFT_GRIP, 1.0f), comes('b'),
        holds('a', LEFT_GRIP, 0.0f, false), holds('b', TRIGGER, 1.0f), leaves('b'),
        reads(0.0f, 1.0f, 0.0f, "a got the stream back, its left grip released meanwhile"), leaves('a')}},
      {"a waiting headset leaving: the one that streams keeps driving",
       {comes('a'), holds('a', GRIP, 1.0f), comes('b'), holds('b', LEFT_GRIP, 1.0f), leaves('a'),
        reads(0.0f, 0.0f, 1.0f, "a left while b streams"), leaves('b'), all_at_rest}},
      {"a button held while its controller is named, released after: released through a hand-back",
       {comes('a'), presses('a', X, true), names_its_controller('a'), presses('a', X, false), comes('b'),
        reads_input(X, 0.0f, "b took the stream"), leaves('b'), reads_input(X, 0.0f, "a got the stream back"),
        all_at_rest, leaves('a')}},
      {"X held, a controller the engine does not know named while waiting, let go: released through a "
       "hand-back",
       {comes('a'), presses('a', X, true), comes('b'), names_its_controller('a', UNKNOWN_CONTROLLER),
        presses('a', X, false, false), handled('a'), leaves('b'),
        reads_input(X, 0.0f, "a got the stream back"), all_at_rest, leaves('a')}},
      {"X held, a custom controller without X named while waiting, let go: released through a hand-back",
       {comes('a'), presses('a', X, true), comes('b'), names_a_custom_controller('a', {TRIGGER}),
        presses('a', X, false, false), handled('a'), leaves('b'),
        reads_input(X, 0.0f, "a got the stream back"), all_at_rest, leaves('a')}},
      {"the stick pushed, a controller the engine does not know named, let go: at rest",
       {comes('a'), holds('a', STICK_X, 1.0f), holds('a', STICK_Y, -1.0f),
        names_its_controller('a', UNKNOWN_CONTROLLER), holds('a', STICK_X, 0.0f, false),
        holds('a', STICK_Y, 0.0f, false), handled('a'), all_at_rest, leaves('a')}},
      {"the stick pushed, a custom controller without the stick named, let go: at rest",
       {comes('a'), holds('a', STICK_X, 1.0f), holds('a', STICK_Y, -1.0f),
        names_a_custom_controller('a', {X, TRIGGER}), holds('a', STICK_X, 0.0f, false),
        holds('a', STICK_Y, 0.0f, false), handled('a'), all_at_rest, leaves('a')}},
      {"the stick pushed, a controller without a stick named, let go: at rest",
       {comes('a'), holds('a', STICK_X, 1.0f), holds('a', STICK_Y, -1.0f),
        names_its_controller('a', orvo::VIVE_CONTROLLER_PROFILE_ID), holds('a', STICK_X, 0.0f, false),
        holds('a', STICK_Y, 0.0f, false), handled('a'), all_at_rest, leaves('a')}},
      {"a reconnect: nothing is held across it",
       {comes('a'), holds('a', TRIGGER, 1.0f), holds('a', LEFT_GRIP, 1.0f), leaves('a'), all_at_rest,
        comes('a'), all_at_rest, leaves('a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) {
      step();
      if (HasFatalFailure()) break;
    }
    headsets.clear();
    ASSERT_TRUE(eventually(
        [] {
          return state_of("a") == ConnectionState::Disconnected &&
                 state_of("b") == ConnectionState::Disconnected;
        },
        10s))
        << "every headset has gone";
    ASSERT_TRUE(pump_until([&] { return disconnected == connected; }));
  }
}

// A connection with a recording from its start and both hooks switched on: the connect script runs
// with ACTION=connect, the missing disconnect script is a warning, and the recording, which starts
// with a key-frame request, holds the frames sent while the headset streamed once it leaves.
TEST_F(Connection, StartupRecordingAndHooksFollowTheConnection) {
  orvo::testing::LogCapture::get().take();
  const orvo::Layout folders = set_folders();
  const auto hook_output = folders.config_dir / "hook.out";
  std::ofstream(folders.connect_script())
      << "#!/bin/sh\necho \"$ACTION\" > '" << hook_output.string() << "'\n";
  std::filesystem::permissions(folders.connect_script(), std::filesystem::perms::owner_all);
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    edit->session_settings.extra.capture.startup_video_recording = true;
    edit->session_settings.connection.enable_on_connect_script = true;
    edit->session_settings.connection.enable_on_disconnect_script = true;
  }
  add_client("recorded", FIRST);
  start();
  TestHeadset h = headset(FIRST);
  ASSERT_TRUE(h.handshake());
  // The recording opens before the connection is announced.
  EXPECT_TRUE(next<ServerCoreEvent::RequestIdr>());
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  ASSERT_EQ(recordings(folders.log_dir).size(), 1u);
  EXPECT_TRUE(eventually([&] { return read_text(hook_output) == "connect\n"; }, 10s));

  const orvo_packets::Bytes frame{0, 0, 0, 1, 0x65, 1, 2, 3};
  context_->send_video_nal(1s, frame, true);
  h.close();
  ASSERT_TRUE(next<ServerCoreEvent::ClientDisconnected>());
  EXPECT_EQ(read_text(recordings(folders.log_dir).front()), text_of(frame));
  const auto messages = orvo::testing::LogCapture::get().take_messages();
  EXPECT_TRUE(logged(messages, "Running on connect script (connect): " + folders.connect_script().string()));
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("Failed to run disconnect script: ") && m.ends_with("No such file or directory");
  }));
  // Once the connection ended, nothing more is recorded.
  context_->send_video_nal(2s, frame, true);
  EXPECT_EQ(read_text(recordings(folders.log_dir).front()), text_of(frame));
}

// ---- pieces of the pipeline that need no headset ------------------------------------------------

// A connection's own state: its workers wait while it starts, see it streaming, and every wait
// ends with it; the disconnect signal is kept until the pipeline waits for it.
TEST(DisconnectWait, TheConnectionsStateWakesEveryWaiter) {
  orvo_server_core::Connection connection("headset");
  auto first_look = std::async(std::launch::async, [&] { return connection.streaming(); });
  auto paused = std::async(std::launch::async, [&] { return connection.pause(1h); });
  connection.start_streaming();
  EXPECT_TRUE(first_look.get());
  connection.end();
  EXPECT_FALSE(paused.get()) << "a pause ends with the connection";
  EXPECT_FALSE(connection.streaming());

  EXPECT_FALSE(connection.disconnect_requested());
  auto pipeline = std::async(std::launch::async, [&] { connection.wait_for_disconnect(); });
  connection.request_disconnect();
  pipeline.get();
  connection.request_disconnect();  // a second signal changes nothing
  connection.wait_for_disconnect();
}

TEST(DisconnectWait, AConnectionGivenUpBeforeStreamingEndsItsWorkersAtTheirFirstLook) {
  orvo_server_core::Connection connection("headset");
  auto first_look = std::async(std::launch::async, [&] { return connection.streaming(); });
  connection.end();
  EXPECT_FALSE(first_look.get());
  connection.start_streaming();  // too late: it stays ended
  EXPECT_FALSE(connection.streaming());
}

TEST(FramePath, NeverWaitsForTheSessionLock) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  auto [queue, frames] = orvo::bounded_channel<VideoPacket>(4);
  *context.video_queue.lock() = queue;
  (void)settings_snapshot();
  auto session = SESSION_MANAGER().write();  // as a handshake holds it, for seconds
  auto frame_path = std::async(std::launch::async, [&] {
    send_video_nal(context, 1ms, orvo_packets::Bytes(10, 1), true);
    report_composed(context, 1ms, 0ms);
    report_present(context, 1ms, 0ms);
    (void)get_dynamic_encoder_params(context);
    send_haptics(context, orvo_packets::Haptics{});
    (void)send_native_audio(context, std::vector<std::uint8_t>(4));
  });
  ASSERT_EQ(frame_path.wait_for(10s), std::future_status::ready)
      << "the frame path waited on the session lock";
  EXPECT_TRUE(frames.recv_timeout(0ms));
}

TEST(FramePath, FullQueueDropsTheFrameAndAsksForAKeyFrameUntilOneComes) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  auto [queue, frames] = orvo::bounded_channel<VideoPacket>(1);
  *context.video_queue.lock() = queue;
  send_video_nal(context, 1ms, orvo_packets::Bytes(10, 1), false);
  send_video_nal(context, 2ms, orvo_packets::Bytes(10, 2), false);  // no room
  EXPECT_TRUE(STREAM_CORRUPTED().load());
  auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<ServerCoreEvent::RequestIdr>(event->value));
  (void)frames.recv_timeout(0ms);
  send_video_nal(context, 3ms, orvo_packets::Bytes(10, 3), true);
  EXPECT_FALSE(STREAM_CORRUPTED().load());
  auto key_frame = frames.recv_timeout(0ms);
  ASSERT_TRUE(key_frame);
  EXPECT_TRUE(key_frame->header.is_idr);
}

TEST(FramePath, WithoutAStreamingHeadsetNothingIsSentOrCounted) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  STREAM_CORRUPTED().store(true);
  send_video_nal(context, 1ms, orvo_packets::Bytes(10, 1), true);
  EXPECT_TRUE(STREAM_CORRUPTED().load());  // only a key frame that is sent clears it
  EXPECT_FALSE(send_native_audio(context, std::vector<std::uint8_t>(4)));
  EXPECT_FALSE(receiver.try_recv());
}

// Frames into a context as a streaming headset would take them, and the events they cause.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)settings_snapshot();  // the session in memory, before the folders are set
    folders_ = set_folders();
    *context_.video_queue.lock() = queue_;
  }

  // How many key frames were asked for since the last call.
  std::size_t key_frame_requests() {
    std::size_t n = 0;
    while (auto event = events_.try_recv()) n += is<ServerCoreEvent::RequestIdr>(*event);
    return n;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folders_.config_dir.parent_path(), ignored);
  }

  // The recording's content so far (closing it).
  std::string closed(const std::filesystem::path& path) {
    context_.recording_file.lock()->reset();
    return read_text(path);
  }

  std::pair<CoreEventSender, CoreEventReceiver> channel_ = orvo::channel<ServerCoreEvent>();
  CoreEventReceiver& events_ = channel_.second;
  ConnectionContext context_{channel_.first, 16};
  std::pair<VideoQueueSender, orvo::Receiver<VideoPacket>> queue_pair_ =
      orvo::bounded_channel<VideoPacket>(64);
  VideoQueueSender& queue_ = queue_pair_.first;
  orvo::Layout folders_;
};

TEST_F(Recording, FileNamedByTimeAndCodecStartsWithTheParameterSetsAndTakesWhatFollows) {
  struct Case {
    orvo_protocol_values::CodecType codec;
    const char* extension;
  };
  const orvo_packets::Bytes parameter_sets{0, 0, 0, 1, 0x67, 9};
  const orvo_packets::Bytes later_sets{0, 0, 0, 1, 0x68, 7};
  const orvo_packets::Bytes frame{0, 0, 0, 1, 0x65, 1, 2};
  set_video_config_nals(context_, parameter_sets, orvo_packets::CodecType::H264);
  for (const Case& c : {Case{orvo_protocol_values::CodecType::H264, "h264"},
                        Case{orvo_protocol_values::CodecType::Hevc, "h265"},
                        Case{orvo_protocol_values::CodecType::AV1, "av1"}}) {
    SCOPED_TRACE(c.extension);
    std::filesystem::remove_all(folders_.log_dir);
    std::filesystem::create_directories(folders_.log_dir);
    auto settings = *settings_snapshot();
    settings.video.preferred_codec = c.codec;
    (void)key_frame_requests();
    create_recording_file(context_, settings);
    EXPECT_EQ(key_frame_requests(), 1u);
    const auto files = recordings(folders_.log_dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        files[0].filename().string(),
        std::regex(std::string(R"(recording\.\d{4}-\d\d-\d\d\.\d\d-\d\d-\d\d\.)") + c.extension)))
        << files[0];
    send_video_nal(context_, 1ms, frame, true);
    set_video_config_nals(context_, later_sets, orvo_packets::CodecType::H264);
    set_video_config_nals(context_, parameter_sets, orvo_packets::CodecType::H264);
    EXPECT_EQ(closed(files[0]),
              text_of(parameter_sets) + text_of(frame) + text_of(later_sets) + text_of(parameter_sets));
  }
}

TEST_F(Recording, FileThatCannotBeCreatedIsAnErrorAndAsksForNothing) {
  orvo::testing::LogCapture::get().take();
  std::filesystem::remove_all(folders_.log_dir);
  create_recording_file(context_, *settings_snapshot());
  EXPECT_EQ(key_frame_requests(), 0u);
  EXPECT_EQ(*context_.recording_file.lock(), nullptr);
  EXPECT_TRUE(logged(orvo::testing::LogCapture::get().take_messages(), "Failed to record video on disk: "));
}

// Once the period has run out every frame asks for a key frame, and the key frame that comes opens
// the next file and starts the next period.
TEST_F(Recording, RollingFilesChangeAtTheFirstKeyFrameAfterThePeriod) {
  {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& rolling = edit->session_settings.extra.capture.rolling_video_files;
    rolling.enabled = true;
    rolling.content.duration_s = 60;
  }
  const orvo_packets::Bytes key{0, 0, 0, 1, 0x65, 1};
  const orvo_packets::Bytes delta{0, 0, 0, 1, 0x41, 2};
  *LAST_IDR_INSTANT().lock() = Clock::now();
  send_video_nal(context_, 1ms, delta, false);
  EXPECT_EQ(key_frame_requests(), 0u);

  *LAST_IDR_INSTANT().lock() = Clock::now() - 61s;
  send_video_nal(context_, 2ms, delta, false);
  send_video_nal(context_, 3ms, delta, false);
  EXPECT_EQ(key_frame_requests(), 2u);
  EXPECT_TRUE(recordings(folders_.log_dir).empty());

  // One request for the period, one from the new file.
  send_video_nal(context_, 4ms, key, true);
  EXPECT_EQ(key_frame_requests(), 2u);
  send_video_nal(context_, 5ms, delta, false);
  EXPECT_EQ(key_frame_requests(), 0u);
  const auto files = recordings(folders_.log_dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(closed(files[0]), text_of(key) + text_of(delta));
}

}  // namespace
}  // namespace orvo_server_core
