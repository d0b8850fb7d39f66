#pragma once

// What the tracking loop of one connection reaches of the engine: the session's settings, the
// context's tracking manager and statistics, the engine interface's event channel, and the
// connection's own hand-gesture manager.

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/hand_gestures.hpp"
#include "orvo/server_core/tracking_loop.hpp"

namespace orvo_server_core {

class ContextTrackingConnection final : public TrackingConnection {
 public:
  explicit ContextTrackingConnection(ConnectionContext& context) : context_(context) {}

  void read_settings(const std::function<void(const orvo_session::settings::Settings&)>& read) override;
  // The settings snapshot, then the tracking manager's write lock.
  void write_tracking(
      const std::function<void(const orvo_session::settings::Settings&, TrackingManager&)>& write) override;
  void read_tracking(const std::function<void(const TrackingManager&)>& read) override;
  void use_hand_gestures(const std::function<void(HandGestureManager&)>& use) override;

  void report_tracking_received(Timestamp t) override;
  void send_buttons(std::vector<orvo_packets::ButtonEntry> entries) override;
  void send_tracking(Timestamp t) override;

 private:
  ConnectionContext& context_;
  Mutex<HandGestureManager> hand_gestures_{LockRank::HandGestures};
};

}  // namespace orvo_server_core
