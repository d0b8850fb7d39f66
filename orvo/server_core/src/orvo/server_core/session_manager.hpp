#pragma once

// The process-wide session storage of the server core (`SESSION_MANAGER`): the one session and the
// runtime settings derived from it, behind one read-write lock. Readers take the read lock; every
// edit, a `SessionLock` included, holds the write lock for as long as it lives.

#include "orvo/server_core/guarded.hpp"
#include "orvo/server_io/session_manager.hpp"

#include <memory>

namespace orvo_server_core {

using orvo_server_io::ServerSessionManager;
using Settings = orvo_session::settings::Settings;

// Created on first use and never destroyed: on "session.json" of the configuration folder when
// the engine's folders are set (`FILESYSTEM_LAYOUT`), otherwise a session kept in memory only.
RwLock<orvo_server_io::ServerSessionManager>& SESSION_MANAGER();

// A copy of the current runtime settings, taken under the read lock.
orvo_session::settings::Settings settings();

// The runtime settings as of the latest change of the session, replaced whole after every change.
// Reading it never waits for the session lock, so the per-frame path reads its settings here instead
// of from the session (whose write lock a handshake holds for seconds).
std::shared_ptr<const Settings> settings_snapshot();

}  // namespace orvo_server_core
