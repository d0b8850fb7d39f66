#pragma once

// The hook scripts a connection runs, "on_connect.sh" and "on_disconnect.sh" in the configuration
// folder, each started and left to run with ACTION set to "connect" or "disconnect".

namespace orvo_server_core {

enum class HookAction { Connect, Disconnect };

// When `enabled`: logs the script's path and starts it; a script that cannot be started is a warning.
void run_connection_hook(HookAction action, bool enabled);

}  // namespace orvo_server_core
