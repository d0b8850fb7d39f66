/*
 * Takes one tracking sample from the headset into the connection's shared state. A too-short HTC
 * eye-expression list is dropped first. The sample's target time goes to the statistics manager,
 * if one exists. Its device motions and hand skeletons are stored under that time in the tracking
 * manager, and a Tracking event then carries the time to the engine interface.
 */
#include "orvo/server_core/tracking_intake.hpp"

#include "orvo/common/log.hpp"

namespace orvo_server_core {

bool sanitize_face_data(orvo_packets::FaceData& face_data) {
  auto& eyes = face_data.htc_eye_expression;
  if (eyes && eyes->size() < MIN_HTC_EYE_EXPRESSIONS) {
    eyes.reset();
    return true;
  }
  return false;
}

void store_tracking_sample(ConnectionContext& context, const orvo_session::settings::Settings& settings,
                           orvo_packets::Tracking& sample) {
  if (sanitize_face_data(sample.face_data))
    orvo::log::debug("orvo_server_core::connection", "Dropped a short HTC eye-expression list");
  const auto t = orvo_packets::to_chrono(sample.target_timestamp);
  {
    auto statistics = context.statistics.write();
    if (*statistics) (*statistics)->report_tracking_received(t);
  }
  DeviceMotions motions;
  motions.reserve(sample.device_motions.size());
  for (const auto& entry : sample.device_motions) motions.emplace_back(entry.device_id, entry.motion);
  {
    auto tracking = context.tracking.write();
    tracking->report_device_motions(settings.headset.controllers, t, motions);
    // Hands 0 and 1 are cast straight to HandType; a hand whose skeleton is absent in the sample
    // is skipped.
    for (std::size_t hand = 0; hand < 2; ++hand)
      if (const auto& skeleton = sample.hand_skeletons[hand])
        tracking->report_hand_skeleton(static_cast<HandType>(hand), t, *skeleton);
  }
  // The event is sent only after the tracking write lock's scope has closed, so the poses are
  // already stored when the engine interface hears of their time.
  context.core_event_sender.send({ServerCoreEvent::Tracking{t}});
}

}  // namespace orvo_server_core
