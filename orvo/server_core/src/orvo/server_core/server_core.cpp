/*
 * Runs the server core context that the engine interface drives. create cleans the client list,
 * opens the event channel and builds the shared ConnectionContext around its sender, then
 * optionally starts the web API. start_connection marks the lifecycle Running and starts the
 * handshake loop on a thread kept behind a lock. Destruction stops the web server, then runs
 * shut_down, and both steps are bounded by one deadline. The frame and device methods forward to
 * free functions on the shared connection context, and the tracking queries read a copy of the
 * published tracking pointer.
 */
#include "orvo/server_core/server_core.hpp"

#include "orvo/tracking/tracking_manager.hpp"

#include "orvo/common/logging.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/session_steps.hpp"
#include "orvo/server_core/web_api.hpp"

namespace orvo_server_core {

using namespace std::chrono_literals;
using orvo::LifecycleState;

namespace {

// The tracking of the headset that has the stream (none while none streams), taken out so that a
// look-up never holds up a hand-over.
std::shared_ptr<ConnectionTracking> published_tracking(ConnectionContext& context) {
  // lock() guards the pointer only until the end of this statement. The returned copy of the
  // shared_ptr keeps the tracking alive even if another connection replaces it during the read.
  return *context.tracking.lock();
}

}  // namespace

ContextOptions default_context_options() {
  return {.handshake_loop =
              [](std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle) {
                handshake_loop(std::move(context), std::move(lifecycle));
              },
          .web_api = true};
}

std::pair<std::unique_ptr<ServerCoreContext>, CoreEventReceiver> ServerCoreContext::create(
    ContextOptions options) {
  orvo::dbg_server_core("Creating");
  // The client list is cleaned before the channel and connection context exist, so nothing built
  // here sees the entries it removes.
  clean_client_list();
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  // The statistics history size is read once from the settings snapshot, when the context is
  // created.
  auto connection_context = std::make_shared<ConnectionContext>(
      std::move(sender), settings_snapshot()->connection.statistics_history_size);
  // new is used because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<ServerCoreContext> context(
      new ServerCoreContext(std::move(options), std::move(connection_context)));
  if (context->options_.web_api) {
    // The web server is kept only when starting it succeeded.
    if (auto server = orvo::show_err(start_web_api(context->connection_context_))) {
      context->web_server_ = std::move(*server);
    }
  }
  return {std::move(context), std::move(receiver)};
}

ServerCoreContext::ServerCoreContext(ContextOptions options,
                                     std::shared_ptr<ConnectionContext> connection_context)
    : options_(std::move(options)),
      lifecycle_(std::make_shared<Lifecycle>()),
      connection_context_(std::move(connection_context)),
      handshake_thread_(std::make_shared<RwLock<std::optional<JoinableThread>>>(LockRank::HandshakeThread)) {}

ServerCoreContext::~ServerCoreContext() {
  // The deadline is fixed once, so the web server's stop and shut_down share the same
  // shutdown_limit.
  const auto deadline = options_.now() + options_.shutdown_limit;
  // No request reaches the context while it shuts down. Requests waiting at a prompt are
  // cancelled, and the answers in progress get what is left of the one limit.
  if (web_server_) {
    // The remaining time is rounded up to whole milliseconds and clamped at zero: 4.2 ms left
    // gives 5 ms, and an overrun gives 0 ms.
    web_server_->stop(std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - options_.now()), 0ms));
    web_server_.reset();
  }
  shut_down(deadline);
}

void ServerCoreContext::start_connection() {
  orvo::dbg_server_core("start_connection");
  // Running is set before the thread starts, so the loop's first look at the lifecycle already
  // finds it running.
  lifecycle_->set(LifecycleState::Running);
  JoinableThread thread(
      [loop = options_.handshake_loop, context = connection_context_,
       lifecycle = std::shared_ptr<const Lifecycle>(lifecycle_)] { loop(context, lifecycle); });
  // A thread started before is left to run on its own.
  std::optional<JoinableThread> before;
  {
    auto slot = handshake_thread_->write();
    // The previous thread is moved into before, which is destroyed only when the function returns,
    // after the write guard has already been released.
    before = std::exchange(*slot, std::move(thread));
  }
}

void ServerCoreContext::restart(std::unique_ptr<ServerCoreContext> context) {
  orvo::dbg_server_core("restart");
  // Resetting runs the destructor, and with it the whole bounded shutdown.
  context.reset();
}

// Every wait is bounded by one deadline, so that the caller (the engine interface, holding its
// lock) always goes on: a thread or client that has not ended by then is left to end on its own.
void ServerCoreContext::shut_down(std::chrono::steady_clock::time_point deadline) noexcept {
  // catch_errors turns any failure into the outcome checked below, so that nothing escapes this
  // noexcept function.
  const auto outcome = orvo::catch_errors([&] {
    orvo::dbg_server_core("Drop");
    // Stopping is set first on the Lifecycle that the handshake loop shares, before the loop's
    // thread is joined.
    lifecycle_->set(LifecycleState::Stopping);

    orvo::dbg_server_core("Setting clients as Disconnecting");
    set_connected_clients_disconnecting();

    orvo::dbg_server_core("Joining connection thread");
    // The guard from write() ends with this statement, so the join below runs without holding the
    // slot's lock.
    std::optional<JoinableThread> handshake = std::exchange(*handshake_thread_->write(), std::nullopt);
    if (handshake && !handshake->join_until(deadline)) {
      orvo::log::warn("orvo_server_core",
                      "The handshake thread did not end in time; shutting down without it");
    }

    orvo::dbg_server_core("Setting restart settings cache");
    // The driver configuration is stored after the handshake thread has stopped or been given up
    // on.
    store_driver_configuration();

    while (!every_client_disconnected()) {
      // The loop stops when another 100 ms pause would pass the deadline. With 150 ms left it
      // pauses once; with 80 ms left it warns and leaves at once.
      if (options_.now() + 100ms > deadline) {
        orvo::log::warn("orvo_server_core",
                        "Clients still connected; shutting down without waiting for them");
        break;
      }
      options_.pause(100ms);
    }
  });
  if (!outcome) orvo::log::error("orvo_server_core", "Shutdown failed: {}", outcome.error());
}

std::optional<orvo::DeviceMotion> ServerCoreContext::get_device_motion(
    std::uint64_t device_id, std::chrono::nanoseconds sample_timestamp) const {
  orvo::dbg_server_core("get_device_motion: dev={} sample_ts={}ns", device_id, sample_timestamp.count());
  // While no headset streams, the pointer is null and the look-up gives nothing.
  const auto tracking = published_tracking(*connection_context_);
  if (!tracking) return std::nullopt;
  return tracking->read()->get_device_motion(device_id, sample_timestamp);
}

std::optional<HandJoints> ServerCoreContext::get_hand_skeleton(
    HandType hand, std::chrono::nanoseconds sample_timestamp) const {
  orvo::dbg_server_core("get_hand_skeleton: hand={} ts={}ns", hand == HandType::Left ? "Left" : "Right",
                        sample_timestamp.count());
  const auto tracking = published_tracking(*connection_context_);
  if (!tracking) return std::nullopt;
  return tracking->read()->get_hand_skeleton(hand, sample_timestamp);
}

bool ServerCoreContext::send_native_audio(std::span<const std::uint8_t> samples) {
  return orvo_server_core::send_native_audio(*connection_context_, samples);
}

void ServerCoreContext::send_haptics(const orvo_packets::Haptics& haptics) {
  orvo_server_core::send_haptics(*connection_context_, haptics);
}

void ServerCoreContext::set_video_config_nals(orvo_packets::Bytes config, orvo_packets::CodecType codec) {
  orvo_server_core::set_video_config_nals(*connection_context_, std::move(config), codec);
}

void ServerCoreContext::send_video_nal(std::chrono::nanoseconds timestamp, orvo_packets::Bytes frame,
                                       bool is_idr) {
  orvo_server_core::send_video_nal(*connection_context_, timestamp, std::move(frame), is_idr);
}

std::optional<DynamicEncoderParams> ServerCoreContext::get_dynamic_encoder_params() {
  return orvo_server_core::get_dynamic_encoder_params(*connection_context_);
}

void ServerCoreContext::report_composed(std::chrono::nanoseconds timestamp, std::chrono::nanoseconds offset) {
  orvo_server_core::report_composed(*connection_context_, timestamp, offset);
}

void ServerCoreContext::report_present(std::chrono::nanoseconds timestamp, std::chrono::nanoseconds offset) {
  orvo_server_core::report_present(*connection_context_, timestamp, offset);
}

std::optional<std::chrono::nanoseconds> ServerCoreContext::duration_until_next_vsync() const {
  return orvo_server_core::duration_until_next_vsync(*connection_context_);
}

}  // namespace orvo_server_core
