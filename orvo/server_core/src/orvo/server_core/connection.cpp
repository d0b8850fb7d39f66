#include "orvo/server_core/connection.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "orvo/audio/devices.hpp"
#include "orvo/audio/microphone.hpp"
#include "orvo/common/enum_name.hpp"
#include "orvo/common/frame_stamps.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/button_mapping.hpp"
#include "orvo/server_core/connection_tracking.hpp"
#include "orvo/server_core/disconnect_notifier.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/negotiation.hpp"
#include "orvo/server_core/openvr_config.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/tracking_loop.hpp"
#include "orvo/sockets/socket_settings.hpp"

extern char** environ;

namespace orvo_server_core {

using namespace std::chrono_literals;
using orvo::ConnectionError;
using orvo::ConnectionResult;
using orvo::ConnectionState;
using orvo_packets::ClientControlPacket;
using orvo_packets::ClientListAction;
using orvo_packets::ServerControlPacket;
namespace ss = orvo_session::settings;

namespace {

constexpr std::string_view TARGET = "orvo_server_core::connection";
constexpr auto HANDSHAKE_TIMEOUT = 2s;
constexpr auto STREAMING_RECV_TIMEOUT = 500ms;
constexpr auto KEEPALIVE_INTERVAL = 500ms;
constexpr auto CONTROL_DEADLINE = 2s;
constexpr auto REAL_TIME_CONFIG_INTERVAL = 1s;
constexpr auto GAME_AUDIO_PAUSE = 20ms;
constexpr auto WATCHER_INTERVAL = 500ms;
constexpr std::size_t STREAM_BUFFERS = 10;

using ControlSender = orvo_sockets::ControlSocketSender<ServerControlPacket>;
using ControlReceiver = orvo_sockets::ControlSocketReceiver<ClientControlPacket>;
using SharedControlSender = std::shared_ptr<Mutex<ControlSender>>;

std::atomic<std::uint64_t> next_connection_id{1};

ConnectionError other(std::string message) {
  return ConnectionError::Other(orvo::Error(std::move(message)));
}

// Set when the connection shuts down, so that the workers' pauses end at once.
class ConnectionEnd {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  // Pauses up to `duration`; true when the connection ended meanwhile.
  bool pause(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, duration, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

const orvo_session::ClientConnectionConfig* find_client(const ServerSessionManager& manager,
                                                        const std::string& hostname) {
  const auto& list = manager.client_list();
  auto it = list.find(hostname);
  return it == list.end() ? nullptr : &it->second;
}

void set_state(ServerSessionManager& manager, const std::string& hostname, ConnectionState state) {
  manager.update_client_list(hostname, ClientListAction{ClientListAction::SetConnectionState{state}});
}

// Starts the hook and forgets it; a thread reaps it so that no zombie is left.
void run_hook(const char* action, const std::filesystem::path& script) {
  const std::string action_env = std::string("ACTION=") + action;
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "ACTION=", 7) != 0) environment.emplace_back(*e);
  environment.push_back(action_env);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = script.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
  const std::string label = std::string(action);
  if (error != 0) {
    orvo::log::warn(TARGET, "Failed to run {} script: {}", label, std::strerror(error));
    return;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void connection_hook(bool enabled, bool connect) {
  if (!enabled) return;
  const orvo::Layout* layout = FILESYSTEM_LAYOUT.get();
  if (!layout) {
    orvo::log::warn(TARGET, "Failed to run {} script: the engine's folders are not set",
                    connect ? "connect" : "disconnect");
    return;
  }
  const auto script = connect ? layout->connect_script() : layout->disconnect_script();
  orvo::log::info(TARGET, "Running on {} script ({}): {}", connect ? "connect" : "disconnect",
                  connect ? "connect" : "disconnect", script.string());
  run_hook(connect ? "connect" : "disconnect", script);
}

// ---- workers -----------------------------------------------------------------------------------

void video_send_thread(const std::string& hostname, BoundedReceiver<VideoPacket> queue,
                       orvo_sockets::StreamSender<orvo_packets::VideoPacketHeader> sender) {
  while (is_streaming(hostname)) {
    auto packet = queue.recv_timeout(STREAMING_RECV_TIMEOUT);
    if (!packet) {
      if (packet.error() == orvo::RecvTimeoutError::Disconnected) return;
      continue;
    }
    const auto sample_time =
        static_cast<std::uint64_t>(orvo_packets::to_chrono(packet->header.timestamp).count());
    orvo::frame_stamps::note(orvo::frame_stamps::Stage::send_start, sample_time);
    auto buffer = sender.get_buffer(packet->header);
    if (!buffer) {  // cannot happen for a valid header; the frame is skipped
      orvo::log::error(TARGET, "Could not build a video packet: {}", buffer.error().to_string());
      continue;
    }
    const auto& payload = packet->payload;
    if (!payload.empty())
      std::memcpy(buffer->get_range_mut(0, payload.size()).data(), payload.data(), payload.size());
    (void)sender.send(std::move(*buffer));
    orvo::frame_stamps::note(orvo::frame_stamps::Stage::send_end, sample_time);
  }
}

void game_audio_thread(const std::string& hostname, ConnectionEnd& end) {
  while (is_streaming(hostname))
    if (end.pause(GAME_AUDIO_PAUSE)) break;
}

template <class Receiver>
void microphone_thread(const std::string& hostname, orvo_audio::AudioDevice sink, std::uint32_t sample_rate,
                       ss::AudioBufferingConfig buffering, Receiver receiver) {
  auto played = orvo_audio::play_audio_loop([&] { return is_streaming(hostname); }, sink, 1, sample_rate,
                                            buffering.average_buffering_ms, buffering.batch_ms, receiver);
  orvo::show_err(std::move(played));
}

template <class Receiver>
void statistics_thread(const std::shared_ptr<ConnectionContext>& context, const std::string& hostname,
                       Receiver receiver) {
  while (is_streaming(hostname)) {
    auto packet = receiver.recv(STREAMING_RECV_TIMEOUT);
    if (!packet) {
      if (packet.error().is_try_again()) continue;
      return;
    }
    auto stats = packet->get_header();
    if (!stats) return;
    // The bitrate mode from the snapshot: this thread never waits on the session lock while it
    // holds the statistics lock.
    const auto current = settings_snapshot();
    auto statistics = context->statistics.write();
    if (!*statistics) continue;
    const auto [network, game] = (*statistics)->report_statistics(*stats);
    context->core_event_sender.send({ServerCoreEvent::GameRenderLatencyFeedback{game}});
    context->bitrate.lock()->report_frame_latencies(current->video.bitrate.mode,
                                                    orvo_packets::to_chrono(stats->target_timestamp), network,
                                                    orvo_packets::to_chrono(stats->video_decode));
  }
}

void real_time_config_thread(const std::string& hostname, const SharedControlSender& control,
                             ConnectionEnd& end) {
  while (is_streaming(hostname)) {
    orvo_packets::RealTimeConfig config;
    {
      auto session = SESSION_MANAGER().read();
      config = orvo_packets::real_time_config_from_settings(session->settings().video);
    }
    const ServerControlPacket packet = orvo_packets::encode_real_time_config(config);
    (void)control->lock()->send(packet);
    if (end.pause(REAL_TIME_CONFIG_INTERVAL)) break;
  }
}

void keep_alive_thread(const std::string& hostname, const SharedControlSender& control,
                       DisconnectNotifier& notifier, ConnectionEnd& end) {
  while (is_streaming(hostname)) {
    orvo::Result<void> sent = control->lock()->send(ServerControlPacket{ServerControlPacket::KeepAlive{}});
    if (!sent) {
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", sent.error().detailed());
      notifier.notify();
      return;
    }
    if (end.pause(KEEPALIVE_INTERVAL)) break;
  }
}

// What the control receive thread keeps: from the settings the connection started with, and the
// mapping of the headset's buttons onto the emulated controller's.
struct ControlState {
  bool tracking_ref_only = false;
  // None when the controllers were off.
  std::optional<ss::ControllersEmulationMode> emulation_mode;
  std::optional<ButtonMappingManager> button_mapping;

  explicit ControlState(const ss::Settings& start) : tracking_ref_only(start.headset.tracking_ref_only) {
    const auto& controllers = start.headset.controllers;
    if (controllers) emulation_mode = controllers->emulation_mode;
    // Until the headset names its controller, it is taken for the touch controller.
    rebuild_button_mapping(start,
                           &orvo::CONTROLLER_PROFILE_INFO->at(orvo::QUEST_CONTROLLER_PROFILE_ID).button_set);
  }

  // The mapping from the current settings; `source_set` is what the headset's controller reports
  // (none: not a known controller).
  void rebuild_button_mapping(const ss::Settings& current, const ButtonSet* source_set) {
    button_mapping = headset_button_mapping(current.headset.controllers, source_set,
                                            emulation_mode ? &*emulation_mode : nullptr);
  }
};

// Handles one message; false when the deadline must not move.
bool handle_control_message(ConnectionContext& context, const std::string& hostname, ControlState& state,
                            const SharedControlSender& control, ClientControlPacket& message) {
  using P = ClientControlPacket;
  const auto& events = context.core_event_sender;
  return std::visit(
      [&](auto& variant) -> bool {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, P::PlayspaceSync>) {
          if (state.tracking_ref_only) return true;
          orvo_packets::Vec2 area = variant.value.value_or(orvo_packets::Vec2{2.0f, 2.0f});
          {
            auto session = SESSION_MANAGER().read();
            const auto& headset = session->settings().headset;
            context.tracking.write()->recenter(headset.position_recentering_mode,
                                               headset.rotation_recentering_mode);
          }
          const float product = area.x * area.y;
          if (std::isfinite(product) && product > 0) {
            orvo::log::info(TARGET, "Received new playspace with size: [{}, {}]", area.x, area.y);
          } else {
            orvo::log::warn(TARGET, "Received invalid playspace size: [{}, {}]", area.x, area.y);
            area = {2.0f, 2.0f};
          }
          events.send({ServerCoreEvent::PlayspaceSync{area}});
        } else if constexpr (std::is_same_v<V, P::RequestIdr>) {
          {
            auto config = context.decoder_config.lock();
            if (*config)
              (void)control->lock()->send(ServerControlPacket{ServerControlPacket::DecoderConfig{**config}});
          }
          events.send({ServerCoreEvent::RequestIdr{}});
        } else if constexpr (std::is_same_v<V, P::ViewsConfig>) {
          const auto& views = variant.value;
          // A distance between the eyes that is not a number would place both eyes nowhere.
          const float half_ipd = std::isfinite(views.ipd_m) ? views.ipd_m / 2.0f : 0.0f;
          ServerCoreEvent::Views event;
          event.poses[0].position = {-half_ipd, 0, 0};
          event.poses[1].position = {half_ipd, 0, 0};
          event.fovs = views.fov;
          events.send({event});
        } else if constexpr (std::is_same_v<V, P::Battery>) {
          const auto& info = variant.value;
          events.send({ServerCoreEvent::Battery{info}});
          auto statistics = context.statistics.write();
          if (*statistics) (*statistics)->report_battery(info.device_id, info.gauge_value, info.is_plugged);
        } else if constexpr (std::is_same_v<V, P::VideoErrorReport>) {
          {
            auto statistics = context.statistics.write();
            if (*statistics) (*statistics)->report_packet_loss();
          }
          events.send({ServerCoreEvent::RequestIdr{}});
        } else if constexpr (std::is_same_v<V, P::Buttons>) {
          const auto current = settings_snapshot();
          if (current->extra.logging.log_button_presses) {
            std::vector<orvo_events::ButtonEvent> logged;
            for (const auto& entry : variant.value) {
              logged.push_back({orvo_events::button_event_path(entry.path_id), entry.value});
            }
            orvo_events::send_event(
                orvo_events::EventType{orvo_events::EventType::Buttons{std::move(logged)}});
          }
          if (state.button_mapping) {
            std::vector<orvo_packets::ButtonEntry> mapped;
            for (const auto& entry : variant.value) {
              auto outputs = state.button_mapping->map_button(entry);
              mapped.insert(mapped.end(), outputs.begin(), outputs.end());
            }
            if (!mapped.empty()) events.send({ServerCoreEvent::Buttons{std::move(mapped)}});
          }
        } else if constexpr (std::is_same_v<V, P::ActiveInteractionProfile>) {
          const auto profile = orvo::CONTROLLER_PROFILE_INFO->find(variant.value.profile_id);
          state.rebuild_button_mapping(*settings_snapshot(), profile == orvo::CONTROLLER_PROFILE_INFO->end()
                                                                 ? nullptr
                                                                 : &profile->second.button_set);
        } else if constexpr (std::is_same_v<V, P::Log>) {
          orvo::log::info(TARGET, "Client {}: [{}] {}", hostname, orvo::enum_name(variant.value.level),
                          variant.value.message);
        } else if constexpr (std::is_same_v<V, P::Reserved>) {
          auto parsed = orvo_packets::read_reserved_packet(variant.value);
          if (!parsed) {
            orvo::log::info(TARGET, "Failed to parse reserved packet: {}. Packet: {}",
                            parsed.error().to_string(), variant.value);
            return false;
          }
          if (const auto* custom =
                  std::get_if<orvo_packets::ReservedClientControlPacket::CustomInteractionProfile>(
                      &parsed->value)) {
            const ButtonSet source_set(custom->value.input_ids.begin(), custom->value.input_ids.end());
            state.rebuild_button_mapping(*settings_snapshot(), &source_set);
          }
        }
        return true;  // KeepAlive, StreamReady, ReservedBuffer
      },
      message.value);
}

void control_receive_thread(const std::shared_ptr<ConnectionContext>& context, const std::string& hostname,
                            ControlState state, const SharedControlSender& control, ControlReceiver receiver,
                            DisconnectNotifier& notifier) {
  auto deadline = std::chrono::steady_clock::now() + CONTROL_DEADLINE;
  while (is_streaming(hostname)) {
    auto message = receiver.recv(STREAMING_RECV_TIMEOUT);
    if (!message) {
      if (message.error().is_try_again()) {
        if (std::chrono::steady_clock::now() > deadline) {
          orvo::log::info(TARGET, "Client disconnected. Timeout");
          break;
        }
        continue;
      }
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", message.error().error().to_string());
      break;
    }
    if (handle_control_message(*context, hostname, state, control, *message))
      deadline = std::chrono::steady_clock::now() + CONTROL_DEADLINE;
  }
  notifier.notify();
}

void stream_receive_thread(const std::string& hostname, orvo_sockets::StreamSocket& socket,
                           DisconnectNotifier& notifier) {
  while (is_streaming(hostname)) {
    auto received = socket.recv();
    if (!received && !received.error().is_try_again()) {
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", received.error().error().to_string());
      notifier.notify();
      return;
    }
  }
}

void client_list_watcher(const std::string& hostname, const Lifecycle& lifecycle,
                         DisconnectNotifier& notifier) {
  while (true) {
    {
      auto session = SESSION_MANAGER().read();
      const auto* client = find_client(*session, hostname);
      if (!client || client->connection_state != ConnectionState::Streaming) break;
    }
    if (lifecycle.get() != orvo::LifecycleState::Running) break;
    // Ends at once when the context stops.
    if (lifecycle.wait_for_stopping(WATCHER_INTERVAL)) break;
  }
  notifier.notify();
}

void tracking_thread(const std::shared_ptr<ConnectionContext>& context, const std::string& hostname,
                     const ss::Settings& start_settings, bool multimodal_protocol,
                     orvo_sockets::StreamReceiver<orvo_packets::Tracking> receiver) {
  ContextTrackingConnection connection(*context);
  TrackingLoop loop(start_settings, multimodal_protocol, connection);
  run_tracking_loop(loop, receiver, [&] { return is_streaming(hostname); });
}

}  // namespace

bool is_loopback(const orvo_net::IpAddress& address) {
  if (address.is_v4()) return address.octets()[0] == 127;
  const auto& o = address.octets();
  for (std::size_t i = 0; i < 15; ++i)
    if (o[i] != 0) return false;
  return o[15] == 1;
}

bool is_streaming(const std::string& hostname) {
  auto session = SESSION_MANAGER().read();
  const auto* client = find_client(*session, hostname);
  return client && client->connection_state == ConnectionState::Streaming;
}

void connection_thread(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                       orvo_sockets::ProtoControlSocket control_socket, std::string hostname,
                       orvo_net::IpAddress client_ip) {
  auto result =
      connection_pipeline(context, std::move(lifecycle), std::move(control_socket), hostname, client_ip);
  if (!result)
    orvo::log::error(TARGET, "Handshake error for {}: {}", hostname, result.error().error().to_string());
  auto to_remove = context->clients_to_remove.lock();
  auto session = SESSION_MANAGER().write();
  if (to_remove->erase(hostname) > 0)
    session->update_client_list(hostname, ClientListAction{ClientListAction::RemoveEntry{}});
  else
    set_state(*session, hostname, ConnectionState::Disconnected);
}

ConnectionResult<void> connection_pipeline(std::shared_ptr<ConnectionContext> context,
                                           std::shared_ptr<const Lifecycle> lifecycle,
                                           orvo_sockets::ProtoControlSocket control_socket,
                                           const std::string& hostname, orvo_net::IpAddress client_ip) {
  orvo::dbg_connection("connection_pipeline: Begin");
  auto session = SESSION_MANAGER().write();

  orvo::dbg_connection("connection_pipeline: Setting client state in session");
  set_state(*session, hostname, ConnectionState::Connecting);
  session->update_client_list(hostname, ClientListAction{ClientListAction::UpdateCurrentIp{client_ip}});

  auto notifier = std::make_shared<DisconnectNotifier>();
  auto end = std::make_shared<ConnectionEnd>();

  orvo::dbg_connection("connection_pipeline: Getting client status packet");
  auto first = control_socket.recv<orvo_packets::ClientConnectionResult>(HANDSHAKE_TIMEOUT);
  if (!first) {
    if (first.error().is_try_again()) {
      orvo::log::debug(TARGET,
                       "Failed to recive client connection packet. This is normal for USB connection.\n{}",
                       first.error().error().to_string());
      return {};
    }
    return std::unexpected(std::move(first.error()));
  }
  const auto* accepted = std::get_if<orvo_packets::ClientConnectionResult::ConnectionAccepted>(&first->value);
  if (!accepted) {
    orvo::log::debug(TARGET, "Found client in standby. Retrying");
    return {};
  }
  const auto& hello = accepted->value;
  session->update_client_list(hostname,
                              ClientListAction{ClientListAction::SetDisplayName{hello.display_name}});
  if (hello.client_protocol_id != orvo::protocol_id_u64()) {
    orvo::log::warn(TARGET, "Trusted client is incompatible! Expected protocol ID: {}, found: {}",
                    orvo::protocol_id_u64(), hello.client_protocol_id);
    return {};
  }
  if (!hello.streaming_capabilities)
    return std::unexpected(other("Only streaming clients are supported for now"));
  auto capabilities = orvo_packets::decode_video_streaming_capabilities(*hello.streaming_capabilities);
  if (!capabilities) return std::unexpected(ConnectionError::Other(std::move(capabilities.error())));

  orvo::dbg_connection("connection_pipeline: setting up negotiated streaming config");
  const ss::Settings start_settings = session->settings();
  const bool wired = is_loopback(client_ip);
  auto negotiated = negotiate(start_settings, *capabilities, wired);
  if (!negotiated) return std::unexpected(ConnectionError::Other(std::move(negotiated.error())));
  const float refresh_rate = negotiated->config.refresh_rate_hint;

  orvo::dbg_connection("connection_pipeline: send streaming config");
  const auto stream_config = orvo_packets::encode_stream_config(
      orvo::record::to_compact_text(session->session()), negotiated->config);
  if (auto sent = control_socket.send(stream_config); !sent)
    return std::unexpected(ConnectionError::Other(std::move(sent.error())));

  auto halves =
      std::move(control_socket).split<ServerControlPacket, ClientControlPacket>(STREAMING_RECV_TIMEOUT);
  if (!halves) return std::unexpected(ConnectionError::Other(std::move(halves.error())));
  auto control_sender =
      std::make_shared<Mutex<ControlSender>>(std::move(halves->first), LockRank::ControlSender);
  ControlReceiver control_receiver = std::move(halves->second);

  {
    orvo_session::OpenvrConfig config = contruct_openvr_config(session->session());
    config.eye_resolution_width = negotiated->config.view_resolution.x;
    config.eye_resolution_height = negotiated->config.view_resolution.y;
    config.target_eye_resolution_width = negotiated->target_view_resolution.x;
    config.target_eye_resolution_height = negotiated->target_view_resolution.y;
    config.refresh_rate = static_cast<std::uint32_t>(refresh_rate);
    config.enable_foveated_encoding = negotiated->config.enable_foveated_encoding;
    config.h264_profile = negotiated->h264_profile;
    config.use_10bit_encoder = negotiated->use_10bit;
    config.use_full_range_encoding = negotiated->config.use_full_range;
    config.enable_hdr = negotiated->config.enable_hdr;
    config.encoding_gamma = negotiated->config.encoding_gamma;
    config.codec = static_cast<std::uint8_t>(negotiated->codec);
    if (!(config == session->session().openvr_config)) session->session_mut()->openvr_config = config;
  }

  orvo::dbg_connection("connection_pipeline: Send StartStream packet");
  if (auto sent = control_sender->lock()->send(ServerControlPacket{ServerControlPacket::StartStream{}});
      !sent)
    return std::unexpected(ConnectionError::Other(std::move(sent.error())));

  auto ready = control_receiver.recv(HANDSHAKE_TIMEOUT);
  if (!ready) return std::unexpected(std::move(ready.error()));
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
  auto stream_socket = orvo_sockets::connect_stream_socket(
      HANDSHAKE_TIMEOUT, client_ip, connection_settings.stream_port, protocol, connection_settings.dscp,
      connection_settings.server_send_buffer_bytes, connection_settings.server_recv_buffer_bytes,
      connection_settings.packet_size);
  if (!stream_socket) return std::unexpected(std::move(stream_socket.error()));
  // The stream receive worker notices the end of streaming within one receive, as the others do.
  if (auto set = stream_socket->set_read_timeout(STREAMING_RECV_TIMEOUT); !set)
    return std::unexpected(ConnectionError::Other(std::move(set.error())));

  // ---- streams, workers, running state -----------------------------------------------------------
  const std::uint64_t connection_id = next_connection_id.fetch_add(1);
  auto video_sender =
      stream_socket->request_stream<orvo_packets::VideoPacketHeader>(orvo_sockets::VIDEO_STREAM);
  auto game_audio_sender =
      stream_socket->request_stream<orvo_packets::EmptyHeader>(orvo_sockets::AUDIO_STREAM);
  *context->game_audio_stream.lock() = Published<AudioSender>{connection_id, game_audio_sender};
  auto microphone_receiver = stream_socket->subscribe_to_stream<orvo_packets::EmptyHeader>(
      orvo_sockets::AUDIO_STREAM, STREAM_BUFFERS);
  auto tracking_receiver = stream_socket->subscribe_to_stream<orvo_packets::Tracking>(
      orvo_sockets::TRACKING_STREAM, STREAM_BUFFERS);
  auto haptics_sender = stream_socket->request_stream<orvo_packets::Haptics>(orvo_sockets::HAPTICS_STREAM);
  auto statistics_receiver = stream_socket->subscribe_to_stream<orvo_packets::ClientStatistics>(
      orvo_sockets::STATISTICS_STREAM, STREAM_BUFFERS);

  auto [video_queue, video_receiver] =
      make_bounded_queue<VideoPacket>(connection_settings.max_queued_server_video_frames);
  *context->video_queue.lock() = Published<VideoQueueSender>{connection_id, std::move(video_queue)};
  *context->haptics_stream.lock() = Published<HapticsSender>{connection_id, std::move(haptics_sender)};

  std::vector<std::thread> workers;
  // Stops every started worker and takes this connection's senders away again: the path of a
  // failure before Streaming (the workers end at their first check, the client not streaming).
  auto abandon = [&] {
    end->set();
    { auto released = std::move(session); }  // the workers' first check needs the read lock
    for (auto& worker : workers) worker.join();
    unpublish_senders(*context, connection_id);
  };

  workers.emplace_back(
      [hostname, receiver = std::move(video_receiver), sender = std::move(video_sender)]() mutable {
        video_send_thread(hostname, std::move(receiver), std::move(sender));
      });
  workers.emplace_back([hostname, end, enabled = start_settings.audio.game_audio.has_value()] {
    if (enabled) game_audio_thread(hostname, *end);
  });

  const auto& microphone = start_settings.audio.microphone;
  const std::uint32_t microphone_rate = capabilities->microphone_sample_rate;
  if (microphone && microphone_rate == 0) {
    // A rate of 0 cannot pace playback: the microphone is left off for this connection.
    orvo::log::warn(TARGET, "The client reports a microphone sample rate of 0; the microphone stays off");
    workers.emplace_back([] {});
  } else if (microphone) {
    auto pair =
        orvo_audio::new_virtual_microphone_pair(orvo_audio::default_audio_host(), microphone->devices);
    if (!pair) {
      abandon();
      return std::unexpected(ConnectionError::Other(std::move(pair.error())));
    }
    workers.emplace_back([hostname, sink = std::move(pair->first), microphone_rate,
                          buffering = microphone->buffering,
                          receiver = std::move(microphone_receiver)]() mutable {
      microphone_thread(hostname, std::move(sink), microphone_rate, buffering, std::move(receiver));
    });
  } else {
    workers.emplace_back([] {});
  }

  *context->tracking.write() = TrackingManager(connection_settings.statistics_history_size);

  workers.emplace_back([context, hostname, start_settings, multimodal = capabilities->multimodal_protocol,
                        receiver = std::move(tracking_receiver)]() mutable {
    tracking_thread(context, hostname, start_settings, multimodal, std::move(receiver));
  });
  workers.emplace_back([context, hostname, receiver = std::move(statistics_receiver)]() mutable {
    statistics_thread(context, hostname, std::move(receiver));
  });
  workers.emplace_back(
      [hostname, control_sender, end] { real_time_config_thread(hostname, control_sender, *end); });
  workers.emplace_back([hostname, control_sender, notifier, end] {
    keep_alive_thread(hostname, control_sender, *notifier, *end);
  });
  workers.emplace_back([context, hostname, control_sender, notifier, receiver = std::move(control_receiver),
                        state = ControlState(start_settings)]() mutable {
    control_receive_thread(context, hostname, std::move(state), control_sender, std::move(receiver),
                           *notifier);
  });
  auto shared_socket = std::make_shared<orvo_sockets::StreamSocket>(std::move(*stream_socket));
  workers.emplace_back(
      [hostname, shared_socket, notifier] { stream_receive_thread(hostname, *shared_socket, *notifier); });
  workers.emplace_back(
      [hostname, lifecycle, notifier] { client_list_watcher(hostname, *lifecycle, *notifier); });

  connection_hook(connection_settings.enable_on_connect_script, true);
  if (start_settings.extra.capture.startup_video_recording) {
    orvo::log::info(TARGET, "Creating recording file");
    create_recording_file(*context, start_settings);
  }

  set_state(*session, hostname, ConnectionState::Streaming);
  context->core_event_sender.send({ServerCoreEvent::ClientConnected{}});
  orvo::dbg_connection("connection_pipeline: handshake finished; unlocking streams");

  notifier->wait(session);

  // ---- shutdown ------------------------------------------------------------------------------------
  orvo::dbg_connection("connection_pipeline: Begin connection shutdown");
  unpublish_frame_senders(*context, connection_id);
  set_state(*session, hostname, ConnectionState::Disconnecting);
  connection_hook(session->settings().connection.enable_on_disconnect_script, false);
  end->set();
  { auto released = std::move(session); }

  orvo::dbg_connection("connection_pipeline: Shutdown threads");
  // Started in the order video, game audio, microphone, tracking, statistics, real-time config,
  // keep-alive, control receive, stream receive, watcher; joined with keep-alive after the receivers.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 7, 8, 6, 9}) workers[i].join();
  unpublish_senders(*context, connection_id);
  context->core_event_sender.send({ServerCoreEvent::ClientDisconnected{}});
  orvo::dbg_connection("connection_pipeline: End");
  return {};
}

}  // namespace orvo_server_core
