#pragma once

// What the tracking loop of one connection reaches of the engine: the current settings, the
// connection's own tracking manager and hand-gesture manager, and, while its headset has the stream,
// the context's statistics and the engine interface's event channel.

#include <cstdint>
#include <memory>

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/tracking/hand_gestures.hpp"
#include "orvo/tracking/tracking_loop.hpp"

namespace orvo_server_core {

class ContextTrackingConnection final : public orvo_tracking::TrackingConnection {
 public:
  using Settings = orvo_session::settings::Settings;
  using TrackingManager = orvo_tracking::TrackingManager;

  // `tracking` is the connection's own, which the context publishes while the connection (named by
  // `connection_id` among the stream's owners) has the stream.
  ContextTrackingConnection(ConnectionContext& context, std::uint64_t connection_id,
                            std::shared_ptr<ConnectionTracking> tracking)
      : context_(context), connection_id_(connection_id), tracking_(std::move(tracking)) {}

  // From the settings snapshot: never waits for the session's lock.
  void read_settings(const std::function<void(const Settings&)>& read) override;
  // The settings snapshot, then the connection's tracking manager's write lock.
  void write_tracking(const std::function<void(const Settings&, TrackingManager&)>& write) override;
  void read_tracking(const std::function<void(const TrackingManager&)>& read) override;
  void use_hand_gestures(const std::function<void(orvo_tracking::HandGestureManager&)>& use) override;
  // Its senders are the published ones (stream_owners.hpp).
  bool has_stream() override;

  void report_tracking_received(orvo_tracking::Timestamp t) override;
  // Kept as the connection's inputs, and sent while it has the stream (report_inputs).
  void send_buttons(std::vector<orvo_packets::ButtonEntry> entries) override;
  void send_tracking(orvo_tracking::Timestamp t) override;

 private:
  ConnectionContext& context_;
  std::uint64_t connection_id_;
  std::shared_ptr<ConnectionTracking> tracking_;
  Mutex<orvo_tracking::HandGestureManager> hand_gestures_{LockRank::HandGestures};
};

}  // namespace orvo_server_core
