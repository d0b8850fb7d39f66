#pragma once

// What the tracking loop of one connection reaches of the engine: the current settings, the
// context's tracking manager and statistics, the engine interface's event channel, and the
// connection's own hand-gesture manager.

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/tracking/hand_gestures.hpp"
#include "orvo/tracking/tracking_loop.hpp"

namespace orvo_server_core {

class ContextTrackingConnection final : public orvo_tracking::TrackingConnection {
 public:
  using Settings = orvo_session::settings::Settings;
  using TrackingManager = orvo_tracking::TrackingManager;

  explicit ContextTrackingConnection(ConnectionContext& context) : context_(context) {}

  // From the settings snapshot: never waits for the session's lock.
  void read_settings(const std::function<void(const Settings&)>& read) override;
  // The settings snapshot, then the tracking manager's write lock.
  void write_tracking(const std::function<void(const Settings&, TrackingManager&)>& write) override;
  void read_tracking(const std::function<void(const TrackingManager&)>& read) override;
  void use_hand_gestures(const std::function<void(orvo_tracking::HandGestureManager&)>& use) override;

  void report_tracking_received(orvo_tracking::Timestamp t) override;
  void send_buttons(std::vector<orvo_packets::ButtonEntry> entries) override;
  void send_tracking(orvo_tracking::Timestamp t) override;

 private:
  ConnectionContext& context_;
  Mutex<orvo_tracking::HandGestureManager> hand_gestures_{LockRank::HandGestures};
};

}  // namespace orvo_server_core
