/*
 * Implements one connection's tracking hooks by forwarding each call. Settings come from the
 * session's snapshot, the tracking manager through the connection's own read-write lock, and hand
 * gestures through a per-connection mutex. Stream ownership, button inputs, statistics and
 * tracking events go through the shared context, keyed by this connection's id.
 */
#include "orvo/server_core/connection_tracking.hpp"

#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/stream_owners.hpp"

namespace orvo_server_core {

void ContextTrackingConnection::read_settings(const std::function<void(const Settings&)>& read) {
  read(*settings_snapshot());
}

void ContextTrackingConnection::write_tracking(
    const std::function<void(const Settings&, TrackingManager&)>& write) {
  // The snapshot is taken before the tracking write lock, so the callback sees settings and
  // tracking together in that order.
  const auto settings = settings_snapshot();
  auto tracking = tracking_->write();
  write(*settings, *tracking);
}

void ContextTrackingConnection::read_tracking(const std::function<void(const TrackingManager&)>& read) {
  auto tracking = tracking_->read();
  read(*tracking);
}

void ContextTrackingConnection::use_hand_gestures(
    const std::function<void(orvo_tracking::HandGestureManager&)>& use) {
  auto gestures = hand_gestures_.lock();
  use(*gestures);
}

bool ContextTrackingConnection::has_stream() {
  // Ownership is decided among the context's stream owners by this connection's id.
  return holds_stream(context_, connection_id_);
}

void ContextTrackingConnection::report_tracking_received(orvo_tracking::Timestamp t) {
  // Reporting needs the write lock; with no statistics manager present the report is dropped.
  auto statistics = context_.statistics.write();
  if (*statistics) (*statistics)->report_tracking_received(t);
}

void ContextTrackingConnection::send_buttons(std::vector<orvo_packets::ButtonEntry> entries) {
  // report_inputs keeps the entries as this connection's inputs.
  report_inputs(context_, connection_id_, std::move(entries));
}

void ContextTrackingConnection::send_tracking(orvo_tracking::Timestamp t) {
  context_.core_event_sender.send({ServerCoreEvent::Tracking{t}});
}

}  // namespace orvo_server_core
