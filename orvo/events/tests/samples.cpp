/*
 * Builds the shared test samples: one EventType of each kind, in the order of EventType's
 * alternatives, each paired with the name its JSON id carries. The event tests index into this
 * list by position (2 is Session, 5 is Tracking), so reordering it breaks them. Session and
 * Tracking payloads are boxed, and the session starts from the default configuration with one
 * named connection added. The PrintTo overloads let gtest show failing events and event types as
 * their JSON.
 */
#include "samples.hpp"

#include "orvo/common/inputs.hpp"

namespace orvo_events::testing {

// The push order sets each sample's index, which must match the variant index of its kind.
std::vector<Sample> one_of_each() {
  using orvo::Pose;
  std::vector<Sample> s;
  s.push_back({"Log", {EventType::Log{{orvo::LogSeverity::Warning, "Disk almost full"}}}});
  s.push_back({"DebugGroup", {EventType::DebugGroup{{"CONNECTION", "Handshake done"}}}});
  // Starting from the default session keeps the golden Session line in step with that module's
  // defaults.
  orvo_session::SessionConfig session = orvo_session::default_session();
  // operator[] creates the connection entry when it is absent, so these two lines add one named
  // connection.
  session.client_connections["headset.client"].display_name = "Headset";
  session.client_connections["headset.client"].trusted = true;
  // Moved into its box; the local session is not used afterwards.
  s.push_back({"Session", {EventType::Session{SessionBox(std::move(session))}}});
  // Designated initialisers leave unnamed fields at their defaults.
  s.push_back({"StatisticsSummary",
               {EventType::StatisticsSummary{{.video_packets_total = 7200,
                                              .video_packets_per_sec = 144,
                                              .video_mbytes_total = 310,
                                              .video_mbits_per_sec = 29.5f,
                                              .total_latency_ms = 48.25f,
                                              .network_latency_ms = 6.5f,
                                              .encode_latency_ms = 4.0f,
                                              .decode_latency_ms = 9.75f,
                                              .packets_lost_total = 3,
                                              .packets_lost_per_sec = 0,
                                              .client_fps = 72,
                                              .server_fps = 71,
                                              .battery_hmd = 99,
                                              .hmd_plugged = true}}}});
  s.push_back({"GraphStatistics",
               {EventType::GraphStatistics{{.total_pipeline_latency_s = 0.048f,
                                            .game_time_s = 0.011f,
                                            .server_compositor_s = 0.002f,
                                            .encoder_s = 0.004f,
                                            .network_s = 0.0065f,
                                            .decoder_s = 0.00975f,
                                            .decoder_queue_s = 0.001f,
                                            .client_compositor_s = 0.003f,
                                            .vsync_queue_s = 0.01075f,
                                            .client_fps = 72.0f,
                                            .server_fps = 71.9f,
                                            .bitrate_directives = {.scaled_calculated_throughput_bps = 4.5e7f,
                                                                   .encoder_latency_limiter_bps = 6e7f,
                                                                   .requested_bitrate_bps = 3e7f},
                                            .throughput_bps = 4.0e7f,
                                            .bitrate_bps = 2.9e7f}}}});
  // Only the head motion, the first gaze and the face expression are set; the skeletons, the
  // second gaze and the two other expressions stay absent, so both present and absent forms appear
  // in the golden line.
  TrackingEvent tracking;
  orvo::DeviceMotion head;
  head.pose.position = {0.0f, 1.6f, -0.25f};
  head.angular_velocity = {0.0f, 0.5f, 0.0f};
  tracking.device_motions = {{"/user/head", head}};
  // Slot 0 holds a default pose and slot 1 holds none.
  tracking.eye_gazes = {Pose{}, std::nullopt};
  tracking.fb_face_expression = std::vector<float>{0.25f, 1.0f};
  s.push_back({"Tracking", {EventType::Tracking{TrackingBox(std::move(tracking))}}});
  s.push_back({"Buttons",
               {EventType::Buttons{{{"/user/hand/left/input/trigger/touch", {ButtonValue::Binary{true}}},
                                    {"/user/hand/left/input/trigger/value", {ButtonValue::Scalar{0.5f}}}}}}});
  s.push_back({"Haptics",
               {EventType::Haptics{{"/user/hand/left", orvo::record::Duration{0, 10'000'000}, 0.0f, 0.5f}}}});
  // One output list with two names and an empty input list, so both filled and empty lists are
  // written.
  s.push_back({"AudioDevices", {EventType::AudioDevices{{{"Speakers", "Headset (virtual)"}, {}}}}});
  // A path with non-ASCII characters checks that valid UTF-8 is written and read back intact.
  s.push_back({"DriversList", {EventType::DriversList{{"/opt/orvo/driver", "/home/user/drivers/ünïcode"}}}});
  // The single unit kind, written without a data key.
  s.push_back({"ServerRequestsSelfRestart", {EventType::ServerRequestsSelfRestart{}}});
  s.push_back({"Adb", {EventType::Adb{{0.5f}}}});
  s.push_back({"NewVersionFound", {EventType::NewVersionFound{{"20.15.0", "Faster streaming"}}}});
  return s;
}

}  // namespace orvo_events::testing

namespace orvo_events {

// gtest uses these to print values in failure messages; an event that cannot be written prints
// "(not writable)".
void PrintTo(const EventType& event_type, std::ostream* out) {
  *out << to_json(event_type).value_or("(not writable)");
}
void PrintTo(const Event& event, std::ostream* out) {
  *out << to_json(event).value_or("(not writable)");
}

}  // namespace orvo_events
