#include "orvo/server_core/session_manager.hpp"

#include <mutex>
#include <optional>

#include "orvo/events/event.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/session/conversion.hpp"

namespace orvo_server_core {

namespace {

// Held only to copy or swap one pointer (never while anything else is taken).
class Snapshot {
 public:
  void store(std::shared_ptr<const Settings> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
  }
  std::shared_ptr<const Settings> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> value_;
};

Snapshot& snapshot() {
  static auto* value = new Snapshot();
  return *value;
}

void store_snapshot(const orvo_session::SessionConfig& session) {
  snapshot().store(std::make_shared<const Settings>(orvo_session::to_settings(session)));
}

}  // namespace

RwLock<orvo_server_io::ServerSessionManager>& SESSION_MANAGER() {
  // Never destroyed: threads left running after a bounded shutdown may still reach it.
  static auto* manager = [] {
    std::optional<std::filesystem::path> path;
    if (const orvo::Layout* layout = FILESYSTEM_LAYOUT.get()) path = layout->session();
    // Every change of the session refreshes the settings snapshot and is published as a Session event.
    auto publish = [](const orvo_session::SessionConfig& session) {
      store_snapshot(session);
      orvo_events::send_event(
          orvo_events::EventType{orvo_events::EventType::Session{orvo_events::SessionBox(session)}});
    };
    orvo_server_io::ServerSessionManager manager(std::move(path), std::move(publish));
    // Stored before the lock exists, so that a first reader of the snapshot takes no lock.
    snapshot().store(std::make_shared<const Settings>(manager.settings()));
    return new RwLock<orvo_server_io::ServerSessionManager>(std::move(manager), LockRank::SessionManager);
  }();
  return *manager;
}

orvo_session::settings::Settings settings() {
  return SESSION_MANAGER().read()->settings();
}

std::shared_ptr<const Settings> settings_snapshot() {
  if (auto current = snapshot().load()) return current;
  SESSION_MANAGER();  // its creation stores the first snapshot
  return snapshot().load();
}

}  // namespace orvo_server_core
