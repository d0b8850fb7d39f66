#pragma once

// The control receive worker of a connection: reads the headset's control messages, keeps the
// connection alive while they come, and turns them into server-core events, statistics reports,
// recentring and the mapping of the headset's buttons onto the emulated controller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/packets/control.hpp"
#include "orvo/server_core/connection.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/headset_inputs.hpp"
#include "orvo/settings/settings.hpp"
#include "orvo/sockets/control_socket.hpp"
#include "orvo/tracking/button_mapping.hpp"

namespace orvo_server_core {

using ControlSender = orvo_sockets::ControlSocketSender<orvo_packets::ServerControlPacket>;
using ControlReceiver = orvo_sockets::ControlSocketReceiver<orvo_packets::ClientControlPacket>;
// Shared by the real-time configuration, keep-alive and control receive workers; one message at a
// time.
using SharedControlSender = std::shared_ptr<Mutex<ControlSender>>;

// What the worker keeps: from the settings the connection started with, the mapping of the
// headset's buttons onto the emulated controller's, and which connection it serves.
struct ControlState {
  bool tracking_ref_only = false;
  // None when the controllers were off.
  std::optional<orvo_session::settings::ControllersEmulationMode> emulation_mode;
  // Maps nothing when the controllers are off or the headset's controller has no bindings.
  orvo_tracking::ButtonMappingManager button_mapping = orvo_tracking::ButtonMappingManager::mapping_nothing();
  // The connection among the stream's owners (stream_owners.hpp) and its own tracking: the
  // headset's buttons, recentring, views, play area and requests for key frames reach the engine
  // only while it has the stream (its buttons, views and play area are kept for its turn).
  std::uint64_t connection_id = 0;
  std::shared_ptr<ConnectionTracking> tracking;
  // The inputs of the headset's buttons messages dropped since the last log line about them.
  DroppedInputs dropped_inputs;

  explicit ControlState(const orvo_session::settings::Settings& start, std::uint64_t connection_id = 0,
                        std::shared_ptr<ConnectionTracking> tracking = nullptr);

  // The mapping from the current settings; `source_set` is what the headset's controller reports
  // (none: not a known controller). It takes over what the headset holds from the mapping it
  // replaces; returned are the releases of the outputs that no held input holds any more, for the
  // game.
  std::vector<orvo_packets::ButtonEntry> rebuild_button_mapping(
      const orvo_session::settings::Settings& current, const orvo_tracking::ButtonSet* source_set);
};

// Handles one message; false when the deadline must not move (a reserved text that does not read).
bool handle_control_message(ConnectionContext& context, const std::string& hostname, ControlState& state,
                            const SharedControlSender& control, orvo_packets::ClientControlPacket& message);

// While the connection streams: waits up to 500 ms per message, ends 2 s after the last one, or on a
// receive failure; then raises the connection's disconnect signal.
void control_receive_worker(ConnectionContext& context, Connection& connection, ControlState state,
                            const SharedControlSender& control, ControlReceiver receiver);

}  // namespace orvo_server_core
