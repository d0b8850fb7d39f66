/*
 * Tests of the server core context: its lifecycle from creation through start to destruction, the
 * bounded shutdown wait, restart, decoder config storage, which clients survive creation, and that
 * session changes are published as events. Tests share the process-wide session manager through
 * small helpers that add clients and change their connection state. Shutdown is exercised through
 * destroy_within, which runs the destructor on another thread so that a hang fails the test
 * instead of blocking it. Each test injects its own handshake loop through the options, so it can
 * see when the handshake thread starts and when it is joined.
 */
#include "orvo/server_core/server_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "orvo/common/inputs.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {
namespace {

using namespace std::chrono_literals;
using orvo::ConnectionState;
using orvo::LifecycleState;
using Action = orvo_web_requests::ClientListAction;

// A client in the session (kept in memory: this program sets no engine folders).
void add_client(const std::string& name, bool trusted, ConnectionState state) {
  // One write handle is held for all three updates here, while set_state takes a fresh one for
  // each change.
  auto manager = SESSION_MANAGER().write();
  manager->update_client_list(name, Action{Action::AddIfMissing{{.trusted = trusted}}});
  manager->update_client_list(name,
                              Action{Action::UpdateCurrentIp{orvo_net::IpAddress::v4(192, 168, 1, 20)}});
  manager->update_client_list(name, Action{Action::SetConnectionState{state}});
}
void set_state(const std::string& name, ConnectionState state) {
  SESSION_MANAGER().write()->update_client_list(name, Action{Action::SetConnectionState{state}});
}
ConnectionState state_of(const std::string& name) {
  return SESSION_MANAGER().read()->client_list().at(name).connection_state;
}

// Destroys the context on another thread; the test fails instead of hanging if that never returns.
void destroy_within(std::unique_ptr<ServerCoreContext> context, std::chrono::seconds limit) {
  // The lambda owns the context, so the destructor, and with it the whole shutdown, runs on the
  // async thread.
  auto destroyed = std::async(std::launch::async, [c = std::move(context)]() mutable { c.reset(); });
  ASSERT_EQ(destroyed.wait_for(limit), std::future_status::ready) << "the shutdown did not return";
}

TEST(ServerCoreContext, LifecycleFromCreationToShutdown) {
  // Atomic because the handshake loop runs on the core's own thread while the test reads these
  // counters.
  std::atomic<int> loops_begun = 0, loops_ended = 0;
  std::shared_ptr<const Lifecycle> seen;
  ContextOptions options{
      .handshake_loop = [&](std::shared_ptr<ConnectionContext>, std::shared_ptr<const Lifecycle> lifecycle) {
        seen = lifecycle;
        ++loops_begun;
        // Each one-hour timeout just loops again, so only the lifecycle reaching Stopping ends the
        // loop.
        while (!lifecycle->wait_for_stopping(1h)) {
        }
        ++loops_ended;
      }};
  auto [context, events] = ServerCoreContext::create(options);
  // Creation alone does not start the handshake thread, so the counter is still zero.
  EXPECT_EQ(context->lifecycle(), LifecycleState::Created);
  EXPECT_EQ(loops_begun, 0);

  context->start_connection();
  EXPECT_EQ(context->lifecycle(), LifecycleState::Running);

  // Events sent by the server core's threads reach the receiver in order.
  const auto& sender = context->connection_context()->core_event_sender;
  EXPECT_TRUE(sender.send({ServerCoreEvent::ClientConnected{}}));
  EXPECT_TRUE(sender.send({ServerCoreEvent::Tracking{42ns}}));
  auto first = events.recv_timeout(1s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<ServerCoreEvent::ClientConnected>(first->value));
  auto second = events.recv_timeout(1s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<ServerCoreEvent::Tracking>(second->value).sample_timestamp, 42ns);
  // The queue is empty but the context still holds its sender, so the wait times out instead of
  // reporting Disconnected.
  EXPECT_EQ(events.recv_timeout(1ms).error(), orvo::RecvTimeoutError::Timeout);

  destroy_within(std::move(context), 30s);
  // Seeing one ended loop right after destruction shows the destructor set Stopping and joined the
  // thread before returning.
  EXPECT_EQ(loops_ended, 1) << "the handshake thread was joined";
  // The loop kept its own shared_ptr to the lifecycle, so it can still be read after the context
  // is gone.
  EXPECT_EQ(seen->get(), LifecycleState::Stopping);
  EXPECT_EQ(events.recv_timeout(1ms).error(), orvo::RecvTimeoutError::Disconnected)
      << "every sender is gone with the context";
}

TEST(ServerCoreContext, AContextNeverStartedShutsDownAtOnce) {
  int loops = 0;
  // The loop would count itself if it ever ran; without start_connection it stays at zero.
  auto [context, events] = ServerCoreContext::create({.handshake_loop = [&](auto, auto) { ++loops; }});
  destroy_within(std::move(context), 30s);
  EXPECT_EQ(loops, 0);
}

// The shutdown runs inside kyv_orvo_stop with the engine lock held: a handshake thread that does
// not end must not keep it from returning.
TEST(ServerCoreContext, TheShutdownWaitIsBounded) {
  auto release = std::make_shared<std::promise<void>>();
  auto stuck = release->get_future().share();
  auto [context, events] = ServerCoreContext::create(
      {.handshake_loop = [stuck](auto, auto) { stuck.wait(); }, .shutdown_limit = 200ms});
  context->start_connection();
  destroy_within(std::move(context), 10s);
  release->set_value();  // the thread, left to itself, ends now
}

TEST(ServerCoreContext, RestartShutsTheContextDown) {
  std::atomic<bool> ended = false;
  auto [context, events] = ServerCoreContext::create({.handshake_loop = [&](auto, auto lifecycle) {
    while (!lifecycle->wait_for_stopping(1h)) {
    }
    ended = true;
  }});
  context->start_connection();
  // Restart consumes the context; ended is already true when it returns, so the shutdown and join
  // happen synchronously inside it.
  ServerCoreContext::restart(std::move(context));
  EXPECT_TRUE(ended);
}

TEST(ServerCoreContext, ParameterSetsAreKeptWithTheirCodec) {
  auto [context, events] = ServerCoreContext::create({.handshake_loop = [](auto, auto) {}});
  context->set_video_config_nals({0, 0, 0, 1, 0x67}, orvo_protocol_values::CodecType::H264);
  // The second call replaces the first: only the last buffer and its codec are kept.
  context->set_video_config_nals({0, 0, 0, 1, 0x68}, orvo_protocol_values::CodecType::Hevc);
  const auto stored = *context->connection_context()->decoder_config.lock();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->codec, orvo_protocol_values::CodecType::Hevc);
  EXPECT_EQ(stored->config_buffer, (orvo_packets::Bytes{0, 0, 0, 1, 0x68}));
  // No headset streams: nothing to send to.
  EXPECT_FALSE(context->send_native_audio(std::vector<std::uint8_t>(4)));
  // No tracking has arrived, so there is no head motion to report.
  EXPECT_FALSE(context->get_device_motion(orvo::HEAD_ID, 1ns).has_value());
}

TEST(ServerCoreContext, CreationKeepsOnlyTrustedClientsDisconnectedWithoutAddress) {
  // Both clients are streaming before creation; afterwards the untrusted one is gone and the
  // trusted one is Disconnected with no address.
  add_client("untrusted", false, ConnectionState::Streaming);
  add_client("trusted", true, ConnectionState::Streaming);
  auto [context, events] = ServerCoreContext::create({.handshake_loop = [](auto, auto) {}});
  const auto clients = SESSION_MANAGER().read()->client_list();
  ASSERT_EQ(clients.size(), 1u);
  const auto& trusted = clients.at("trusted");
  EXPECT_EQ(trusted.connection_state, ConnectionState::Disconnected);
  EXPECT_EQ(trusted.current_ip, std::nullopt);
}

// A streaming client is told to disconnect first; the shutdown returns once its connection thread
// has set it Disconnected, or at the limit when that never happens. The shutdown's clock is the
// test's: the connection winds down while the shutdown waits (its first pause), and the limit
// passes when the test says.
TEST(ServerCoreContext, TheShutdownWaitsForStreamingClientsWithinItsLimit) {
  // A fake clock that only moves forward when the shutdown pauses.
  auto now = std::chrono::steady_clock::now();
  int pauses = 0;
  ContextOptions options{.handshake_loop = [](auto, auto) {}, .shutdown_limit = 2s};
  options.now = [&] { return now; };
  options.pause = [&](std::chrono::milliseconds d) {
    // The first pause is the shutdown's first wait; the client must already be told to disconnect,
    // and setting it Disconnected stands in for its connection thread finishing.
    if (++pauses == 1) {
      EXPECT_EQ(state_of("leaving"), ConnectionState::Disconnecting) << "told before the wait";
      set_state("leaving", ConnectionState::Disconnected);
    }
    // Each pause advances the clock by its own length, so the 2s limit passes once the pauses add
    // up to 2s.
    now += d;
  };
  auto [context, events] = ServerCoreContext::create(std::move(options));
  // Clients are added after creation because creation resets trusted clients to Disconnected, as
  // the previous test shows.
  add_client("leaving", true, ConnectionState::Disconnected);
  add_client("stuck", true, ConnectionState::Disconnected);
  add_client("idle", true, ConnectionState::Disconnected);
  set_state("leaving", ConnectionState::Streaming);
  set_state("stuck", ConnectionState::Streaming);

  destroy_within(std::move(context), 30s);
  EXPECT_EQ(state_of("leaving"), ConnectionState::Disconnected);
  // Nothing ever sets this client Disconnected, so the shutdown returned only because the limit
  // passed.
  EXPECT_EQ(state_of("stuck"), ConnectionState::Disconnecting) << "left at the limit";
  // A client that was never streaming is not told to disconnect and keeps its state.
  EXPECT_EQ(state_of("idle"), ConnectionState::Disconnected);
}

TEST(SessionManager, EveryChangeOfTheSessionIsPublished) {
  ASSERT_TRUE(init_logging(std::nullopt, std::nullopt, {}).has_value());
  // Subscribed before add_client so the session event it triggers cannot be missed.
  auto events = LOGGING_EVENTS_SENDER().subscribe();
  add_client("quest", true, ConnectionState::Streaming);
  bool seen = false;
  // Ends at the first second without any event or once the client is seen; events of other types
  // are skipped.
  for (auto event = events.recv_timeout(1s); event && !seen; event = events.recv_timeout(1s)) {
    if (const auto* session = std::get_if<orvo_events::EventType::Session>(&event->event_type.value)) {
      seen = session->value->client_connections.contains("quest");
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace orvo_server_core
