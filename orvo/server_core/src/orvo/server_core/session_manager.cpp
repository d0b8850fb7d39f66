#include "orvo/server_core/session_manager.hpp"

#include <deque>

#include "orvo/events/event.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/session/conversion.hpp"

namespace orvo_server_core {

namespace {

using orvo_session::SessionConfig;

Mutex<std::shared_ptr<const Settings>>& snapshot() {
  static auto* value = new Mutex<std::shared_ptr<const Settings>>(LockRank::SettingsSnapshot);
  return *value;
}

void store_snapshot(std::shared_ptr<const Settings> settings) {
  // The old snapshot is let go after the lock, so its last reader never frees it under the lock.
  auto guard = snapshot().lock();
  guard->swap(settings);
}

// Sessions changed under the write lock, oldest first, waiting to be published.
Mutex<std::deque<std::shared_ptr<const SessionConfig>>>& pending() {
  static auto* value =
      new Mutex<std::deque<std::shared_ptr<const SessionConfig>>>(LockRank::SessionPublications);
  return *value;
}

// One thread publishes at a time, so the events leave in the order of the changes.
Mutex<bool>& publisher() {
  static auto* value = new Mutex<bool>(LockRank::SessionPublisher);
  return *value;
}

void publish_pending() {
  auto publishing = publisher().lock();
  for (;;) {
    std::shared_ptr<const SessionConfig> session;
    {
      auto queue = pending().lock();
      if (queue->empty()) return;
      session = std::move(queue->front());
      queue->pop_front();
    }
    store_snapshot(std::make_shared<const Settings>(orvo_session::to_settings(*session)));
    orvo_events::send_event(
        orvo_events::EventType{orvo_events::EventType::Session{orvo_events::SessionBox(*session)}});
  }
}

}  // namespace

void SessionManagerLock::WriteGuard::release() {
  if (!guard_) return;
  guard_.reset();
  publish_pending();
}

SessionManagerLock& SESSION_MANAGER() {
  // Never destroyed: threads left running after a bounded shutdown may still reach it.
  static auto* manager = [] {
    std::optional<std::filesystem::path> path;
    if (const orvo::Layout* layout = FILESYSTEM_LAYOUT.get()) path = layout->session();
    // Called under the write lock: the change is queued and published once the lock is released.
    auto publish = [](const SessionConfig& session) {
      pending().lock()->push_back(std::make_shared<const SessionConfig>(session));
    };
    ServerSessionManager manager(std::move(path), std::move(publish));
    // Stored before the lock exists, so that a first reader of the snapshot takes no lock.
    store_snapshot(std::make_shared<const Settings>(manager.settings()));
    return new SessionManagerLock(std::move(manager));
  }();
  return *manager;
}

Settings settings() {
  return SESSION_MANAGER().read()->settings();
}

std::shared_ptr<const Settings> settings_snapshot() {
  {
    auto current = snapshot().lock();
    if (*current) return *current;
  }
  SESSION_MANAGER();  // its creation stores the first snapshot
  return *snapshot().lock();
}

}  // namespace orvo_server_core
