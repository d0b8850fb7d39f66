/*
 * Checks event_line, which turns one server-core event into the JSON line the streamer reads. For
 * tracking events it asks a MotionLookup for each device's motion. The cases fix each kind's exact
 * text: which kinds collapse to "other", how ids, floats and NaN are printed, and where the lookup
 * is queried. The last test feeds the output of the automatic button mapping straight into a
 * buttons line, tying the mapping's entries to what the streamer receives.
 */
#include "event_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orvo/common/inputs.hpp"
#include "orvo/tracking/button_mapping.hpp"

namespace kyv_mac_orvo {
namespace {

using namespace std::chrono_literals;
using orvo_packets::ButtonEntry;
using orvo_packets::ButtonValue;
using Event = orvo_server_core::ServerCoreEvent;

// Takes the position first and then the quaternion as x, y, z, w, although the record stores the
// orientation first.
orvo::Pose pose(float px, float py, float pz, float qx, float qy, float qz, float qw) {
  return {.orientation = {qx, qy, qz, qw}, .position = {px, py, pz}};
}

// Finds motion for no device, so every pose of a tracking line prints as null.
std::optional<orvo::DeviceMotion> no_motion(std::uint64_t, std::chrono::nanoseconds) {
  return std::nullopt;
}

TEST(EventLine, EachKindAsTheStreamerReadsIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Event event;
    std::string line;
  };
  // Property, battery, playspace, capture and latency events all give the same "other" line.
  // Button ids are written as decimal strings, so even the largest uint64 keeps every digit.
  // Binary values become 1.0 or 0.0, and floats print as the shortest double of their widened
  // value, so 0.1f reads 0.10000000149011612. A NaN coordinate becomes null, and each fov lists
  // left, right, up, down.
  const Case cases[] = {
      {{Event::ClientConnected{}}, R"({"event":"connected"})"},
      {{Event::ClientDisconnected{}}, R"({"event":"disconnected"})"},
      {{Event::RequestIdr{}}, R"({"event":"idr"})"},
      {{Event::ShutdownPending{}}, R"({"event":"shutdown"})"},
      {{Event::RestartPending{}}, R"({"event":"restart"})"},
      {{Event::SetOpenvrProperty{.device_id = 7, .property = {}}}, R"({"event":"other"})"},
      {{Event::Battery{{.device_id = orvo::HEAD_ID, .gauge_value = 0.5f, .is_plugged = true}}},
       R"({"event":"other"})"},
      {{Event::PlayspaceSync{{2.0f, 3.0f}}}, R"({"event":"other"})"},
      {{Event::CaptureFrame{}}, R"({"event":"other"})"},
      {{Event::GameRenderLatencyFeedback{5ms}}, R"({"event":"other"})"},
      {{Event::Buttons{}}, R"({"event":"buttons","values":[]})"},
      {{Event::Buttons{{
           ButtonEntry{.path_id = std::numeric_limits<std::uint64_t>::max(),
                       .value = {ButtonValue::Binary{true}}},
           ButtonEntry{.path_id = 1, .value = {ButtonValue::Binary{false}}},
           ButtonEntry{.path_id = 2, .value = {ButtonValue::Scalar{0.25f}}},
           ButtonEntry{.path_id = 3, .value = {ButtonValue::Scalar{0.1f}}},
       }}},
       R"({"event":"buttons","values":[{"id":"18446744073709551615","value":1.0},{"id":"1","value":0.0},)"
       R"({"id":"2","value":0.25},{"id":"3","value":0.10000000149011612}]})"},
      {{Event::Views{.poses = {pose(-0.032f, 0, 0, 0, 0, 0, 1), pose(0.032f, 0, nan, 0, 0, 0, 1)},
                     .fovs = {orvo::Fov{-0.9f, 0.7f, 0.8f, -0.85f}, orvo::Fov{-0.7f, 0.9f, 0.8f, -0.85f}}}},
       R"({"event":"views","views":[)"
       R"({"fov":[-0.8999999761581421,0.699999988079071,0.800000011920929,-0.8500000238418579],)"
       R"("p":[-0.03200000151991844,0.0,0.0],"q":[0.0,0.0,0.0,1.0]},)"
       R"({"fov":[-0.699999988079071,0.8999999761581421,0.800000011920929,-0.8500000238418579],)"
       R"("p":[0.03200000151991844,0.0,null],"q":[0.0,0.0,0.0,1.0]}]})"},
      {{Event::Tracking{12345ns}}, R"({"event":"tracking","poses":[null,null,null],"timestamp":12345})"},
  };
  // The same lookup answers every case; only the tracking kind calls it.
  for (const auto& c : cases) EXPECT_EQ(event_line(c.event, &no_motion), c.line);
}

// The poses come from the tracking history at the sample time, looked up when the line is written.
TEST(EventLine, TrackingLooksUpHeadAndHandsAtTheSampleTime) {
  std::vector<std::pair<std::uint64_t, std::chrono::nanoseconds>> asked;
  // Records every query and answers only for the head, at height 1.5, so both hands print null.
  const MotionLookup head_only = [&](std::uint64_t device, std::chrono::nanoseconds timestamp) {
    asked.emplace_back(device, timestamp);
    std::optional<orvo::DeviceMotion> motion;
    if (device == orvo::HEAD_ID) motion = orvo::DeviceMotion{.pose = pose(0, 1.5f, 0, 0, 0, 0, 1)};
    return motion;
  };
  EXPECT_EQ(
      event_line({Event::Tracking{987654321ns}}, head_only),
      R"({"event":"tracking","poses":[{"p":[0.0,1.5,0.0],"q":[0.0,0.0,0.0,1.0]},null,null],"timestamp":987654321})");
  // The lookup is asked once each for the head, the left hand and the right hand, in that order.
  // Every query uses the event's own sample timestamp, not the time the line is written.
  const std::vector<std::pair<std::uint64_t, std::chrono::nanoseconds>> expected = {
      {orvo::HEAD_ID, 987654321ns}, {orvo::HAND_LEFT_ID, 987654321ns}, {orvo::HAND_RIGHT_ID, 987654321ns}};
  EXPECT_EQ(asked, expected);
}

// A trigger pulled to 0.9 on the headset's touch controller, mapped for an emulated controller that
// has a trigger click, reaches the streamer's line as both the click and the value.
TEST(EventLine, TriggerValueMappedOntoAControllerWithATriggerClickGivesBothInputs) {
  using Mode = orvo_session::settings::ControllersEmulationMode;
  // The click threshold is 0.5 with a 0.05 deviation, so a 0.9 pull counts as a click. The mapping
  // then reports the click as 1.0 beside the raw value.
  orvo_session::settings::AutomaticButtonMappingConfig config{};
  config.click_threshold = {.value = 0.5f, .deviation = 0.05f};
  config.touch_threshold = {.value = 0.1f, .deviation = 0.05f};
  config.force_threshold = 0.8f;
  const auto& touch_controller =
      orvo::CONTROLLER_PROFILE_INFO->at(orvo::QUEST_CONTROLLER_PROFILE_ID).button_set;
  const std::string expected = R"({"event":"buttons","values":[{"id":")" +
                               std::to_string(orvo::RIGHT_TRIGGER_CLICK_ID) + R"(","value":1.0},{"id":")" +
                               std::to_string(orvo::RIGHT_TRIGGER_VALUE_ID) +
                               R"(","value":0.8999999761581421}]})";
  // All three emulated controllers have a trigger click, so each mode must give the same two
  // entries, the click before the value.
  for (const Mode& mode : {Mode{Mode::Pico4{}}, Mode{Mode::ValveIndex{}}, Mode{Mode::ViveWand{}}}) {
    auto mapping = orvo_tracking::ButtonMappingManager::new_automatic(touch_controller, mode, config);
    const auto entries =
        mapping.map_button({.path_id = orvo::RIGHT_TRIGGER_VALUE_ID, .value = {ButtonValue::Scalar{0.9f}}});
    EXPECT_EQ(event_line(Event{Event::Buttons{entries}}, no_motion), expected);
  }
}

}  // namespace
}  // namespace kyv_mac_orvo
