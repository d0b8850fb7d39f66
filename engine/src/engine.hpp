#pragma once

// The running engine behind the exported functions, and the process-wide slot that holds it.

#include <memory>

#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/server_core.hpp"

namespace kyv_mac_orvo {

struct Engine {
  // Dropped after the context's shutdown.
  orvo_server_core::CoreEventReceiver events;
  std::unique_ptr<orvo_server_core::ServerCoreContext> context;
};

// `ENGINE`: no engine or exactly one. Its lock serialises every exported call that reaches the
// engine and is taken before any lock of the server core.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine();

}  // namespace kyv_mac_orvo
