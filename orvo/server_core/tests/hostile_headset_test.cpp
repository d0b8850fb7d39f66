// The engine against hostile headsets and a noisy network, on loopback: each test plays one hostile
// input from outside, through the headset simulator or raw datagrams, and checks that a good headset
// still receives video, and that "session.json" stays readable and small.
//
// Each test runs in its own process (ctest starts one per test): the engine's folders are set once
// per process.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engine_under_test.hpp"
#include "headset_simulator/hostile.hpp"
#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "log_capture.hpp"
#include "orvo/common/version.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/server_core/announced_clients.hpp"
#include "orvo/server_core/dashboard_requests.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/negotiation.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/sockets/discovery.hpp"

namespace orvo_server_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headset_simulator::HeadsetSimulator;
using headset_simulator::SimulatorOptions;
using kyv::test::eventually;
using orvo::ConnectionState;
using orvo_net::IpAddress;
using orvo_web_requests::ClientListAction;
using testing::FrameSource;
using testing::free_tcp_port;
using testing::free_udp_port;
using testing::is;
using testing::RunningSimulator;

constexpr std::uint32_t PACKET_SIZE = 1400;
const IpAddress GOOD = IpAddress::v4(127, 0, 0, 1);
const IpAddress HOSTILE = IpAddress::v4(127, 0, 0, 2);
const IpAddress NEWCOMER = IpAddress::v4(127, 0, 0, 3);

// The engine's folders, with "session.json" in the configuration folder: set once per process and
// removed when it ends.
const fs::path& config_folder() {
  static const fs::path folder = [] {
    const orvo::Layout layout = testing::engine_folders("hostile-headset-test");
    EXPECT_TRUE(initialize_environment(layout));
    return layout.config_dir;
  }();
  return folder;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process's resident memory, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class HostileHeadsets : public ::testing::Test {
 protected:
  void SetUp() override {
    session_file_ = config_folder() / "session.json";
    control_port_ = free_tcp_port(GOOD);
    stream_port_ = free_tcp_port(GOOD);
    discovery_port_ = free_udp_port(GOOD);
    ASSERT_TRUE(control_port_ != 0 && stream_port_ != 0 && discovery_port_ != 0);
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    edit->session_settings.connection.stream_port = stream_port_;
    edit->session_settings.connection.packet_size = PACKET_SIZE;
    edit->session_settings.connection.client_discovery.enabled = false;
  }

  // ctest runs each case in its own process; run together in one, each case leaves the session's
  // client list as it found it.
  void TearDown() override {
    frames_.reset();
    context_.reset();
    auto session = SESSION_MANAGER().write();
    for (const auto& name : session->client_hostnames())
      session->update_client_list(name, ClientListAction{ClientListAction::RemoveEntry{}});
  }

  void discovery(bool auto_trust) {
    auto session = SESSION_MANAGER().write();
    auto edit = session->session_mut();
    edit->session_settings.connection.client_discovery.enabled = true;
    edit->session_settings.connection.client_discovery.content.auto_trust_clients = auto_trust;
  }

  void add_client(const std::string& hostname, std::vector<IpAddress> addresses) {
    SESSION_MANAGER().write()->update_client_list(
        hostname, ClientListAction{ClientListAction::AddIfMissing{{true, std::move(addresses)}}});
  }

  void start() {
    auto [context, events] =
        ServerCoreContext::create(testing::engine_options(control_port_, discovery_port_));
    context_ = std::move(context);
    events_.emplace(std::move(events));
    context_->start_connection();
    frames_.emplace(*context_);
  }

  void stop() {
    frames_.reset();
    context_.reset();
  }

  SimulatorOptions simulator_options(IpAddress address, std::string name) const {
    SimulatorOptions options;
    options.listen = {address, control_port_};
    options.host_name = options.display_name = std::move(name);
    return options;
  }

  // The next event of the kind within `limit`, skipping others.
  template <class Kind>
  bool next(std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto event = events_->recv_timeout(50ms);
      if (event && is<Kind>(*event)) return true;
    }
    return false;
  }

  // "session.json" reads back as a session, is below 1 MB, and keeps no value from outside that
  // would not fit what reads it.
  void expect_sound_session_file() {
    ASSERT_TRUE(fs::exists(session_file_));
    EXPECT_LT(fs::file_size(session_file_), 1'000'000u);
    auto tree = orvo::json::parse(read_text(session_file_));
    ASSERT_TRUE(tree) << "session.json is no JSON";
    auto session = orvo::record::from_value<orvo_session::SessionConfig>(*tree);
    ASSERT_TRUE(session) << "session.json no longer reads as a session: " << session.error().text();
    for (const auto& [name, client] : session->client_connections)
      EXPECT_LE(client.display_name.size(), MAX_DISPLAY_NAME_BYTES) << name;
    const auto rate = session->openvr_config.refresh_rate;
    EXPECT_TRUE(rate >= 1 && rate <= 1000) << rate;
  }

  std::size_t untrusted_clients() {
    auto session = SESSION_MANAGER().read();
    std::size_t count = 0;
    for (const auto& [name, client] : session->client_list()) count += client.trusted ? 0 : 1;
    return count;
  }

  std::size_t trusted_clients() {
    auto session = SESSION_MANAGER().read();
    std::size_t count = 0;
    for (const auto& [name, client] : session->client_list()) count += client.trusted ? 1 : 0;
    return count;
  }

  // An announcement of `name` from `from`, as a headset there sends it.
  void announce(const IpAddress& from, const std::string& name) {
    auto socket = orvo_sockets::UdpSocket::bind({from, 0});
    ASSERT_TRUE(socket) << from.to_string();
    ASSERT_TRUE(socket->send_to(orvo_sockets::discovery_datagram(orvo::protocol_id_u64(), name),
                                {GOOD, discovery_port_}));
  }

  fs::path session_file_;
  std::uint16_t control_port_ = 0;
  std::uint16_t stream_port_ = 0;
  std::uint16_t discovery_port_ = 0;
  std::unique_ptr<ServerCoreContext> context_;
  std::optional<CoreEventReceiver> events_;
  std::optional<FrameSource> frames_;
};

// Values a headset offers in its handshake never make the session unreadable or too large to send:
// after each hostile headset, a good one streams, and so it does after a restart of the engine.
TEST_F(HostileHeadsets, ValuesOutOfRangeNeverReachTheSession) {
  struct Case {
    const char* name;
    std::function<void(SimulatorOptions&)> hostile;
  };
  const Case cases[] = {
      {"a display name of 16 MiB less 4 KiB",
       [](SimulatorOptions& o) { o.display_name = std::string((16u << 20) - 4096, 'n'); }},
      {"an encoding gamma of 1e300",
       [](SimulatorOptions& o) {
         o.capability_flags =
             R"({"encoder_av1":false,"encoder_10_bits":false,"preferred_encoding_gamma":1e300})";
       }},
      {"a refresh rate of 3e38", [](SimulatorOptions& o) { o.refresh_rates = {3e38f}; }},
      {"a refresh rate of 1e-38", [](SimulatorOptions& o) { o.refresh_rates = {1e-38f}; }},
  };
  add_client("hostile", {HOSTILE});
  add_client("good", {GOOD});
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto options = simulator_options(HOSTILE, "hostile");
      c.hostile(options);
      options.on_streaming = [](const std::string&) {};
      options.max_stream_time = 500ms;
      HeadsetSimulator hostile(options);
      ASSERT_TRUE(hostile.open());
      (void)hostile.run_connection(20s);  // refused, or streams for a moment
    }
    ASSERT_TRUE(eventually(
        [] {
          auto session = SESSION_MANAGER().read();
          return session->client_list().at("hostile").connection_state == ConnectionState::Disconnected;
        },
        15s));
    expect_sound_session_file();
    RunningSimulator good(simulator_options(GOOD, "good"));
    EXPECT_TRUE(good.receives_video()) << "the good headset gets no video";
  }

  // What a restart reads: the saved session, not a copy set aside as invalid.
  stop();
  const auto reloaded = orvo_server_io::load_session(session_file_, config_folder());
  EXPECT_TRUE(reloaded.session.client_connections.contains("good"));
  EXPECT_FALSE(fs::exists(config_folder() / "session_invalid.json"));
}

// Shards that each name the last index a packet may have claim no memory for data never sent; the
// headset that sends them, the engine's only one, still gets its video.
TEST_F(HostileHeadsets, ShardsNamingTheLastIndexClaimNoMemory) {
  add_client("hostile", {GOOD});
  start();
  const std::size_t before = resident_bytes();
  auto options = simulator_options(GOOD, "hostile");
  options.far_shards = 30;  // on each of the engine's three receiving streams
  RunningSimulator hostile(options);
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  // Tracking follows the shards on the same connection: once it arrives, they have been read.
  ASSERT_TRUE(next<ServerCoreEvent::Tracking>());
  EXPECT_TRUE(hostile.receives_video());
  const std::size_t after = resident_bytes();
  EXPECT_LT(after - std::min(after, before), 64u << 20) << "grew from " << before << " to " << after;
  RecordProperty("resident_growth_bytes", std::to_string(after - std::min(after, before)));
}

// A tracking packet that does not decode is skipped: the samples after it still reach the engine.
TEST_F(HostileHeadsets, TrackingGoesOnPastPacketsThatDoNotDecode) {
  add_client("hostile", {GOOD});
  start();
  auto options = simulator_options(GOOD, "hostile");
  options.undecodable_tracking = 3;
  RunningSimulator hostile(options);
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>());
  EXPECT_TRUE(next<ServerCoreEvent::Tracking>()) << "tracking ended at the packet that does not decode";
  EXPECT_TRUE(hostile.receives_video());
}

// A "client.wired" entry whose cable is not ready (no adb, no device) holds up no manual headset.
TEST_F(HostileHeadsets, AWiredEntryThatIsNotReadyHoldsUpNoOtherHeadset) {
  const fs::path adb = config_folder() / "adb";
  std::ofstream(adb) << "#!/bin/sh\necho 'List of devices attached'\n";
  fs::permissions(adb, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::optional<std::string> adb_path;
  };
  const Case cases[] = {{"no adb", std::nullopt}, {"no device on the cable", adb.string()}};
  add_client("client.wired", {});
  add_client("good", {GOOD});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.adb_path)
      ::setenv("KYV_ADB_PATH", c.adb_path->c_str(), 1);
    else
      ::unsetenv("KYV_ADB_PATH");
    start();
    RunningSimulator good(simulator_options(GOOD, "good"));
    EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the manual headset was never tried";
    EXPECT_TRUE(good.receives_video());
    good.stop();
    stop();
  }
  ::unsetenv("KYV_ADB_PATH");
}

// Announcements whose name is not UTF-8, five a second and more, hide no good headset announced
// beside them.
TEST_F(HostileHeadsets, AnnouncementsThatAreNotUtf8HideNoGoodHeadset) {
  discovery(true);
  start();
  std::atomic<bool> noisy = true;
  std::jthread noise([&] {
    auto socket = orvo_sockets::UdpSocket::bind({GOOD, 0});
    ASSERT_TRUE(socket);
    const auto bad = headset_simulator::hostile::announcement_not_utf8(orvo::protocol_id_u64());
    while (noisy) {
      (void)socket->send_to(bad, {GOOD, discovery_port_});
      kyv::test::pace(50ms);  // many announcements a second
    }
  });
  auto options = simulator_options(GOOD, "announced");
  options.announce_to = orvo_sockets::SocketAddress{GOOD, discovery_port_};
  options.announce_period = 200ms;
  RunningSimulator good(options);
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the announced headset was never found";
  EXPECT_TRUE(good.receives_video());
  noisy = false;
}

// A burst of announced names neither holds up a manual headset nor fills the session.
TEST_F(HostileHeadsets, ABurstOfAnnouncedNamesHoldsUpNoManualHeadsetAndStaysOutOfTheSession) {
  discovery(false);
  start();
  auto socket = orvo_sockets::UdpSocket::bind({GOOD, 0});
  ASSERT_TRUE(socket);
  const auto burst = headset_simulator::hostile::announcement_burst(orvo::protocol_id_u64(), "flood", 150);
  // Again until the handshake loop has taken it in: it may not listen yet.
  bool taken = false;
  for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
    for (const auto& datagram : burst) ASSERT_TRUE(socket->send_to(datagram, {GOOD, discovery_port_}));
    taken = eventually([&] { return untrusted_clients() > 0; }, 2s);
  }
  ASSERT_TRUE(taken);
  add_client("good", {GOOD});
  RunningSimulator good(simulator_options(GOOD, "good"));
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>(10s)) << "the manual headset waited behind the burst";
  EXPECT_TRUE(good.receives_video());
  EXPECT_LE(untrusted_clients(), 64u);
  expect_sound_session_file();
}

// Names announced in a burst, each from an address of its own, fill the client list: a headset that
// announces itself afterwards still gets in (a name of the burst that went quiet gives way to it)
// and streams. With every announced client trusted, the burst makes one trusted entry at most, and
// a restart keeps none: only the headset that streamed.
TEST_F(HostileHeadsets, ABurstOfAnnouncedNamesLeavesRoomForANewHeadsetAndIsNotTrusted) {
  discovery(true);
  start();
  // Again until the handshake loop has taken it in: it may not listen yet.
  bool taken = false;
  for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
    for (std::uint8_t i = 1; i <= 70; ++i) announce(IpAddress::v4(127, 0, 3, i), "flood" + std::to_string(i));
    taken = eventually([&] { return SESSION_MANAGER().read()->client_list().size() >= 64; }, 2s);
  }
  ASSERT_TRUE(taken);
  EXPECT_LE(trusted_clients(), 1u) << "the burst was trusted";

  auto options = simulator_options(NEWCOMER, "newcomer");
  options.announce_to = orvo_sockets::SocketAddress{GOOD, discovery_port_};
  RunningSimulator newcomer(options);
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>(30s)) << "the new headset was never listed or connected";
  EXPECT_TRUE(newcomer.receives_video());
  EXPECT_LE(SESSION_MANAGER().read()->client_list().size(), 64u);
  EXPECT_LE(trusted_clients(), 2u);
  newcomer.stop();

  stop();
  start();  // what the next start keeps of the burst
  EXPECT_EQ(SESSION_MANAGER().read()->client_hostnames(), std::vector<std::string>{"newcomer"});
  expect_sound_session_file();
}

// Trusted clients announced from addresses that never answer delay no other announced headset: the
// good one is connected before any attempt on them has run out.
TEST_F(HostileHeadsets, AnnouncedAddressesThatNeverAnswerDelayNoOtherHeadset) {
  orvo::testing::LogCapture::get().take();
  const IpAddress ghosts[] = {IpAddress::v4(127, 0, 0, 4), IpAddress::v4(127, 0, 0, 5)};
  const IpAddress good_address = IpAddress::v4(127, 0, 0, 9);  // tried after them
  // A listener whose queue is full drops every further connection request unanswered.
  std::vector<orvo_sockets::TcpListener> silent;
  std::vector<orvo_sockets::TcpStream> queued;
  for (const IpAddress& ghost : ghosts) {
    auto listener = orvo_sockets::TcpListener::bind({ghost, control_port_});
    ASSERT_TRUE(listener);
    ASSERT_EQ(::listen(listener->fd(), 0), 0);
    auto filler = orvo_sockets::backend::tcp::connect_to_client(1s, std::vector{ghost}, control_port_,
                                                                std::nullopt, std::nullopt);
    ASSERT_TRUE(filler);
    queued.push_back(std::move(filler->first));
    silent.push_back(std::move(*listener));
  }
  add_client("ghost1", {});
  add_client("ghost2", {});
  add_client("announced", {});
  discovery(false);
  start();
  RunningSimulator good(simulator_options(good_address, "announced"));
  std::atomic<bool> announcing = true;
  std::jthread announcements([&] {
    while (announcing) {
      // One burst, the silent ones first: each pass hears all three.
      announce(ghosts[0], "ghost1");
      announce(ghosts[1], "ghost2");
      announce(good_address, "announced");
      kyv::test::pace(200ms);  // a headset's announcement period
    }
  });
  EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the announced headset was never connected";
  for (const auto& message : orvo::testing::LogCapture::get().take_messages())
    EXPECT_FALSE(message.starts_with("Could not initiate connection for ghost"))
        << "the good headset waited behind: " << message;
  EXPECT_TRUE(good.receives_video());
  announcing = false;
}

// A headset a person listed at its address written in IPv4-mapped IPv6 form, announcing itself
// under a name of its own from the IPv4 form of that address, with names trusted automatically, is
// one headset: its name gets no second entry, and it streams on the one connection made through
// the address as the person wrote it.
TEST_F(HostileHeadsets, AHeadsetListedAtItsIPv4MappedAddressStreamsOnOneConnection) {
  orvo::testing::LogCapture::get().take();
  const IpAddress address = IpAddress::v4(127, 0, 0, 15);
  add_client("headset", {*IpAddress::parse("::ffff:127.0.0.15")});
  discovery(true);
  start();
  std::jthread announcing([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      announce(address, "quest-1234");
      kyv::test::pace(200ms);  // a headset's announcement period
    }
  });
  // Heard before the headset answers at its listed address: only that address names it.
  const auto announcement_left_out = [] {
    for (const auto& message : orvo::testing::LogCapture::get().take_messages())
      if (message.find("announced clients were not added") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(eventually(announcement_left_out, 10s)) << "no pass left the announced name out";
  EXPECT_FALSE(SESSION_MANAGER().read()->client_list().contains("quest-1234"));

  RunningSimulator headset(simulator_options(address, "headset"));
  ASSERT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the listed headset was never connected";
  EXPECT_TRUE(headset.receives_video());
  EXPECT_FALSE(SESSION_MANAGER().read()->client_list().contains("quest-1234"));
  EXPECT_EQ(headset.control_connections_accepted(), 1u);
}

// Peers that answer the engine but never stream (one in standby, one that accepts the connection
// and closes it) are connected again every pass; each holds up no announced headset in that pass or
// the next: a trusted one streams within a few passes, and a name announced meanwhile is listed.
class PeersThatNeverStream : public HostileHeadsets {
 protected:
  // `name` announced from `from` five times a second, as a headset does, until the test ends.
  void keep_announcing(IpAddress from, std::string name) {
    announcers_.emplace_back([this, from, name](std::stop_token stop) {
      while (!stop.stop_requested()) {
        announce(from, name);
        kyv::test::pace(200ms);  // a headset's announcement period
      }
    });
  }

  // The trusted headset "announced", announcing itself from its own address, streams; meanwhile a
  // new name announced from a third address is listed.
  void expect_announced_headsets_get_in() {
    auto options = simulator_options(NEWCOMER, "announced");
    options.announce_to = orvo_sockets::SocketAddress{GOOD, discovery_port_};
    options.announce_period = 200ms;
    RunningSimulator announced(options);
    keep_announcing(IpAddress::v4(127, 0, 0, 7), "newcomer");
    EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>(10s)) << "the announced headset was never connected";
    EXPECT_TRUE(announced.receives_video());
    EXPECT_TRUE(eventually([] { return SESSION_MANAGER().read()->client_list().contains("newcomer"); }, 10s))
        << "the name announced meanwhile was never listed";
  }

  void TearDown() override {
    announcers_.clear();
    HostileHeadsets::TearDown();
  }

  std::vector<std::jthread> announcers_;
};

TEST_F(PeersThatNeverStream, AManualHeadsetInStandbyHoldsUpNoAnnouncedHeadset) {
  add_client("standby", {HOSTILE});
  add_client("announced", {});
  discovery(false);
  start();
  auto options = simulator_options(HOSTILE, "standby");
  options.standby = true;
  HeadsetSimulator standby(options);
  ASSERT_TRUE(standby.open());
  std::atomic<int> standbys = 0;
  std::jthread standing_by([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto figures = standby.run_connection(500ms);
      if (figures && figures->end_reason == "answered standby") ++standbys;
    }
  });
  ASSERT_TRUE(eventually([&] { return standbys > 0; }, 10s))
      << "the engine never reached the standby headset";

  expect_announced_headsets_get_in();
  const int before = standbys;
  EXPECT_TRUE(eventually([&] { return standbys > before; }, 10s)) << "the standby headset was left alone";
}

// A listed headset that is switched off: nothing answers at its manual address, every pass. The
// announced headset beside it still gets in.
TEST_F(PeersThatNeverStream, ASilentManualAddressHoldsUpNoAnnouncedHeadset) {
  add_client("switched-off", {HOSTILE});  // nothing listens there
  add_client("announced", {});
  discovery(false);
  start();
  expect_announced_headsets_get_in();
}

TEST_F(PeersThatNeverStream, AnAnnouncedPeerThatAcceptsAndClosesAtALowerAddressHoldsUpNoOther) {
  add_client("closer", {});
  add_client("announced", {});
  discovery(false);
  auto listener = orvo_sockets::TcpListener::bind({GOOD, control_port_});
  ASSERT_TRUE(listener);
  std::atomic<int> closed = 0;
  std::jthread closing([&](std::stop_token stop) {
    while (!stop.stop_requested())
      if (listener->accept(100ms)) ++closed;  // and closed at once
  });
  start();
  keep_announcing(GOOD, "closer");  // tried first: GOOD is below the announced headset's address
  ASSERT_TRUE(eventually([&] { return closed > 0; }, 10s)) << "the engine never reached the closing peer";

  expect_announced_headsets_get_in();
  const int before = closed;
  EXPECT_TRUE(eventually([&] { return closed > before; }, 10s)) << "the closing peer was left alone";
}

// An adb that hangs (until its own time limit) holds up no manual headset: the headset streams while
// the adb call still hangs.
TEST_F(HostileHeadsets, AHangingAdbHoldsUpNoManualHeadset) {
  const fs::path adb = config_folder() / "hanging-adb";
  const fs::path started = config_folder() / "adb-started";
  const fs::path release = config_folder() / "adb-release";
  std::ofstream(adb) << "#!/bin/sh\necho $$ >> '" << started.string() << "'\nwhile [ ! -e '"
                     << release.string() << "' ]; do sleep 0.05; done\necho 'List of devices attached'\n";
  fs::permissions(adb, fs::perms::owner_all);
  ::setenv("KYV_ADB_PATH", adb.c_str(), 1);
  add_client("client.wired", {});
  add_client("good", {GOOD});
  start();
  ASSERT_TRUE(eventually([&] { return fs::exists(started) && !read_text(started).empty(); }, 15s));
  const std::string adb_process = "/proc/" + read_text(started).substr(0, read_text(started).find('\n'));
  {
    RunningSimulator good(simulator_options(GOOD, "good"));
    EXPECT_TRUE(next<ServerCoreEvent::ClientConnected>()) << "the manual headset was never tried";
    EXPECT_TRUE(fs::exists(adb_process)) << "the manual headset was tried only once adb had been given up";
    EXPECT_TRUE(good.receives_video());
    std::ofstream{release};  // adb answers now
  }
  stop();
  ::unsetenv("KYV_ADB_PATH");
}

// ---- the client list as a person, announcements and connections edit it ---------------------------

// What a person does on the client list through the local web API, beside what announcements and
// connections make of it, and what a restart keeps of it all. Announcements are recorded pass by
// pass as the handshake loop records them, on the test's clock; the person's requests go through
// the web API's dashboard request; the engine records a connection as its connection thread does.
// Every case is about the entry "headset".
class ClientList : public ::testing::Test {
 protected:
  using Clock = AnnouncedClients::Clock;
  using Heard = std::map<std::string, IpAddress>;

  void SetUp() override { session_file_ = config_folder() / "session.json"; }

  // A list as no earlier case left it.
  void reset(bool auto_trust) {
    SESSION_MANAGER().write()->session_mut()->client_connections.clear();
    context_ = std::make_shared<ConnectionContext>(orvo::channel<ServerCoreEvent>().first, 16);
    announced_.emplace();
    auto_trust_ = auto_trust;
  }

  // One pass of the handshake loop that hears `heard` at `at` seconds.
  void pass(const Heard& heard, double at) {
    const auto now = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    auto session = SESSION_MANAGER().write();
    session->update_client_list(announced_->record(heard, *session, auto_trust_, now).edits);
  }

  // The person's request on "headset": its answer's status.
  unsigned request(const std::string& action) {
    const auto answer = carry_out_dashboard_request(
        context_, R"({"UpdateClientList":{"hostname":"headset","action":)" + action + "}}");
    return std::get<orvo_web_server::Reply>(answer).status;
  }

  void engine_sets(ConnectionState state) {
    SESSION_MANAGER().write()->update_client_list(
        "headset", ClientListAction{ClientListAction::SetConnectionState{state}});
  }

  // The names a restart keeps: a new engine loads "session.json", and its context cleans the list.
  std::vector<std::string> kept_by_a_restart() const {
    const kyv::test::TempFolder restart("client-list-restart");
    fs::copy_file(session_file_, restart / "session.json");
    orvo_server_io::ServerSessionManager restarted(restart / "session.json");
    restarted.clean_client_list();
    return restarted.client_hostnames();
  }

  fs::path session_file_;
  std::shared_ptr<ConnectionContext> context_;
  std::optional<AnnouncedClients> announced_;
  bool auto_trust_ = false;
  const Clock::time_point start_ = Clock::now();
};

TEST_F(ClientList, WhatAPersonDoesIsKeptAndAnnouncementsGiveWay) {
  using Step = std::function<void()>;
  const IpAddress own = IpAddress::v4(192, 0, 2, 1);  // the headset's address
  const IpAddress elsewhere = IpAddress::v4(203, 0, 113, 1);
  const auto ghost = [](int i) { return IpAddress::v4(198, 51, 100, static_cast<std::uint8_t>(1 + i)); };
  const auto heard = [&](Heard names, double at) -> Step { return [=, this] { pass(names, at); }; };
  // `count` names heard in one pass, each from an address of its own: with "headset", a full list.
  const auto ghosts = [&](int count, double at) -> Step {
    return [=, this] {
      Heard names;
      for (int i = 0; i < count; ++i) names["ghost" + std::to_string(i)] = ghost(i);
      pass(names, at);
    };
  };
  // A new name every `every` seconds, each from an address of its own, `count` passes.
  const auto slow_flood = [&](int count, double every) -> Step {
    return [=, this] {
      for (int i = 0; i < count; ++i) pass({{"ghost" + std::to_string(i), ghost(i)}}, i * every);
    };
  };
  const auto asks = [this](std::string action, unsigned status) -> Step {
    return [=, this] { EXPECT_EQ(request(action), status) << action; };
  };
  const Step streams = [this] {
    for (auto state :
         {ConnectionState::Connecting, ConnectionState::Streaming, ConnectionState::Disconnected})
      engine_sets(state);
  };
  const Step starts_streaming = [this] {
    engine_sets(ConnectionState::Connecting);
    engine_sets(ConnectionState::Streaming);
  };
  // The engine connects the headset at its own address, and it streams.
  const Step streams_from_its_address = [this, own] {
    engine_sets(ConnectionState::Connecting);
    SESSION_MANAGER().write()->update_client_list("headset",
                                                  ClientListAction{ClientListAction::UpdateCurrentIp{own}});
    engine_sets(ConnectionState::Streaming);
  };
  // The headset's address as a person may also write it: the same host in IPv4-mapped IPv6 form.
  const IpAddress own_mapped = *IpAddress::parse("::ffff:192.0.2.1");
  // The engine connects the headset at its own address; it streams, and leaves.
  const Step streamed_from_its_address_and_left = [=, this] {
    streams_from_its_address();
    engine_sets(ConnectionState::Disconnected);
  };
  const Step newcomer = heard({{"newcomer", elsewhere}}, 30);  // once every other name went quiet
  const std::string add_untrusted = R"({"AddIfMissing":{"trusted":false,"manual_ips":["192.0.2.11"]}})";
  const std::string add_trusted = R"({"AddIfMissing":{"trusted":true,"manual_ips":["192.0.2.12"]}})";

  struct Listed {
    bool trusted;
    std::vector<IpAddress> manual_ips;
  };
  struct Case {
    const char* name;
    bool auto_trust;
    std::vector<Step> steps;
    std::optional<Listed> headset;          // none: not listed
    std::vector<std::string> kept;          // by a restart
    std::vector<std::string> absent = {};   // other names that must not be listed
    std::vector<std::string> present = {};  // other names that must be listed
  };
  const std::vector<Case> cases = {
      {"removed while streaming, then added back: the entry takes the addition's values",
       false,
       {asks(add_untrusted, 200), starts_streaming, asks(R"("RemoveEntry")", 200), asks(add_trusted, 200)},
       Listed{true, {IpAddress::v4(192, 0, 2, 12)}},
       {"headset"}},
      {"removed while streaming: an edit other than adding it back is refused",
       false,
       {asks(add_untrusted, 200), starts_streaming, asks(R"("RemoveEntry")", 200), asks(R"("Trust")", 409),
        asks(R"({"SetManualIps":[]})", 409), asks(R"("RemoveEntry")", 200)},
       Listed{false, {IpAddress::v4(192, 0, 2, 11)}},
       {}},
      {"never listed: every edit is refused",
       false,
       {asks(R"("Trust")", 404), asks(R"({"SetDisplayName":"Living room"})", 404),
        asks(R"("RemoveEntry")", 404)},
       std::nullopt,
       {}},
      {"announced, quiet, gave way in a full list: the person's Trust is refused",
       false,
       {heard({{"headset", own}}, 0), ghosts(63, 1), newcomer, asks(R"("Trust")", 404)},
       std::nullopt,
       {}},
      {"named by the person: never gives way",
       false,
       {heard({{"headset", own}}, 0), asks(R"({"SetDisplayName":"Living room"})", 200), ghosts(63, 1),
        newcomer},
       Listed{false, {}},
       {}},
      {"given an address by the person: never gives way",
       false,
       {heard({{"headset", own}}, 0), asks(R"({"SetManualIps":["192.0.2.9"]})", 200), ghosts(63, 1),
        newcomer},
       Listed{false, {IpAddress::v4(192, 0, 2, 9)}},
       {}},
      {"trusted by the person: never gives way, and is kept",
       false,
       {heard({{"headset", own}}, 0), asks(R"("Trust")", 200), ghosts(63, 1), newcomer},
       Listed{true, {}},
       {"headset"}},
      {"quiet, another name from its address: the headset stays",
       false,
       {heard({{"headset", own}}, 0), heard({{"forged", own}}, 6), heard({{"forged", own}}, 7),
        heard({{"forged", own}}, 8), heard({{"forged", own}, {"headset", own}}, 9)},
       Listed{false, {}},
       {}},
      {"trusted by discovery, never streamed: gives way in a full list",
       true,
       {heard({{"headset", own}}, 0), ghosts(63, 1), newcomer},
       std::nullopt,
       {}},
      {"trusted by discovery, never streamed: not kept",
       true,
       {heard({{"headset", own}}, 0)},
       Listed{true, {}},
       {}},
      {"trusted by discovery, then by the person: kept",
       true,
       {heard({{"headset", own}}, 0), asks(R"("Trust")", 200)},
       Listed{true, {}},
       {"headset"}},
      {"trusted by discovery and streamed: never gives way, nor to a name from its address, and is kept",
       true,
       {heard({{"headset", own}}, 0), streams, ghosts(63, 1), heard({{"forged", own}}, 20), newcomer},
       Listed{true, {}},
       {"headset"}},
      {"listed by the person at its address, announced under a name of its own: no second entry",
       true,
       {asks(R"({"AddIfMissing":{"trusted":true,"manual_ips":["192.0.2.1"]}})", 200),
        heard({{"quest-1234", own}}, 0), heard({{"quest-1234", own}}, 6), heard({{"quest-1234", own}}, 12)},
       Listed{true, {own}},
       {"headset"},
       {"quest-1234"}},
      {"streaming from its address, announced under another name: no second entry",
       true,
       {heard({{"headset", own}}, 0), streams_from_its_address, heard({{"other-name", own}}, 6),
        heard({{"other-name", own}}, 12)},
       Listed{true, {}},
       {"headset"},
       {"other-name"}},
      {"listed by the person at its address in IPv4-mapped form, announced from it: no second entry",
       true,
       {asks(R"({"AddIfMissing":{"trusted":true,"manual_ips":["::ffff:192.0.2.1"]}})", 200),
        heard({{"quest-1234", own}}, 0), heard({{"quest-1234", own}}, 6), heard({{"quest-1234", own}}, 12)},
       Listed{true, {own_mapped}},  // as the person wrote it
       {"headset"},
       {"quest-1234"}},
      {"listed by the person at its address, announced from it in IPv4-mapped form: no second entry",
       true,
       {asks(R"({"AddIfMissing":{"trusted":true,"manual_ips":["192.0.2.1"]}})", 200),
        heard({{"quest-1234", own_mapped}}, 0), heard({{"quest-1234", own_mapped}}, 6)},
       Listed{true, {own}},
       {"headset"},
       {"quest-1234"}},
      {"streaming from its address, announced under another name in IPv4-mapped form: no second entry",
       true,
       {heard({{"headset", own}}, 0), streams_from_its_address, heard({{"other-name", own_mapped}}, 6),
        heard({{"other-name", own_mapped}}, 12)},
       Listed{true, {}},
       {"headset"},
       {"other-name"}},
      {"streamed from its address and left, a new name announced from that address: listed",
       true,
       {heard({{"headset", own}}, 0), streamed_from_its_address_and_left, heard({{"next-owner", own}}, 6)},
       Listed{true, {}},
       {"headset"},
       {},
       {"next-owner"}},
      {"a slow flood, one name trusted every 10 s for 11 minutes: room for the headset, nothing kept",
       true,
       {slow_flood(71, AUTO_TRUST_INTERVAL.count()), heard({{"headset", own}}, 705)},
       Listed{false, {}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(c.auto_trust);
    for (const Step& step : c.steps) step();
    const auto clients = SESSION_MANAGER().read()->client_list();
    EXPECT_LE(clients.size(), MAX_CLIENT_LIST_ENTRIES);
    const auto headset = clients.find("headset");
    EXPECT_EQ(headset != clients.end(), c.headset.has_value()) << "listed";
    if (c.headset && headset != clients.end()) {
      EXPECT_EQ(headset->second.trusted, c.headset->trusted);
      const auto& addresses = headset->second.manual_ips;
      EXPECT_EQ(std::vector<IpAddress>(addresses.begin(), addresses.end()), c.headset->manual_ips);
    }
    EXPECT_EQ(kept_by_a_restart(), c.kept);
    for (const auto& name : c.absent) EXPECT_FALSE(clients.contains(name)) << name << " is listed";
    for (const auto& name : c.present) EXPECT_TRUE(clients.contains(name)) << name << " is not listed";
  }
}

}  // namespace
}  // namespace orvo_server_core
