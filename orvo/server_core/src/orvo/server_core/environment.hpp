#pragma once

// The engine's process-wide environment: its folders, set once, and the session kept in the
// configuration folder.

#include "layout.hpp"
#include "orvo/common/error.hpp"
#include "orvo/server_core/set_once.hpp"

namespace orvo_server_core {

// The engine's folders for the rest of the process; null until `initialize_environment`.
inline constinit SetOnce<orvo::Layout> FILESYSTEM_LAYOUT;

// Stores the folders, then loads the session from "session.json" of the configuration folder into
// SESSION_MANAGER and saves it back. Fails, changing nothing, when the folders were set before: a
// process runs one engine in its lifetime.
orvo::Result<void> initialize_environment(orvo::Layout layout);

}  // namespace orvo_server_core
