#pragma once

// The process-wide session storage of the server core (`SESSION_MANAGER`): the one session and the
// runtime settings derived from it, behind one read-write lock. Readers take the read lock; every
// edit, a `SessionLock` included, holds the write lock for as long as it lives.
//
// What a change publishes (the settings snapshot and the Session event) goes out after the write
// lock is released, by the releasing thread, in the order the changes were made: nobody waits for
// the session while an event is written and broadcast.

#include <memory>
#include <optional>

#include "orvo/server_core/guarded.hpp"
#include "orvo/server_io/session_manager.hpp"

namespace orvo_server_core {

using orvo_server_io::ServerSessionManager;
using Settings = orvo_session::settings::Settings;

class SessionManagerLock {
 public:
  using ReadGuard = RwLock<ServerSessionManager>::ReadGuard;

  // The write lock; releasing it publishes what changed meanwhile.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() { release(); }
    ServerSessionManager& operator*() const { return **guard_; }
    ServerSessionManager* operator->() const { return &**guard_; }
    // Releases the lock now, then publishes.
    void release();

   private:
    friend class SessionManagerLock;
    explicit WriteGuard(RwLock<ServerSessionManager>::WriteGuard guard) : guard_(std::move(guard)) {}
    std::optional<RwLock<ServerSessionManager>::WriteGuard> guard_;
  };

  explicit SessionManagerLock(ServerSessionManager manager)
      : lock_(std::move(manager), LockRank::SessionManager) {}

  ReadGuard read() const { return lock_.read(); }
  WriteGuard write() { return WriteGuard(lock_.write()); }

 private:
  RwLock<ServerSessionManager> lock_;
};

// Created on first use and never destroyed: on "session.json" of the configuration folder when
// the engine's folders are set (`FILESYSTEM_LAYOUT`), otherwise a session kept in memory only.
SessionManagerLock& SESSION_MANAGER();

// A copy of the current runtime settings, taken under the read lock.
Settings settings();

// The runtime settings as of the latest published change of the session, replaced whole after
// every change. Reading it never waits for the session lock, so the per-frame path and the
// connections' workers read their settings here.
std::shared_ptr<const Settings> settings_snapshot();

}  // namespace orvo_server_core
