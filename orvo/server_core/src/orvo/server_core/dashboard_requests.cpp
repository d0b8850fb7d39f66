#include "orvo/server_core/dashboard_requests.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvo/common/logging.hpp"
#include "orvo/events/event.hpp"
#include "orvo/json/source.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/frame_operations.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/web_api.hpp"
#include "orvo/server_io/firewall.hpp"
#include "orvo/server_io/openvr_paths.hpp"
#include "orvo/web_requests/server_request.hpp"

namespace orvo_server_core {

namespace {

using orvo_web_requests::ClientListAction;
using orvo_web_requests::ServerRequest;
using orvo_web_server::DashboardAnswer;
using orvo_web_server::Reply;
using orvo_web_server::SlowCall;
using EventType = orvo_events::EventType;

constexpr std::string_view TEXT = "text/plain; charset=utf-8";

Reply failure(unsigned status, std::string text) {
  return {.status = status, .body = std::move(text), .content_type = std::string(TEXT)};
}

// A failed send is ignored: the engine interface has stopped listening.
template <class E>
void send(ConnectionContext& context, E event) {
  context.core_event_sender.send({std::move(event)});
}

void publish_driver_list() {
  auto drivers = orvo_server_io::get_registered_drivers();
  if (!drivers) return;
  std::vector<std::string> paths;
  paths.reserve(drivers->size());
  for (const auto& path : *drivers) paths.push_back(path.string());
  orvo_events::send_event(EventType{EventType::DriversList{std::move(paths)}});
}

// A driver folder registered or removed, then the list published whatever came of it.
Reply register_driver(const std::filesystem::path& folder, bool add) {
  auto registered = orvo_server_io::driver_registration(std::span(&folder, 1), add);
  publish_driver_list();
  if (!registered) return failure(500, registered.error().to_string());
  return {};
}

// A client that is still connected is not removed at once: it is marked Disconnecting and leaves
// the list when its connection ends (the connection thread removes it). Adding it back before then
// takes the removal back: the entry stays, with the trust and addresses of the addition. Any other
// edit of a name that is not listed, or that is leaving, answers why it was not done. The set is
// taken before the session, in the order the connection thread takes them.
Reply update_client_list(ConnectionContext& context, const std::string& hostname, ClientListAction action) {
  using orvo_server_io::ClientEditor;
  Reply reply;
  std::optional<SessionManagerLock::WriteGuard> manager;
  {
    auto to_remove = context.clients_to_remove.lock();
    manager.emplace(SESSION_MANAGER().write());
    const auto& clients = (*manager)->client_list();
    const auto client = clients.find(hostname);
    const bool listed = client != clients.end();
    if (const auto* add = std::get_if<ClientListAction::AddIfMissing>(&action.value)) {
      if (to_remove->erase(hostname) > 0 && listed)
        (*manager)->add_back_client(hostname, add->value);
      else
        (*manager)->update_client_list(hostname, action, ClientEditor::Person);
    } else if (!listed) {
      reply = failure(
          404, "No client " + orvo::json::quoted_text(orvo::json::shorten(hostname)) + " in the client list");
    } else if (to_remove->contains(hostname)) {
      // Removed already: it goes when its connection ends.
      if (!std::holds_alternative<ClientListAction::RemoveEntry>(action.value))
        reply = failure(409, "The client " + orvo::json::quoted_text(orvo::json::shorten(hostname)) +
                                 " is being removed: add it again to keep it");
    } else {
      if (std::holds_alternative<ClientListAction::RemoveEntry>(action.value) &&
          client->second.connection_state != orvo::ConnectionState::Disconnected) {
        to_remove->insert(hostname);
        action = ClientListAction{ClientListAction::SetConnectionState{orvo::ConnectionState::Disconnecting}};
      }
      (*manager)->update_client_list(hostname, action, ClientEditor::Person);
    }
  }
  // Released, and the change published, with nothing else held.
  manager.reset();
  return reply;
}

void publish_audio_devices() {
  if (auto devices = orvo_server_io::ServerSessionManager::get_audio_devices_list()) {
    orvo_events::send_event(EventType{EventType::AudioDevices{std::move(*devices)}});
  }
}

Reply set_firewall_rules(orvo_server_io::firewall::FirewallRulesAction action,
                         const orvo_server_io::ElevatedRunner& run_elevated, const std::stop_token& stop) {
  auto done = orvo_server_io::firewall::firewall_rules(action, run_elevated, stop);
  if (!done && stop.stop_requested()) {
    // The engine stops: the prompt was closed (or the script ended) before the rules were set.
    orvo::log::warn(WEB_API_TARGET, "Setting firewall rules cancelled: the engine is stopping");
    return orvo_web_server::cancelled_reply();
  }
  if (!done) {
    orvo::log::error(WEB_API_TARGET, "Setting firewall rules failed! code: {}", done.error());
    return failure(500, "Setting firewall rules failed! code: " + std::to_string(done.error()));
  }
  orvo::log::info(WEB_API_TARGET, "Setting firewall rules succeeded!");
  return {};
}

DashboardAnswer carry_out(const std::shared_ptr<ConnectionContext>& context, ServerRequest request,
                          const orvo_server_io::ElevatedRunner& run_elevated) {
  return std::visit(
      [&](auto& variant) -> DashboardAnswer {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, ServerRequest::Log>) {
          // The dashboard's text stays on its line, whatever it holds.
          orvo::log::write(orvo::into_log_level(variant.value.severity), WEB_API_TARGET,
                           orvo::json::escaped_text(variant.value.content));
        } else if constexpr (std::is_same_v<V, ServerRequest::GetSession>) {
          // Copied under the lock, published after it.
          orvo_events::SessionBox session(SESSION_MANAGER().read()->session());
          orvo_events::send_event(EventType{EventType::Session{std::move(session)}});
        } else if constexpr (std::is_same_v<V, ServerRequest::UpdateSession>) {
          auto manager = SESSION_MANAGER().write();
          // Released at the end of this block: saved, settings rebuilt, the session published.
          auto session = manager->session_mut();
          session.session() = std::move(*variant.value);
        } else if constexpr (std::is_same_v<V, ServerRequest::SetValues>) {
          auto manager = SESSION_MANAGER().write();
          const auto before = manager->session();
          if (auto set = manager->set_values(variant.value); !set) {
            // Refused values leave the session as it was; a session that changed was not saved.
            return failure(manager->session() == before ? 400 : 500, set.error().to_string());
          }
        } else if constexpr (std::is_same_v<V, ServerRequest::UpdateClientList>) {
          return update_client_list(*context, variant.value.hostname, std::move(variant.value.action));
        } else if constexpr (std::is_same_v<V, ServerRequest::GetAudioDevices>) {
          return SlowCall([](std::stop_token) {
            publish_audio_devices();
            return Reply{};
          });
        } else if constexpr (std::is_same_v<V, ServerRequest::CaptureFrame>) {
          send(*context, ServerCoreEvent::CaptureFrame{});
        } else if constexpr (std::is_same_v<V, ServerRequest::InsertIdr>) {
          send(*context, ServerCoreEvent::RequestIdr{});
        } else if constexpr (std::is_same_v<V, ServerRequest::StartRecording>) {
          if (!FILESYSTEM_LAYOUT.get())
            return failure(500, "Cannot record: the engine's folders are not set");
          create_recording_file(*context, *settings_snapshot());
        } else if constexpr (std::is_same_v<V, ServerRequest::StopRecording>) {
          context->recording_file.lock()->reset();
        } else if constexpr (std::is_same_v<V, ServerRequest::FirewallRules>) {
          return SlowCall([action = variant.value, run_elevated](std::stop_token stop) {
            return set_firewall_rules(action, run_elevated, stop);
          });
        } else if constexpr (std::is_same_v<V, ServerRequest::RegisterOrvoDriver>) {
          const orvo::Layout* layout = FILESYSTEM_LAYOUT.get();
          if (!layout) return failure(500, "Cannot register the driver: the engine's folders are not set");
          return register_driver(layout->openvr_driver_root_dir, true);
        } else if constexpr (std::is_same_v<V, ServerRequest::UnregisterDriver>) {
          return register_driver(std::filesystem::path(variant.value), false);
        } else if constexpr (std::is_same_v<V, ServerRequest::GetDriverList>) {
          publish_driver_list();
        } else if constexpr (std::is_same_v<V, ServerRequest::RestartSteamvr>) {
          send(*context, ServerCoreEvent::RestartPending{});
        } else if constexpr (std::is_same_v<V, ServerRequest::ShutdownSteamvr>) {
          send(*context, ServerCoreEvent::ShutdownPending{});
        } else {
          static_assert(sizeof(V) == 0, "a request without its effect");
        }
        return Reply{};
      },
      request.value);
}

}  // namespace

DashboardAnswer carry_out_dashboard_request(const std::shared_ptr<ConnectionContext>& context,
                                            std::string_view body,
                                            const orvo_server_io::ElevatedRunner& run_elevated) {
  auto request = orvo::record::from_text<ServerRequest>(body);
  if (!request) return failure(400, request.error().text());
  return carry_out(context, std::move(*request), run_elevated);
}

}  // namespace orvo_server_core
