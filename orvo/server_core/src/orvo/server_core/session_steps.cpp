/*
 * Runs the server core's start and shutdown steps on the process-wide session, each as one short
 * critical section: the three edits take the write lock, whose release publishes the change, while
 * the disconnect check takes only the read lock.
 */
#include "orvo/server_core/session_steps.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "orvo/server_core/openvr_config.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {

using orvo::ConnectionState;
using orvo_web_requests::ClientListAction;

void clean_client_list() {
  SESSION_MANAGER().write()->clean_client_list();
}

void set_connected_clients_disconnecting() {
  auto manager = SESSION_MANAGER().write();
  // Names are collected first and updated in a second pass, because update_client_list may change
  // the client list that the first loop walks.
  std::vector<std::string> connected;
  for (const auto& [name, client] : manager->client_list()) {
    if (client.connection_state != ConnectionState::Disconnected &&
        client.connection_state != ConnectionState::Disconnecting) {
      connected.push_back(name);
    }
  }
  for (const std::string& name : connected) {
    manager->update_client_list(
        name, ClientListAction{ClientListAction::SetConnectionState{ConnectionState::Disconnecting}});
  }
}

void store_driver_configuration() {
  auto manager = SESSION_MANAGER().write();
  // The configuration is built from the session read under this same write lock, so no other
  // change can land between reading it and storing the result.
  auto config = contruct_openvr_config(manager->session());
  manager->session_mut()->openvr_config = std::move(config);
}

bool every_client_disconnected() {
  const auto manager = SESSION_MANAGER().read();
  // An empty client list counts as every client disconnected.
  return std::ranges::all_of(manager->client_list(), [](const auto& entry) {
    return entry.second.connection_state == ConnectionState::Disconnected;
  });
}

}  // namespace orvo_server_core
