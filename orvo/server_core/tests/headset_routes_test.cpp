// Headsets that the engine reaches by two routes at once, as a paired headset is: listed with its
// manual address and announcing itself. Each runs as the headset simulator on a loopback address of
// its own and announces itself to the engine's discovery port on loopback; its counters say how
// many control connections the engine opened to it and how much video it got. The engine must open
// one connection per headset and end none of them on its own.
//
// Each test runs in its own process (ctest starts one per test): the engine's folders are set once
// per process.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine_under_test.hpp"
#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/eventually.hpp"
#include "orvo/server_core/connection.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headset_simulator::Figures;
using headset_simulator::HeadsetSimulator;
using headset_simulator::SimulatorOptions;
using kyv::test::eventually;
using orvo_net::IpAddress;
using orvo_web_requests::ClientListAction;
using testing::FrameSource;
using testing::free_tcp_port;
using testing::free_udp_port;
using testing::is;
using testing::RunningSimulator;

constexpr std::uint32_t PACKET_SIZE = 1400;
const IpAddress LEFT = IpAddress::v4(127, 0, 4, 1);
const IpAddress RIGHT = IpAddress::v4(127, 0, 4, 2);

// The engine's folders, set once per process and removed when it ends.
void set_folders() {
  static const bool set = initialize_environment(testing::engine_folders("headset-routes-test")).has_value();
  ASSERT_TRUE(set);
}

// `newer` has the stream and `older` none: `newer` receives video, and `older` nothing more while
// `newer` receives fifty frames (a frame `older` had on its way when the stream moved may still
// arrive before the first look).
::testing::AssertionResult has_the_stream_and_not(const RunningSimulator& newer,
                                                  const RunningSimulator& older) {
  if (!newer.receives_video()) return ::testing::AssertionFailure() << "it receives no video";
  const auto older_frames = older.frames();
  if (!newer.receives_video(50)) return ::testing::AssertionFailure() << "its video stopped";
  if (older.frames() != older_frames)
    return ::testing::AssertionFailure()
           << "the other headset still receives video: " << older.frames() - older_frames << " more frames";
  return ::testing::AssertionSuccess();
}

class HeadsetRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    set_folders();
    control_port_ = free_tcp_port(LEFT);
    stream_port_ = free_tcp_port(LEFT);
    discovery_port_ = free_udp_port(LEFT);
    ASSERT_TRUE(control_port_ != 0 && stream_port_ != 0 && discovery_port_ != 0);
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    auto& connection = edit->session_settings.connection;
    connection.stream_port = stream_port_;
    connection.packet_size = PACKET_SIZE;
    connection.client_discovery.enabled = true;
    connection.client_discovery.content.auto_trust_clients = true;
  }

  // Run together in one process, each case leaves the session's client list as it found it.
  void TearDown() override {
    frames_.reset();
    context_.reset();
    auto session = SESSION_MANAGER().write();
    for (const auto& name : session->client_hostnames())
      session->update_client_list(name, ClientListAction{ClientListAction::RemoveEntry{}});
  }

  // A paired headset: trusted, with its manual address.
  void pair(const std::string& name, const IpAddress& address) {
    SESSION_MANAGER().write()->update_client_list(
        name, ClientListAction{ClientListAction::AddIfMissing{{true, {address}}}});
  }

  void start() {
    auto [context, events] =
        ServerCoreContext::create(testing::engine_options(control_port_, discovery_port_));
    context_ = std::move(context);
    events_.emplace(std::move(events));
    context_->start_connection();
    frames_.emplace(*context_);
  }

  // The headset `name` at `address`, announcing itself to the engine several times a second.
  SimulatorOptions headset(const std::string& name, const IpAddress& address) const {
    SimulatorOptions options;
    options.listen = {address, control_port_};
    options.host_name = options.display_name = name;
    options.announce_to = orvo_sockets::SocketAddress{IpAddress::v4(127, 0, 0, 1), discovery_port_};
    options.announce_period = 200ms;
    return options;
  }

  // The events so far: how many connections began and ended.
  std::pair<int, int> connections_so_far() {
    while (auto event = events_->try_recv()) {
      connected_ += is<ServerCoreEvent::ClientConnected>(*event);
      disconnected_ += is<ServerCoreEvent::ClientDisconnected>(*event);
    }
    return {connected_, disconnected_};
  }

  std::unique_ptr<RunningSimulator> join(const std::string& name, const IpAddress& address) const {
    return std::make_unique<RunningSimulator>(headset(name, address));
  }

  // `who` leaves by itself. No connection has ended before but those of the headsets that left
  // earlier; its one connection was the only control connection it accepted, ended by the headset,
  // and the engine reports that end.
  Figures leave(std::unique_ptr<RunningSimulator>& running, const std::string& who) {
    EXPECT_EQ(connections_so_far().second, headsets_left_) << "a connection ended before " << who << " left";
    auto figures = running->leave();
    running.reset();
    ++headsets_left_;
    EXPECT_TRUE(eventually([&] { return connections_so_far().second >= headsets_left_; }, 15s))
        << "the engine did not see " << who << " leave";
    if (!figures) {
      ADD_FAILURE() << who << ": " << figures.error().detailed();
      return {};
    }
    EXPECT_EQ(figures->end_reason, "stopped") << who << ": the engine ended the connection";
    EXPECT_EQ(figures->control_connections_accepted, 1u) << who;
    return *figures;
  }

  std::uint16_t control_port_ = 0;
  std::uint16_t stream_port_ = 0;
  std::uint16_t discovery_port_ = 0;
  std::unique_ptr<ServerCoreContext> context_;
  std::optional<CoreEventReceiver> events_;
  std::optional<FrameSource> frames_;
  int connected_ = 0;
  int disconnected_ = 0;
  int headsets_left_ = 0;
};

// One headset on both routes streams for 30 s on the one control connection the engine opened,
// and it is the headset that ends the connection.
TEST_F(HeadsetRoutes, AHeadsetListedAndAnnouncedStreamsThirtySecondsOnOneConnection) {
  pair("routes", LEFT);
  start();
  auto options = headset("routes", LEFT);
  options.max_stream_time = 30s;
  HeadsetSimulator simulator(options);
  ASSERT_TRUE(simulator.open());
  auto figures = simulator.run_connection(20s);
  ASSERT_TRUE(figures) << figures.error().detailed();
  EXPECT_EQ(figures->end_reason, "time limit reached") << "the engine ended the stream";
  EXPECT_EQ(figures->control_connections_accepted, 1u);
  EXPECT_GT(figures->frames_received, 0u);
  EXPECT_EQ(connections_so_far().first, 1);
  RecordProperty("frames_received", std::to_string(figures->frames_received));
  RecordProperty(
      "longest_frame_gap_ms",
      std::to_string(std::chrono::duration<double, std::milli>(figures->longest_frame_gap).count()));
}

// Two headsets on both routes stream together for 30 s on one control connection each: the engine
// ends neither connection, the newer headset keeps the stream all along and the older gets no frame
// of it, and each connection ends when its headset leaves.
TEST_F(HeadsetRoutes, TwoHeadsetsListedAndAnnouncedStreamThirtySecondsTogetherOnOneConnectionEach) {
  pair("left", LEFT);
  pair("right", RIGHT);
  start();
  auto left = join("left", LEFT);
  ASSERT_TRUE(left->receives_video()) << "left, alone";
  auto right = join("right", RIGHT);
  ASSERT_TRUE(has_the_stream_and_not(*right, *left)) << "right, the newer one";
  ASSERT_TRUE(eventually([&] { return connections_so_far().first == 2; }, 15s));

  // Looked at every 50 ms for 30 s; the first fault found ends the look.
  const auto left_frames = left->frames();
  std::string fault;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (fault.empty() && std::chrono::steady_clock::now() < until) {
    if (left->control_connections_accepted() != 1 || right->control_connections_accepted() != 1)
      fault = "the engine opened a second control connection to a headset";
    else if (connections_so_far() != std::pair(2, 0))
      fault = "a connection began or ended";
    else if (!is_streaming("left") || !is_streaming("right"))
      fault = "a client is no longer Streaming";
    else if (left->frames() != left_frames)
      fault = "the stream went back to left";
    kyv::test::pace(50ms);  // the watch's period
  }
  EXPECT_EQ(fault, "") << "with both headsets streaming";
  EXPECT_TRUE(right->receives_video()) << "right, after 30 s";

  leave(left, "left");
  EXPECT_TRUE(right->receives_video()) << "right, once left (without the stream) has left";
  const auto figures = leave(right, "right");
  EXPECT_EQ(connections_so_far(), std::make_pair(2, 2));
  RecordProperty("right_frames_received", std::to_string(figures.frames_received));
  RecordProperty(
      "right_longest_frame_gap_ms",
      std::to_string(std::chrono::duration<double, std::milli>(figures.longest_frame_gap).count()));
}

// Two headsets on both routes take the stream in turn, both ways round: the newer one has it and
// the older gets no frame; when the newer leaves, the older receives video again.
TEST_F(HeadsetRoutes, TwoHeadsetsListedAndAnnouncedEachGetTheVideoAgainWhenTheOtherLeaves) {
  pair("left", LEFT);
  pair("right", RIGHT);
  start();
  auto left = join("left", LEFT);
  ASSERT_TRUE(left->receives_video()) << "left, alone";

  // Right takes the stream from left and gives it back.
  auto right = join("right", RIGHT);
  ASSERT_TRUE(has_the_stream_and_not(*right, *left)) << "right, joining";
  leave(right, "right");
  ASSERT_TRUE(left->receives_video()) << "left, again once right has left";

  // Left takes the stream from right and gives it back.
  right = join("right", RIGHT);
  ASSERT_TRUE(has_the_stream_and_not(*right, *left)) << "right, back";
  leave(left, "left");
  ASSERT_TRUE(right->receives_video()) << "right, once left (without the stream) has left";
  left = join("left", LEFT);
  ASSERT_TRUE(has_the_stream_and_not(*left, *right)) << "left, back";
  leave(left, "left, back");
  ASSERT_TRUE(right->receives_video()) << "right, again once left has left";
  leave(right, "right, back");

  EXPECT_EQ(connections_so_far(), std::make_pair(4, 4));
}

}  // namespace
}  // namespace orvo_server_core
