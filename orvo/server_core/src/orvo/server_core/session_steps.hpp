#pragma once

// The server core context's steps on the session (the process-wide session manager): at creation,
// at shutdown, and the loading of the session file when the engine's folders are set.

namespace orvo_server_core {

// Loads the session from the configuration folder and saves it back in the current form.
void load_session();
// Drops untrusted clients; trusted ones become Disconnected, without a current address.
void clean_client_list();
// Sets every client that is neither Disconnected nor Disconnecting to Disconnecting.
void set_connected_clients_disconnecting();
// Stores the driver configuration of the current settings in the session (and the file).
void store_driver_configuration();
bool every_client_disconnected();

}  // namespace orvo_server_core
