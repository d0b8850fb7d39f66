/*
 * Feeds tracking packets from the stream receiver into the shared tracking state and out to the
 * sinks. run_tracking_loop receives and decodes packets until is_streaming turns false or a
 * receive fails with an error other than try-again, counting undecodable packets through
 * SkippedPackets. TrackingLoop::process stores each packet's device motions, hand skeletons and
 * face data under the connection's tracking lock. Outside the lock it then sends face data, an
 * optional log event, hand-gesture buttons, the tracking notice, and VMC and body data built from
 * the motions as stored. The constructor creates the sinks and gesture mapping from the start
 * settings.
 */
#include "orvo/tracking/tracking_loop.hpp"

#include <algorithm>
#include <chrono>

#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/events/event.hpp"
#include "orvo/settings/settings.hpp"

namespace orvo_tracking {

namespace {

namespace ss = orvo_session::settings;

// Passed to every receive to bound each wait; a try-again error sends control back to the
// is_streaming check.
constexpr std::chrono::milliseconds kReceiveWait{500};

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The motions stored for the sample at `t`, by the packet's device ids in order.
DeviceMotions stored_motions(const TrackingManager& tracking, const std::vector<std::uint64_t>& keys,
                             Timestamp t) {
  DeviceMotions motions;
  for (const std::uint64_t id : keys)
    if (auto motion = tracking.get_device_motion(id, t)) motions.emplace_back(id, *motion);
  return motions;
}

// The tracking event of one sample: each device of the packet that has an input path with the motion
// stored for the sample, the skeletons as received, the face data as stored.
orvo_events::TrackingEvent tracking_event(const TrackingManager& tracking,
                                          const std::vector<std::uint64_t>& keys, Timestamp t,
                                          const orvo_packets::HandSkeletons& hand_skeletons) {
  orvo_events::TrackingEvent event;
  for (const std::uint64_t id : keys) {
    const auto path = orvo::DEVICE_ID_TO_PATH->find(id);
    // Devices without an input path are left out of the event.
    if (path == orvo::DEVICE_ID_TO_PATH->end()) continue;
    if (auto motion = tracking.get_device_motion(id, t))
      event.device_motions.emplace_back(path->second, *motion);
  }
  event.hand_skeletons = hand_skeletons;
  const auto& face = tracking.get_face_data();
  event.eye_gazes = face.eye_gazes;
  event.fb_face_expression = face.fb_face_expression;
  event.htc_eye_expression = face.htc_eye_expression;
  event.htc_lip_expression = face.htc_lip_expression;
  return event;
}

}  // namespace

// An eye-expression list shorter than MIN_HTC_EYE_EXPRESSIONS is dropped whole, not padded, and
// true tells the caller to log it. A missing or long-enough list is left alone and gives false.
bool sanitize_face_data(orvo_packets::FaceData& face_data) {
  auto& eyes = face_data.htc_eye_expression;
  if (eyes && eyes->size() < MIN_HTC_EYE_EXPRESSIONS) {
    eyes.reset();
    return true;
  }
  return false;
}

TrackingLoop::TrackingLoop(const ss::Settings& start_settings, bool multimodal_protocol,
                           TrackingConnection& connection)
    : connection_(connection), multimodal_protocol_(multimodal_protocol) {
  const ss::HeadsetConfig& headset = start_settings.headset;
  // The gesture mapping is built only if controllers are configured at start, and process sends
  // gesture buttons only when it exists.
  if (headset.controllers)
    gesture_mapping_ =
        ButtonMappingManager::new_automatic(hand_gesture_button_set(), headset.controllers->emulation_mode,
                                            headset.controllers->button_mapping_config);

  // The face and body sinks send from one socket on the local OSC port; it is bound once, for the
  // first that needs it.
  std::optional<orvo::Result<std::shared_ptr<LocalOscSocket>>> local_socket;
  const auto local = [&]() -> std::shared_ptr<LocalOscSocket> {
    // The bind result is kept whether it succeeded or failed. A failed bind is not retried, and
    // every sink that asks gets no socket.
    if (!local_socket) local_socket = LocalOscSocket::bind(start_settings.connection.osc_local_port);
    return *local_socket ? **local_socket : nullptr;
  };

  if (headset.face_tracking) {
    // There is no face sink when the socket could not be bound.
    if (auto socket = local()) face_sink_.emplace(headset.face_tracking->sink, std::move(socket));
  }
  if (headset.body_tracking) {
    const auto& sink = headset.body_tracking->sink;
    // A body sink that does not send OSC is built without a socket and never triggers the bind.
    if (!BodyTrackingSink::sends_osc(sink))
      body_sink_.emplace(sink, nullptr);
    else if (auto socket = local())
      body_sink_.emplace(sink, std::move(socket));
  }
  if (headset.vmc) {
    // There is no VMC sink when create fails.
    if (auto sink = VMCSink::create(*headset.vmc)) vmc_sink_.emplace(std::move(*sink));
  }
}

void TrackingLoop::process(orvo_packets::Tracking packet) {
  // The game renders the video of the headset that has the stream: with another headset's pose it
  // would show that one's view.
  if (!connection_.has_stream()) return;
  const Timestamp t = orvo_packets::to_chrono(packet.target_timestamp);
  connection_.report_tracking_received(t);
  // Sanitised before storage, so a short eye-expression list never reaches the tracking state or
  // the sinks.
  if (sanitize_face_data(packet.face_data))
    orvo::log::debug("orvo_tracking::tracking_loop", "Dropped a short HTC eye-expression list");

  auto& [left_skeleton, right_skeleton] = packet.hand_skeletons;
  auto& motions = packet.device_motions;
  // Older clients send a hand both as a skeleton and as a controller; the skeleton wins.
  if (!multimodal_protocol_) {
    // Removes the controller motion of each hand that also came as a skeleton. With the multimodal
    // protocol both are kept, and a hand kept as a controller is skipped for gestures below.
    std::erase_if(motions, [&](const orvo_packets::DeviceMotionEntry& entry) {
      return (left_skeleton && entry.device_id == orvo::HAND_LEFT_ID) ||
             (right_skeleton && entry.device_id == orvo::HAND_RIGHT_ID);
    });
  }

  orvo::record::Switch<ss::ControllersConfig> controllers;
  // Controllers are read from the current settings on every sample, so interaction changes apply
  // from the next packet.
  connection_.read_settings([&](const ss::Settings& current) { controllers = current.headset.controllers; });

  // Device ids in packet order, after the removal above. They are used to skip gestures for
  // controller-held hands and to read stored motions back.
  std::vector<std::uint64_t> keys;
  DeviceMotions received;
  keys.reserve(motions.size());
  received.reserve(motions.size());
  for (const auto& entry : motions) {
    keys.push_back(entry.device_id);
    received.emplace_back(entry.device_id, entry.motion);
  }

  // Stored under the tracking lock; what goes out of the engine (the face sink's datagrams, the
  // event) leaves once the lock is released.
  std::optional<orvo_packets::FaceData> face;
  std::optional<orvo_events::TrackingEvent> event;
  // Every state update for the sample happens in this one locked call; the face data and event are
  // copied out and sent after it returns.
  connection_.write_tracking([&](const ss::Settings& current, TrackingManager& tracking) {
    tracking.report_device_motions(current.headset.controllers, t, received);
    if (left_skeleton) tracking.report_hand_skeleton(HandType::Left, t, *left_skeleton);
    if (right_skeleton) tracking.report_hand_skeleton(HandType::Right, t, *right_skeleton);
    tracking.report_face_data(packet.face_data);
    if (face_sink_) face = tracking.get_face_data();
    if (current.extra.logging.log_tracking) event = tracking_event(tracking, keys, t, packet.hand_skeletons);
  });
  if (face) face_sink_->send_tracking(*face);
  if (event)
    orvo_events::send_event({orvo_events::EventType::Tracking{orvo_events::TrackingBox(std::move(*event))}});

  // Gestures only for a hand that is not held as a controller in this sample.
  if (controllers && controllers->hand_tracking_interaction && gesture_mapping_) {
    const auto& interaction = *controllers->hand_tracking_interaction;
    std::vector<std::vector<orvo_packets::ButtonEntry>> pressed;
    connection_.use_hand_gestures([&](HandGestureManager& gestures) {
      for (const auto& [hand_id, skeleton] :
           {std::pair{orvo::HAND_LEFT_ID, &left_skeleton}, std::pair{orvo::HAND_RIGHT_ID, &right_skeleton}}) {
        // Skips a hand whose controller motion is in this packet, or that has no skeleton.
        if (contains(keys, hand_id) || !*skeleton) continue;
        const auto active = gestures.get_active_gestures(**skeleton, interaction, hand_id);
        pressed.push_back(
            trigger_hand_gesture_actions(*gesture_mapping_, hand_id, active, interaction.only_touch));
      }
    });
    // Entries are sent after use_hand_gestures returns, one batch per hand, left first.
    for (auto& entries : pressed) connection_.send_buttons(std::move(entries));
  }

  // This sample's gesture buttons go out before the tracking notice for t.
  connection_.send_tracking(t);

  bool send_vmc = false;
  bool orientation_correction = false;
  bool send_body = false;
  // The settings are read again here, separately from the first read.
  connection_.read_settings([&](const ss::Settings& current) {
    const auto& vmc = current.headset.vmc;
    send_vmc = vmc && vmc->publish;
    orientation_correction = vmc && vmc->orientation_correction;
    send_body = current.headset.body_tracking && current.headset.body_tracking->tracked;
  });
  // Sending needs both the setting and a sink built in the constructor.
  send_vmc = send_vmc && vmc_sink_;
  send_body = send_body && body_sink_;
  // With nothing to send, the stored motions are not read back.
  if (!send_vmc && !send_body) return;

  DeviceMotions stored;
  connection_.read_tracking(
      [&](const TrackingManager& tracking) { stored = stored_motions(tracking, keys, t); });
  if (send_vmc) {
    if (left_skeleton) vmc_sink_->send_hand_tracking(HandType::Left, *left_skeleton, orientation_correction);
    if (right_skeleton)
      vmc_sink_->send_hand_tracking(HandType::Right, *right_skeleton, orientation_correction);
    vmc_sink_->send_tracking(stored, orientation_correction);
  }
  if (send_body) body_sink_->send_tracking(stored);
}

void SkippedPackets::skip(const orvo::Error& error) {
  // Warns when the count reaches next_warning_ and then waits for ten times as many. Starting from
  // 1, warnings fall on the 1st, 10th and 100th skipped packet.
  if (++count_ < next_warning_) return;
  next_warning_ *= 10;
  orvo::log::warn("orvo_tracking::tracking_loop", "Skipped a {} packet that does not decode ({} so far): {}",
                  stream_, count_, error.to_string());
}

std::size_t run_tracking_loop(TrackingLoop& loop,
                              orvo_sockets::StreamReceiver<orvo_packets::Tracking>& receiver,
                              const std::function<bool()>& is_streaming) {
  SkippedPackets skipped("tracking");
  while (is_streaming()) {
    auto data = receiver.recv(kReceiveWait);
    if (!data) {
      // A try-again error re-checks is_streaming; any other receive error ends the loop.
      if (data.error().is_try_again()) continue;
      break;
    }
    auto packet = data->get_header();
    if (!packet) {
      // A packet that does not decode is counted and skipped, and the loop goes on.
      skipped.skip(packet.error());
      continue;
    }
    loop.process(std::move(*packet));
  }
  // Returns how many packets were skipped.
  return skipped.count();
}

}  // namespace orvo_tracking
