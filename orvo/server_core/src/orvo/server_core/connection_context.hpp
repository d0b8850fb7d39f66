#pragma once

// The state that the server core context shares, by reference count, with the handshake thread,
// the connection threads and the local web server. Each field has its own lock; where code holds
// two, the session lock comes first (see README.md).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvo/packets/control.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/joinable_thread.hpp"
#include "orvo/server_core/server_core_event.hpp"

namespace orvo_server_core {

struct ConnectionContext {
  explicit ConnectionContext(CoreEventSender sender) : core_event_sender(std::move(sender)) {}

  // Cloned by every sender of events; sending never blocks.
  const CoreEventSender core_event_sender;
  // The latest parameter sets with their codec.
  Mutex<std::optional<orvo_packets::DecoderInitializationConfig>> decoder_config;
  // One per connected client; joined by the handshake thread when it ends.
  Mutex<std::vector<JoinableThread>> connection_threads;
  // Host names whose entries leave the client list when their connection ends.
  Mutex<std::set<std::string>> clients_to_remove;
};

}  // namespace orvo_server_core
