// The engine's poll lines as the streamer reads them: each server core event the engine reports,
// written by the engine's event line and taken in by the streamer's event intake, lands in the
// bridge where the runtime looks for it.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "event_intake.hpp"
#include "event_line.hpp"
#include "kyv/input_slots.hpp"
#include "orvo/common/inputs.hpp"

namespace {

using namespace std::chrono_literals;
using Event = orvo_server_core::ServerCoreEvent;
using kyv::streamer::IntakeResult;

// The engine as event intake sees it: the engine's own ids, and the lines of reported events.
struct Engine {
  // These are static so that path_id and poll, passed as plain function pointers in EngineApi, can
  // reach them. The fixture clears lines for each test.
  static inline std::deque<std::string> lines;
  static inline kyv_mac_orvo::MotionLookup motion;

  // Turns an event into the line the engine would write, using motion to look up device poses.
  static void report(const Event& event) { lines.push_back(kyv_mac_orvo::event_line(event, motion)); }
  static uint64_t path_id(const char* path) { return orvo::hash_string(path); }
  // Returns 0 when no line is queued and -2 when the line plus its terminator does not fit; the
  // line has already been popped by then, so it is lost. Otherwise it returns the length without
  // the terminator, so a 10-character line needs a capacity of 11.
  static int64_t poll(char* buffer, size_t capacity) {
    if (lines.empty()) return 0;
    const std::string line = lines.front();
    lines.pop_front();
    if (line.size() + 1 > capacity) return -2;
    std::snprintf(buffer, capacity, "%s", line.c_str());
    return static_cast<int64_t>(line.size());
  }
  static kyv::streamer::EngineApi api() {
    kyv::streamer::EngineApi api{};
    api.path_id = path_id;
    api.poll = poll;
    return api;
  }
};

struct KeyFrames final : kyv::streamer::FrameSink {
  void submit(const kyv::bridge::KyvSlot&) override {}
  void request_key_frame() override { ++requests; }
  int requests = 0;
};

class EventLineContract : public ::testing::Test {
 protected:
  EventLineContract() {
    Engine::lines.clear();
    // By default no device has motion, so Tracking events carry no poses unless a test replaces
    // this.
    Engine::motion = [](std::uint64_t, std::chrono::nanoseconds) {
      return std::optional<orvo::DeviceMotion>();
    };
    kyv::bridge::initialise_header(*bridge);
    // Input ids are built through the same path_id, so they match the hash_string ids that the
    // events carry.
    ids = kyv::streamer::build_input_ids(api);
    output = std::tmpfile();
    intake = std::make_unique<kyv::streamer::EventIntake>(api, *bridge, sink, ids, output);
  }
  ~EventLineContract() override { std::fclose(output); }

  // Each event is reported and taken in by its own pass, so the effect of each event can be
  // checked on its own.
  IntakeResult take(const Event& event) {
    Engine::report(event);
    return intake->run_pass();
  }

  kyv::streamer::EngineApi api = Engine::api();
  std::unique_ptr<kyv::bridge::KyvBridge> bridge = std::make_unique_for_overwrite<kyv::bridge::KyvBridge>();
  KeyFrames sink;
  kyv::streamer::InputIds ids{};
  std::FILE* output = nullptr;
  std::unique_ptr<kyv::streamer::EventIntake> intake;
};

TEST_F(EventLineContract, ConnectionKeyFramesAndRequestsToEnd) {
  EXPECT_EQ(take({Event::ClientConnected{}}), IntakeResult::kContinue);
  EXPECT_EQ(bridge->connected, 1u);
  // The count is taken after connecting, so only the request caused by RequestIdr is compared,
  // whatever the connection itself asked for.
  const int after_connect = sink.requests;
  EXPECT_EQ(take({Event::RequestIdr{}}), IntakeResult::kContinue);
  EXPECT_EQ(sink.requests, after_connect + 1);
  EXPECT_EQ(take({Event::Battery{}}), IntakeResult::kContinue) << "other events are skipped";
  EXPECT_EQ(take({Event::ClientDisconnected{}}), IntakeResult::kContinue);
  EXPECT_EQ(bridge->connected, 0u);
  // Both shutdown and restart end the intake with kEngineRequest, unlike every event before them.
  EXPECT_EQ(take({Event::ShutdownPending{}}), IntakeResult::kEngineRequest);
  EXPECT_EQ(take({Event::RestartPending{}}), IntakeResult::kEngineRequest);
}

TEST_F(EventLineContract, TrackingAndViewsReachTheBridge) {
  const orvo::Pose head{.orientation = {0, 0.6f, 0, 0.8f}, .position = {0.1f, 1.6f, -0.2f}};
  const orvo::Pose right{.orientation = {0, 0, 0, 1}, .position = {0.2f, 1.1f, -0.4f}};
  // Only the head and the right hand have motion. Bridge index 0 gets the head and index 2 the
  // right hand, while index 1, which gets nothing, stays invalid.
  Engine::motion = [&](std::uint64_t device, std::chrono::nanoseconds) {
    std::optional<orvo::DeviceMotion> found;
    if (device == orvo::HEAD_ID) found = orvo::DeviceMotion{.pose = head};
    if (device == orvo::HAND_RIGHT_ID) found = orvo::DeviceMotion{.pose = right};
    return found;
  };
  take({Event::Tracking{123'456'789'012ns}});
  // The tracking time is copied in nanoseconds, unchanged.
  EXPECT_EQ(bridge->trackingTimestamp, 123'456'789'012u);
  EXPECT_EQ(bridge->devicePoses[0].valid, 1u);
  EXPECT_EQ(bridge->devicePoses[0].q[1], 0.6f);
  EXPECT_EQ(bridge->devicePoses[0].p[1], 1.6f);
  EXPECT_EQ(bridge->devicePoses[1].valid, 0u);
  EXPECT_EQ(bridge->devicePoses[2].valid, 1u);
  EXPECT_EQ(bridge->devicePoses[2].p[2], -0.4f);

  const orvo::Fov left_fov{-0.9f, 0.7f, 0.8f, -0.85f}, right_fov{-0.7f, 0.9f, 0.8f, -0.85f};
  take({Event::Views{
      .poses = {orvo::Pose{.position = {-0.032f, 0, 0}}, orvo::Pose{.position = {0.032f, 0, 0}}},
      .fovs = {left_fov, right_fov}}});
  EXPECT_EQ(bridge->viewPoses[0].p[0], -0.032f);
  EXPECT_EQ(bridge->viewPoses[1].p[0], 0.032f);
  EXPECT_EQ(bridge->viewPoses[1].valid, 1u);
  // Each eye's four field-of-view values must arrive in the bridge in the same order they were
  // given.
  const float expected_fovs[2][4] = {{-0.9f, 0.7f, 0.8f, -0.85f}, {-0.7f, 0.9f, 0.8f, -0.85f}};
  for (int eye = 0; eye < 2; ++eye) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bridge->viewFov[eye][k], expected_fovs[eye][k]) << eye << " " << k;
  }
}

// Every input slot by the engine's id of its path: pressed binary inputs and scalar values.
TEST_F(EventLineContract, ButtonsReachTheirInputSlots) {
  Event::Buttons buttons;
  for (const auto& slot : kyv::bridge::kInputSlots) {
    orvo_packets::ButtonValue value;
    if (slot.kind == kyv::bridge::InputKind::Binary) {
      value.value = orvo_packets::ButtonValue::Binary{true};
    } else {
      // Each scalar slot gets a distinct value that is exact in binary, so exact float comparison
      // holds. For example, index 3 gives 4 / 32 = 0.125.
      value.value = orvo_packets::ButtonValue::Scalar{static_cast<float>(slot.index + 1) / 32.0f};
    }
    // Entries are named by the hash of the slot path, the same id that build_input_ids obtained
    // through path_id.
    buttons.entries.push_back({.path_id = orvo::hash_string(slot.path), .value = value});
  }
  take({buttons});
  for (const auto& slot : kyv::bridge::kInputSlots) {
    const float expected =
        slot.kind == kyv::bridge::InputKind::Binary ? 1.0f : static_cast<float>(slot.index + 1) / 32.0f;
    EXPECT_EQ(bridge->inputValues[slot.index], expected) << slot.path;
  }
}

}  // namespace
