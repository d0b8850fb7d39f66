#pragma once

// The tracking loop of one connection: each tracking packet from the headset is stored in the
// tracking manager (recentred and offset-corrected), forwarded to the face, body and VMC sinks,
// turned into hand-gesture buttons, published as a tracking event (the events module's road) while
// the extra setting `log_tracking` is on, and finally announced to the engine interface, which then looks the
// sample's poses up by its time.
//
// The loop reaches its connection only through `TrackingConnection`, which the connection pipeline
// implements over the connection context, the session manager and the statistics manager.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/sockets/stream_socket.hpp"
#include "orvo/tracking/button_mapping.hpp"
#include "orvo/tracking/hand_gestures.hpp"
#include "orvo/tracking/tracking_manager.hpp"
#include "orvo/tracking/tracking_sinks.hpp"

namespace orvo_session::settings {
struct Settings;
}

namespace orvo_tracking {

class TrackingConnection {
 public:
  virtual ~TrackingConnection() = default;

  // Calls `read` with the current settings.
  virtual void read_settings(const std::function<void(const orvo_session::settings::Settings&)>& read) = 0;
  // Calls `write` with the current settings and the tracking manager under its write lock. Nothing
  // leaves the engine from inside `write`.
  virtual void write_tracking(
      const std::function<void(const orvo_session::settings::Settings&, TrackingManager&)>& write) = 0;
  // Calls `read` with the tracking manager under its read lock.
  virtual void read_tracking(const std::function<void(const TrackingManager&)>& read) = 0;
  // Calls `use` with the connection's hand-gesture manager under its mutex.
  virtual void use_hand_gestures(const std::function<void(HandGestureManager&)>& use) = 0;

  // Whether the connection's headset has the stream now. While another headset has it, this one's
  // packets are read and dropped: nothing of them is stored, reported or sent.
  virtual bool has_stream() = 0;

  // Tells the statistics manager, when there is one, that the sample of time `t` arrived.
  virtual void report_tracking_received(Timestamp t) = 0;
  // The "buttons" and "tracking" reports to the engine interface; a failed send is ignored.
  virtual void send_buttons(std::vector<orvo_packets::ButtonEntry> entries) = 0;
  virtual void send_tracking(Timestamp t) = 0;
};

// The eyes-closed reading uses the first and third HTC eye-expression weights.
inline constexpr std::size_t MIN_HTC_EYE_EXPRESSIONS = 3;

// Drops what the headset sent that cannot be read safely: an HTC eye-expression list shorter than
// the weights read from it. True when something was dropped.
bool sanitize_face_data(orvo_packets::FaceData& face_data);

class TrackingLoop {
 public:
  // The gesture mapping and the sinks come from the settings taken when the connection started
  // and stay for the connection; the current settings decide, packet by packet, whether they are
  // used. A sink that cannot be created is absent, silently.
  TrackingLoop(const orvo_session::settings::Settings& start_settings, bool multimodal_protocol,
               TrackingConnection& connection);

  // Everything the loop does with one decoded packet: nothing while another headset has the stream.
  void process(orvo_packets::Tracking packet);

  bool has_face_sink() const { return face_sink_.has_value(); }
  bool has_body_sink() const { return body_sink_.has_value(); }
  bool has_vmc_sink() const { return vmc_sink_.has_value(); }
  bool has_gesture_mapping() const { return gesture_mapping_.has_value(); }

 private:
  TrackingConnection& connection_;
  bool multimodal_protocol_;
  std::optional<ButtonMappingManager> gesture_mapping_;
  std::optional<FaceTrackingSink> face_sink_;
  std::optional<BodyTrackingSink> body_sink_;
  std::optional<VMCSink> vmc_sink_;
};

// Counts the packets of a stream that did not decode and were skipped, with a warning for the 1st,
// 10th, 100th... so that a headset sending nothing else cannot flood the log.
class SkippedPackets {
 public:
  explicit SkippedPackets(std::string_view stream) : stream_(stream) {}
  void skip(const orvo::Error& error);
  std::size_t count() const { return count_; }

 private:
  std::string_view stream_;
  std::size_t count_ = 0;
  std::size_t next_warning_ = 1;
};

// The tracking receive worker's body: while `is_streaming()` holds, waits up to 500 ms for a
// packet and processes it; a packet that does not decode is skipped and counted. Returns when the
// stream breaks (the connection itself goes on), with the number of packets skipped. The sinks
// close when `loop` is dropped.
std::size_t run_tracking_loop(TrackingLoop& loop,
                              orvo_sockets::StreamReceiver<orvo_packets::Tracking>& receiver,
                              const std::function<bool()>& is_streaming);

}  // namespace orvo_tracking
