#include "orvo/server_core/session_steps.hpp"

namespace orvo_server_core {

// The engine keeps no session yet: no client is known, nothing is stored.

void load_session() {}

void clean_client_list() {}

void set_connected_clients_disconnecting() {}

void store_driver_configuration() {}

bool every_client_disconnected() {
  return true;
}

}  // namespace orvo_server_core
