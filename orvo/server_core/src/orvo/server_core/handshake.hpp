#pragma once

#include <memory>

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/lifecycle.hpp"

namespace orvo_server_core {

// The handshake thread's body: looks for headset clients to connect until the lifecycle reads
// Stopping, then joins the connection threads it started.
void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle);

}  // namespace orvo_server_core
