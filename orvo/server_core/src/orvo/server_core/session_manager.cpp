#include "orvo/server_core/session_manager.hpp"

#include <optional>

#include "orvo/events/event.hpp"
#include "orvo/server_core/environment.hpp"

namespace orvo_server_core {

RwLock<orvo_server_io::ServerSessionManager>& SESSION_MANAGER() {
  // Never destroyed: threads left running after a bounded shutdown may still reach it.
  static auto* manager = [] {
    std::optional<std::filesystem::path> path;
    if (const orvo::Layout* layout = FILESYSTEM_LAYOUT.get()) path = layout->session();
    // Every change of the session is published as a Session event.
    auto publish = [](const orvo_session::SessionConfig& session) {
      orvo_events::send_event(
          orvo_events::EventType{orvo_events::EventType::Session{orvo_events::SessionBox(session)}});
    };
    return new RwLock<orvo_server_io::ServerSessionManager>(std::in_place, std::move(path),
                                                            std::move(publish));
  }();
  return *manager;
}

orvo_session::settings::Settings settings() {
  return SESSION_MANAGER().read()->settings();
}

}  // namespace orvo_server_core
