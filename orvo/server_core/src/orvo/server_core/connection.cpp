/*
 * Runs one headset connection from its first control packet to its shutdown. connection_thread
 * runs connection_pipeline and then gives the client entry back. The pipeline reads the client's
 * hello, negotiates from a copy of the settings, sends the stream config and splits the control
 * socket. It then opens the stream socket, offers the senders to the context, starts the workers,
 * marks the entry Streaming and waits for a disconnect request. A process-wide claim map ties each
 * host name to the id of the connection that last claimed it, and every later write to the entry
 * checks that id under SESSION_MANAGER's write lock. Connection is a mutex and condition variable
 * that the workers wait on.
 */
#include "orvo/server_core/connection.hpp"

#include <atomic>
#include <map>
#include <optional>

#include "orvo/audio/devices.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"
#include "orvo/json/source.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/connection_hooks.hpp"
#include "orvo/server_core/connection_workers.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/negotiation.hpp"
#include "orvo/server_core/openvr_config.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/socket_settings.hpp"
#include "orvo/server_core/stream_owners.hpp"

namespace orvo_server_core {

using namespace std::chrono_literals;
using orvo::ConnectionError;
using orvo::ConnectionResult;
using orvo::ConnectionState;
using orvo_packets::ClientControlPacket;
using orvo_packets::ServerControlPacket;
using orvo_web_requests::ClientListAction;
namespace ss = orvo_session::settings;

namespace {

constexpr std::string_view TARGET = "orvo_server_core::connection";
constexpr auto HANDSHAKE_TIMEOUT = 2s;
// Read timeout of the split control halves and of the stream socket, so their receive loops look
// at the connection's state at least every half second.
constexpr auto STREAMING_RECV_TIMEOUT = 500ms;
constexpr std::size_t STREAM_BUFFERS = 10;

// Only ever grows through fetch_add, starting at 1, so each claim gets a distinct id; the pipeline
// also uses that id as the connection id of its senders.
std::atomic<std::uint64_t> next_connection_id{1};

// The connection each claimed client entry belongs to, by host name. Process-wide, as the session
// is: a connection left running by an earlier context must not end one of a later context. Taken
// only while SESSION_MANAGER is held for writing, so the owner and the entry change together.
Mutex<std::map<std::string, std::uint64_t>>& client_claims() {
  // Created with new and never deleted, so it stays usable by connection threads that are still
  // running at exit.
  static auto* claims = new Mutex<std::map<std::string, std::uint64_t>>(LockRank::ClientClaims);
  return *claims;
}

// Whether the entry of `hostname` is still the one connection `claim` made its own. The caller
// holds SESSION_MANAGER for writing.
bool owns(const std::string& hostname, std::uint64_t claim) {
  auto claims = client_claims().lock();
  auto it = claims->find(hostname);
  // A missing entry (already released at a connection's end) and one holding a later claim's id
  // both count as not owned.
  return it != claims->end() && it->second == claim;
}

ConnectionError other(std::string message) {
  return ConnectionError::Other(orvo::Error(std::move(message)));
}

const orvo_session::ClientConnectionConfig* find_client(const ServerSessionManager& manager,
                                                        const std::string& hostname) {
  const auto& list = manager.client_list();
  auto it = list.find(hostname);
  // The pointer points into the manager's list and stays good only as long as that list is not
  // changed.
  return it == list.end() ? nullptr : &it->second;
}

void set_state(ServerSessionManager& manager, const std::string& hostname, ConnectionState state) {
  manager.update_client_list(hostname, ClientListAction{ClientListAction::SetConnectionState{state}});
}

// The driver configuration of the current session with the values negotiated for one headset,
// stored only when it differs from the stored one.
void store_driver_configuration(ServerSessionManager& session, const Negotiated& negotiated) {
  // Starts from the configuration built from the session, then overwrites only the fields that
  // negotiation decided.
  orvo_session::OpenvrConfig config = contruct_openvr_config(session.session());
  config.eye_resolution_width = negotiated.config.view_resolution.x;
  config.eye_resolution_height = negotiated.config.view_resolution.y;
  config.target_eye_resolution_width = negotiated.target_view_resolution.x;
  config.target_eye_resolution_height = negotiated.target_view_resolution.y;
  // The float hint is truncated toward zero: 72.0 gives 72, and 89.9 would give 89.
  config.refresh_rate = static_cast<std::uint32_t>(negotiated.config.refresh_rate_hint);
  config.enable_foveated_encoding = negotiated.config.enable_foveated_encoding;
  config.h264_profile = negotiated.h264_profile;
  config.use_10bit_encoder = negotiated.use_10bit;
  config.use_full_range_encoding = negotiated.config.use_full_range;
  config.enable_hdr = negotiated.config.enable_hdr;
  config.encoding_gamma = negotiated.config.encoding_gamma;
  config.codec = static_cast<std::uint8_t>(negotiated.codec);
  // An unchanged configuration is not written, so session_mut is reached only when some field
  // differs.
  if (!(config == session.session().openvr_config)) session.session_mut()->openvr_config = config;
}

// Once the stream was handed back, the stored driver configuration is that of the connection that
// has it now. Its owner is read under the session's lock, so that of two hand-backs in a row the
// one that stores last stores the owner that is last.
void restore_driver_configuration(ConnectionContext& context) {
  // The session's write lock is taken before the owners lock, and both are held while the last
  // owner is read and its configuration is stored.
  auto session = SESSION_MANAGER().write();
  std::shared_ptr<const Negotiated> owner;
  {
    auto owners = context.stream_owners.lock();
    // The last owner in the list is the one that has the stream now; an empty list leaves the
    // stored configuration as it is.
    if (!owners->empty()) owner = owners->back().negotiated;
  }
  if (owner) store_driver_configuration(*session, *owner);
}

// Streaming, when the entry is still this connection's, still Connecting, and the server core still
// runs; otherwise (a removal, an edit from outside, the engine stopping meanwhile) the connection is
// given up. One hold of the session's lock.
bool mark_streaming(const std::string& hostname, std::uint64_t claim, const Lifecycle& lifecycle) {
  auto session = SESSION_MANAGER().write();
  if (!owns(hostname, claim)) return false;
  const auto* client = find_client(*session, hostname);
  if (!client || client->connection_state != ConnectionState::Connecting) return false;
  // The lifecycle is read under the same write lock as the claim check, matching the order that
  // claim_client relies on.
  if (lifecycle.get() != orvo::LifecycleState::Running) return false;
  set_state(*session, hostname, ConnectionState::Streaming);
  return true;
}

}  // namespace

// ---- Connection -----------------------------------------------------------------------------------

Connection::Connection(std::string hostname) : hostname_(std::move(hostname)) {}

bool Connection::streaming() const {
  const RankedScope ranked(LockRank::ConnectionState);
  std::unique_lock lock(mutex_);
  // Blocks while Starting. Both start_streaming and end wake it, so a worker that starts early
  // waits instead of quitting, and one woken by end gets false.
  changed_.wait(lock, [&] { return state_ != State::Starting; });
  return state_ == State::Streaming;
}

bool Connection::pause(std::chrono::nanoseconds duration) const {
  const RankedScope ranked(LockRank::ConnectionState);
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: true when Ending was reached, so the result is its
  // negation. pause(10ms) on a live connection returns true after 10 ms, and returns false at once
  // on an ended one.
  return !changed_.wait_for(lock, duration, [&] { return state_ == State::Ending; });
}

void Connection::start_streaming() {
  {
    const RankedScope ranked(LockRank::ConnectionState);
    std::lock_guard lock(mutex_);
    // Only a Starting connection moves on; one already ended stays Ending, so a late call cannot
    // revive it.
    if (state_ == State::Starting) state_ = State::Streaming;
  }
  // Notified after the lock is released; this wakes both streaming() and pause() waiters.
  changed_.notify_all();
}

void Connection::end() {
  {
    const RankedScope ranked(LockRank::ConnectionState);
    std::lock_guard lock(mutex_);
    // Set from any state, so a second call changes nothing.
    state_ = State::Ending;
  }
  changed_.notify_all();
}

void Connection::request_disconnect() {
  {
    const RankedScope ranked(LockRank::ConnectionState);
    std::lock_guard lock(mutex_);
    // Never reset: once raised, wait_for_disconnect returns at once for the rest of the
    // connection.
    disconnect_ = true;
  }
  changed_.notify_all();
}

void Connection::wait_for_disconnect() const {
  const RankedScope ranked(LockRank::ConnectionState);
  std::unique_lock lock(mutex_);
  // The pipeline blocks here for the whole time the stream runs, with no timeout.
  changed_.wait(lock, [&] { return disconnect_; });
}

bool Connection::disconnect_requested() const {
  const RankedScope ranked(LockRank::ConnectionState);
  std::lock_guard lock(mutex_);
  return disconnect_;
}

// ---- the pipeline ---------------------------------------------------------------------------------

bool is_loopback(const orvo_net::IpAddress& address) {
  // For IPv4 any 127.x.x.x address counts, for example 127.0.0.2.
  if (address.is_v4()) return address.octets()[0] == 127;
  const auto& o = address.octets();
  for (std::size_t i = 0; i < 15; ++i)
    if (o[i] != 0) return false;
  // For IPv6 only ::1 matches: fifteen zero bytes followed by a final 1.
  return o[15] == 1;
}

bool is_streaming(const std::string& hostname) {
  // A read hold that answers only for that moment; the state can change right after it is
  // released.
  auto session = SESSION_MANAGER().read();
  const auto* client = find_client(*session, hostname);
  return client && client->connection_state == ConnectionState::Streaming;
}

std::optional<std::uint64_t> claim_client(const std::string& hostname, const orvo_net::IpAddress& address,
                                          const Lifecycle& lifecycle) {
  orvo::dbg_connection("connection_pipeline: Setting client state in session");
  auto session = SESSION_MANAGER().write();
  return claim_client(*session, hostname, address, lifecycle);
}

std::optional<std::uint64_t> claim_client(ServerSessionManager& session, const std::string& hostname,
                                          const orvo_net::IpAddress& address, const Lifecycle& lifecycle) {
  // The stop sets Stopping before it marks the clients under this lock: read here, under it, a claim
  // either comes before that marking or sees Stopping.
  if (lifecycle.get() != orvo::LifecycleState::Running) return std::nullopt;
  const auto* client = find_client(session, hostname);
  // A Connecting, Streaming or Disconnecting entry already belongs to a connection and cannot be
  // claimed.
  if (!client || client->connection_state != ConnectionState::Disconnected) return std::nullopt;
  const std::uint64_t claim = next_connection_id.fetch_add(1);
  (*client_claims().lock())[hostname] = claim;
  // Both edits go through one update call, so the state and the address change together.
  session.update_client_list(std::vector<orvo_server_io::ClientListEdit>{
      {hostname, ClientListAction{ClientListAction::SetConnectionState{ConnectionState::Connecting}}},
      {hostname, ClientListAction{ClientListAction::UpdateCurrentIp{address}}}});
  return claim;
}

void connection_thread(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                       orvo_sockets::ProtoControlSocket control_socket, std::string hostname,
                       orvo_net::IpAddress client_ip, std::uint64_t claim) {
  auto result = connection_pipeline(context, std::move(lifecycle), std::move(control_socket), hostname,
                                    client_ip, claim);
  if (!result)
    orvo::log::error(TARGET, "Handshake error for {}: {}", orvo::json::escaped_text(hostname),
                     result.error().error().to_string());
  bool released = false;
  // Held in an optional so the session's write guard outlives the removal set's scope and is
  // dropped only after it.
  std::optional<SessionManagerLock::WriteGuard> session;
  {
    // The removal set is locked first and held across the choice between removing the entry and
    // setting it Disconnected.
    auto to_remove = context->clients_to_remove.lock();
    session.emplace(SESSION_MANAGER().write());
    {
      auto claims = client_claims().lock();
      auto it = claims->find(hostname);
      // Only this connection's own claim is erased. If claim 5 finds 7 stored, another connection
      // owns the entry and it is left as it is.
      if (it != claims->end() && it->second == claim) {
        claims->erase(it);
        released = true;
      }
    }
    // An entry that another connection has made its own since (the client was set Disconnected
    // from outside and connected again) is that connection's to end.
    if (released) {
      // erase returns 1 when a removal of this host was requested; the request is used up here.
      if (to_remove->erase(hostname) > 0)
        (*session)->update_client_list(hostname, ClientListAction{ClientListAction::RemoveEntry{}});
      else
        set_state(**session, hostname, ConnectionState::Disconnected);
    }
  }
  // Released (and the change published) with nothing else held.
  session.reset();
  if (!released)
    orvo::dbg_connection(
        "connection_thread: {} belongs to another connection now; its entry is left as it is",
        orvo::json::escaped_text(hostname));
}

ConnectionResult<void> connection_pipeline(std::shared_ptr<ConnectionContext> context,
                                           std::shared_ptr<const Lifecycle> lifecycle,
                                           orvo_sockets::ProtoControlSocket control_socket,
                                           const std::string& hostname, orvo_net::IpAddress client_ip,
                                           std::uint64_t claim) {
  // The client was set Connecting, with its address, when the handshake loop claimed it.
  orvo::dbg_connection("connection_pipeline: Begin");

  // Created before the handshake; each worker thread shares it through the shared pointer.
  auto connection = std::make_shared<Connection>(hostname);

  orvo::dbg_connection("connection_pipeline: Getting client status packet");
  // The client's first packet must arrive within two seconds.
  auto first = control_socket.recv<orvo_packets::ClientConnectionResult>(HANDSHAKE_TIMEOUT);
  if (!first) {
    // A peer that closed at once (a forwarded port with nothing behind it) is as normal as one that
    // stays silent, and ends the attempt without waiting out the time-out.
    if (first.error().is_try_again() || orvo_sockets::is_peer_closed(first.error())) {
      orvo::log::debug(TARGET,
                       "Failed to receive client connection packet. This is normal for USB connection.\n{}",
                       first.error().error().to_string());
      // Success, so connection_thread logs nothing and returns the entry to Disconnected.
      return {};
    }
    return std::unexpected(std::move(first.error()));
  }
  const auto* accepted = std::get_if<orvo_packets::ClientConnectionResult::ConnectionAccepted>(&first->value);
  // Any variant other than ConnectionAccepted means the client is in standby.
  if (!accepted) {
    orvo::log::debug(TARGET, "Found client in standby. Retrying");
    return {};
  }
  const auto& hello = accepted->value;
  {
    auto session = SESSION_MANAGER().write();
    // The display name is written only while the entry is still this connection's, and is bounded
    // first.
    if (owns(hostname, claim))
      session->update_client_list(
          hostname,
          ClientListAction{ClientListAction::SetDisplayName{bounded_display_name(hello.display_name)}});
  }
  if (hello.client_protocol_id != orvo::protocol_id_u64()) {
    orvo::log::warn(TARGET, "Trusted client is incompatible! Expected protocol ID: {}, found: {}",
                    orvo::protocol_id_u64(), hello.client_protocol_id);
    // Ends with success after the warning, so the entry goes back to Disconnected and can be
    // claimed again.
    return {};
  }
  if (!hello.streaming_capabilities)
    return std::unexpected(other("Only streaming clients are supported for now"));
  auto capabilities = orvo_packets::decode_video_streaming_capabilities(*hello.streaming_capabilities);
  if (!capabilities) return std::unexpected(ConnectionError::Other(std::move(capabilities.error())));

  orvo::dbg_connection("connection_pipeline: setting up negotiated streaming config");
  // The session as it is now, copied in one short hold; everything below comes from these copies.
  std::optional<orvo_session::SessionConfig> session_now;
  std::optional<ss::Settings> settings_now;
  {
    const auto session = SESSION_MANAGER().read();
    session_now = session->session();
    settings_now = session->settings();
  }
  // Refers into settings_now, which lives to the end of the pipeline; the worker lambdas below
  // take their own copies.
  const ss::Settings& start_settings = *settings_now;
  // A loopback address counts as wired; it changes negotiation and forces TCP for the stream
  // socket.
  const bool wired = is_loopback(client_ip);
  auto negotiated = negotiate(start_settings, *capabilities, wired);
  if (!negotiated) return std::unexpected(ConnectionError::Other(std::move(negotiated.error())));
  const float refresh_rate = negotiated->config.refresh_rate_hint;

  orvo::dbg_connection("connection_pipeline: send streaming config");
  const auto stream_config =
      orvo_packets::encode_stream_config(orvo::record::to_compact_text(*session_now), negotiated->config);
  // The session copy is needed only for the config text, so it is released once that text is
  // built.
  session_now.reset();
  if (auto sent = control_socket.send(stream_config); !sent)
    return std::unexpected(ConnectionError::Other(std::move(sent.error())));

  auto halves =
      std::move(control_socket).split<ServerControlPacket, ClientControlPacket>(STREAMING_RECV_TIMEOUT);
  if (!halves) return std::unexpected(ConnectionError::Other(std::move(halves.error())));
  // One sender behind a ranked mutex, shared by StartStream and the real-time config, keep-alive
  // and control receive workers.
  auto control_sender =
      std::make_shared<Mutex<ControlSender>>(std::move(halves->first), LockRank::ControlSender);
  ControlReceiver control_receiver = std::move(halves->second);

  {
    auto session = SESSION_MANAGER().write();
    // Stored before StartStream is sent, without the ownership check that other writes of the
    // entry make.
    store_driver_configuration(*session, *negotiated);
  }

  orvo::dbg_connection("connection_pipeline: Send StartStream packet");
  if (auto sent = control_sender->lock()->send(ServerControlPacket{ServerControlPacket::StartStream{}});
      !sent)
    return std::unexpected(ConnectionError::Other(std::move(sent.error())));

  auto ready = control_receiver.recv(HANDSHAKE_TIMEOUT);
  if (!ready) return std::unexpected(std::move(ready.error()));
  // Any packet other than StreamReady within the timeout is an error.
  if (!std::holds_alternative<ClientControlPacket::StreamReady>(ready->value))
    return std::unexpected(other("Got unexpected packet waiting for stream ack"));
  orvo::dbg_connection("connection_pipeline: Got StreamReady packet");

  const auto& connection_settings = start_settings.connection;
  // The refresh rate is a finite positive number (negotiate refuses anything else).
  const auto frame_interval =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<float>(1.0f / refresh_rate));
  *context->statistics.write() =
      StatisticsManager(connection_settings.statistics_history_size, frame_interval);
  *context->bitrate.lock() = BitrateManager(start_settings.video.bitrate.history_size, refresh_rate);

  const auto protocol = wired ? ss::SocketProtocol::Tcp : connection_settings.stream_protocol;
  orvo::dbg_connection("connection_pipeline: StreamSocket connect_to_client");
  auto stream_socket =
      connect_stream_socket(HANDSHAKE_TIMEOUT, client_ip, connection_settings.stream_port, protocol,
                            connection_settings.dscp, connection_settings.server_send_buffer_bytes,
                            connection_settings.server_recv_buffer_bytes, connection_settings.packet_size);
  // Nothing has been offered to the context yet, so an early return here needs no cleanup.
  if (!stream_socket) return std::unexpected(std::move(stream_socket.error()));
  // The stream receive worker notices the end of streaming within one receive, as the others do.
  if (auto set = stream_socket->set_read_timeout(STREAMING_RECV_TIMEOUT); !set)
    return std::unexpected(ConnectionError::Other(std::move(set.error())));

  // ---- streams, workers, running state -------------------------------------------------------------
  const std::uint64_t connection_id = claim;
  // Every stream is requested or subscribed before the socket is moved into a shared pointer
  // below; each subscription holds STREAM_BUFFERS buffers.
  auto video_sender =
      stream_socket->request_stream<orvo_packets::VideoPacketHeader>(orvo_sockets::VIDEO_STREAM);
  auto game_audio_sender =
      stream_socket->request_stream<orvo_packets::EmptyHeader>(orvo_sockets::AUDIO_STREAM);
  auto microphone_receiver = stream_socket->subscribe_to_stream<orvo_packets::EmptyHeader>(
      orvo_sockets::AUDIO_STREAM, STREAM_BUFFERS);
  auto tracking_receiver = stream_socket->subscribe_to_stream<orvo_packets::Tracking>(
      orvo_sockets::TRACKING_STREAM, STREAM_BUFFERS);
  auto haptics_sender = stream_socket->request_stream<orvo_packets::Haptics>(orvo_sockets::HAPTICS_STREAM);
  auto statistics_receiver = stream_socket->subscribe_to_stream<orvo_packets::ClientStatistics>(
      orvo_sockets::STATISTICS_STREAM, STREAM_BUFFERS);

  // The queue end goes to the context with the senders, and the receiving end goes to the video
  // send worker.
  auto [video_queue, video_receiver] =
      orvo::bounded_channel<VideoPacket>(connection_settings.max_queued_server_video_frames);
  // This headset's own tracking, which the engine interface reads while it has the stream.
  auto tracking = std::make_shared<ConnectionTracking>(
      orvo_tracking::TrackingManager(connection_settings.statistics_history_size),
      LockRank::ConnectionTracking);
  // From here on every failure goes through abandon, so these senders are withdrawn again.
  offer_senders(*context, ConnectionSenders{.connection_id = connection_id,
                                            .video_queue = std::move(video_queue),
                                            .haptics = std::move(haptics_sender),
                                            .game_audio = std::move(game_audio_sender),
                                            .negotiated = std::make_shared<const Negotiated>(*negotiated),
                                            .tracking = tracking});

  ConnectionWorkers workers;
  // Stops every started worker and takes this connection's senders away again: the path of a
  // failure before Streaming (the workers end at their first look at the connection).
  auto abandon = [&] {
    connection->end();
    // The stored configuration is restored only when withdraw_senders reports true.
    if (withdraw_senders(*context, connection_id)) restore_driver_configuration(*context);
    // Joined after end(), so workers waiting in streaming() or pause() wake and return.
    workers.join();
  };

  workers.video_send = std::thread(
      [connection, receiver = std::move(video_receiver), sender = std::move(video_sender)]() mutable {
        video_send_worker(*connection, std::move(receiver), std::move(sender));
      });
  // Started in both cases; with game audio off, the thread returns at once.
  workers.game_audio = std::thread([connection, enabled = start_settings.audio.game_audio.has_value()] {
    if (enabled) game_audio_worker(*connection);
  });

  const auto& microphone = start_settings.audio.microphone;
  const std::uint32_t microphone_rate = capabilities->microphone_sample_rate;
  // For example, a configured microphone with a reported rate of 0 gets only an empty thread.
  if (microphone && microphone_rate == 0) {
    // A rate of 0 cannot pace playback: the microphone is left off for this connection.
    orvo::log::warn(TARGET, "The client reports a microphone sample rate of 0; the microphone stays off");
    workers.microphone = std::thread([] {});
  } else if (microphone) {
    auto pair =
        orvo_audio::new_virtual_microphone_pair(orvo_audio::default_audio_host(), microphone->devices);
    if (!pair) {
      // The video and game audio threads are already running, so abandon ends and joins them
      // before the error is returned.
      abandon();
      return std::unexpected(ConnectionError::Other(std::move(pair.error())));
    }
    workers.microphone =
        std::thread([connection, sink = std::move(pair->first), microphone_rate,
                     buffering = microphone->buffering, receiver = std::move(microphone_receiver)]() mutable {
          microphone_worker(*connection, sink, microphone_rate, buffering, std::move(receiver));
        });
  } else {
    workers.microphone = std::thread([] {});
  }

  // Captures the settings and the tracking pointer by value, so this thread does not depend on the
  // pipeline's locals.
  workers.tracking = std::thread([context, connection, connection_id, tracking, start_settings,
                                  multimodal = capabilities->multimodal_protocol,
                                  receiver = std::move(tracking_receiver)]() mutable {
    tracking_worker(*context, *connection, connection_id, std::move(tracking), start_settings, multimodal,
                    std::move(receiver));
  });
  workers.statistics =
      std::thread([context, connection, receiver = std::move(statistics_receiver)]() mutable {
        statistics_worker(*context, *connection, std::move(receiver));
      });
  workers.real_time_config =
      std::thread([connection, control_sender] { real_time_config_worker(*connection, control_sender); });
  workers.keep_alive =
      std::thread([connection, control_sender] { keep_alive_worker(*connection, control_sender); });
  workers.control_receive =
      std::thread([context, connection, control_sender, receiver = std::move(control_receiver),
                   state = ControlState(start_settings, connection_id, tracking)]() mutable {
        control_receive_worker(*context, *connection, std::move(state), control_sender, std::move(receiver));
      });
  // Moved only after all streams above were set up on it; the stream receive worker shares it
  // through this pointer.
  auto shared_socket = std::make_shared<orvo_sockets::StreamSocket>(std::move(*stream_socket));
  workers.stream_receive =
      std::thread([connection, shared_socket] { stream_receive_worker(*connection, *shared_socket); });
  workers.client_list_watcher =
      std::thread([connection, lifecycle] { client_list_watcher(*connection, *lifecycle); });

  run_connection_hook(HookAction::Connect, connection_settings.enable_on_connect_script);
  if (start_settings.extra.capture.startup_video_recording) {
    orvo::log::info(TARGET, "Creating recording file");
    create_recording_file(*context, start_settings);
  }

  // The last check before streaming. If it fails, abandon stops everything and success is
  // returned, so connection_thread still releases the entry.
  if (!mark_streaming(hostname, claim, *lifecycle)) {
    orvo::dbg_connection("connection_pipeline: the client left Connecting meanwhile; giving it up");
    abandon();
    return {};
  }
  // Releases the workers blocked in streaming(); the client-connected event follows.
  connection->start_streaming();
  context->core_event_sender.send({ServerCoreEvent::ClientConnected{}});
  orvo::dbg_connection("connection_pipeline: handshake finished; unlocking streams");

  // Returns when any worker calls request_disconnect.
  connection->wait_for_disconnect();

  // ---- shutdown ---------------------------------------------------------------------------------------
  orvo::dbg_connection("connection_pipeline: Begin connection shutdown");
  // The senders are withdrawn first, before the entry and the connection's state change.
  if (withdraw_senders(*context, connection_id)) restore_driver_configuration(*context);
  {
    auto session = SESSION_MANAGER().write();
    // Disconnecting is set only while the entry is still owned; connection_thread sets
    // Disconnected afterwards.
    if (owns(hostname, claim)) set_state(*session, hostname, ConnectionState::Disconnecting);
  }
  connection->end();
  // Reads a fresh settings snapshot instead of start_settings, so an edit made during the stream
  // counts.
  run_connection_hook(HookAction::Disconnect, settings_snapshot()->connection.enable_on_disconnect_script);

  orvo::dbg_connection("connection_pipeline: Shutdown threads");
  workers.join();
  // Sent only after every worker has been joined.
  context->core_event_sender.send({ServerCoreEvent::ClientDisconnected{}});
  orvo::dbg_connection("connection_pipeline: End");
  return {};
}

}  // namespace orvo_server_core
