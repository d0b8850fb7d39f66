#pragma once

// The server core context's steps on the session (the process-wide session manager,
// session_manager.hpp) at its creation and its shutdown.

namespace orvo_server_core {

// Drops untrusted clients; trusted ones become Disconnected, without a current address.
void clean_client_list();
// Sets every client that is neither Disconnected nor Disconnecting to Disconnecting.
void set_connected_clients_disconnecting();
// Stores the driver configuration of the current settings in the session (and the file).
void store_driver_configuration();
bool every_client_disconnected();

}  // namespace orvo_server_core
