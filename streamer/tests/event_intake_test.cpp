/*
 * Tests EventIntake, which polls the engine for JSON event lines and writes tracking, view, button
 * and connection state into the bridge. It also tests the validators that intake uses for poses,
 * fields of view and input ids. Events are queued on ScriptedEngine and drained by run_pass. The
 * tests then check the bridge fields, the key-frame requests at the RecordingSink, and the text
 * the intake prints to a tmpfile.
 */
#include "event_intake.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"

namespace kyv::streamer {
namespace {

using bridge::KyvPose;
using nlohmann::json;
using testing::RecordingSink;
using testing::ScriptedEngine;

// Captures what the intake prints.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  // Flushes before rewinding so that everything the intake printed through its FILE pointer is
  // read back.
  std::string text() const {
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) all.append(chunk, n);
    return all;
  }

 private:
  std::FILE* file_;
};

class Intake : public ::testing::Test {
 protected:
  Intake() {
    // The reset must come before build_input_ids. path_id numbers from 1000 by the length of its
    // list, so paths left over from an earlier test would shift every id.
    ScriptedEngine::reset();
    bridge::initialise_header(*bridge);
    ids = build_input_ids(api);
    intake = std::make_unique<EventIntake>(api, *bridge, sink, ids, out.file());
  }

  EngineApi api = ScriptedEngine::api();
  // make_unique_for_overwrite leaves the bridge uninitialised, so the tests rely on
  // initialise_header for known starting values, such as the -0.85 field-of-view default checked
  // below.
  std::unique_ptr<bridge::KyvBridge> bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
  RecordingSink sink;
  InputIds ids{};
  Output out;
  std::unique_ptr<EventIntake> intake;
};

// The 24 paths are 12 per hand, left hand first. Index 19 gets id 1019 because path_id returns
// 1000 plus its call order.
TEST_F(Intake, InputIdsAreAskedForTheTwentyFourPathsInBridgeOrder) {
  ASSERT_EQ(ScriptedEngine::paths.size(), 24u);
  EXPECT_EQ(ScriptedEngine::paths[0], "/user/hand/left/input/trigger/value");
  EXPECT_EQ(ScriptedEngine::paths[7], "/user/hand/left/input/x/click");
  EXPECT_EQ(ScriptedEngine::paths[8], "/user/hand/left/input/y/click");
  EXPECT_EQ(ScriptedEngine::paths[11], "/user/hand/left/input/thumbstick/touch");
  EXPECT_EQ(ScriptedEngine::paths[12], "/user/hand/right/input/trigger/value");
  EXPECT_EQ(ScriptedEngine::paths[19], "/user/hand/right/input/a/click");
  EXPECT_EQ(ScriptedEngine::paths[20], "/user/hand/right/input/b/click");
  EXPECT_EQ(ScriptedEngine::paths[23], "/user/hand/right/input/thumbstick/touch");
  EXPECT_EQ(ids[19], 1019u);
}

TEST(PoseValidation, AcceptsOnlyPlausiblePosesAndNormalises) {
  struct Case {
    const char* value;
    bool accepted;
    float w;  // stored w when accepted
  };
  // An accepted quaternion has a squared length within [0.25, 4] and is stored normalised, so w 2
  // and w 0.5 both store 1, while w 0.4 gives 0.16 and is rejected. A position component may be at
  // most 10000 in magnitude. Wrong array sizes, a text entry, a missing p or a bare array are all
  // rejected.
  const Case cases[] = {
      {R"({"q":[0,0,0,2],"p":[1,2,3]})", true, 1.0f},    // squared length 4: the upper bound
      {R"({"q":[0,0,0,0.5],"p":[0,0,0]})", true, 1.0f},  // 0.25: the lower bound
      {R"({"q":[0,0,0,0.4],"p":[0,0,0]})", false, 0},    // 0.16
      {R"({"q":[0,0,0,2.01],"p":[0,0,0]})", false, 0},
      {R"({"q":[0,0,0,1],"p":[10000,-10000,0]})", true, 1.0f},
      {R"({"q":[0,0,0,1],"p":[10000.5,0,0]})", false, 0},
      {R"({"q":[0,0,0,1e39],"p":[0,0,0]})", false, 0},  // not finite as a float
      {R"({"q":[0,0,1],"p":[0,0,0]})", false, 0},
      {R"({"q":[0,0,0,1],"p":[0,0,0,0]})", false, 0},
      {R"({"q":[0,0,0,"1"],"p":[0,0,0]})", false, 0},
      {R"({"q":[0,0,0,1]})", false, 0},
      {R"([0,0,0,1])", false, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a valid, unnormalised pose, so a rejection shows up as valid cleared
    // while q and p keep their old values.
    KyvPose pose{{0.5f, 0.5f, 0.5f, 0.5f}, {7, 8, 9}, 1};
    EXPECT_EQ(update_pose(pose, json::parse(c.value)), c.accepted) << c.value;
    EXPECT_EQ(pose.valid, c.accepted ? 1u : 0u) << c.value;
    if (c.accepted) {
      EXPECT_FLOAT_EQ(pose.q[3], c.w) << c.value;
    } else {
      EXPECT_EQ(pose.q[0], 0.5f) << c.value;  // a rejected pose keeps its last good value
      EXPECT_EQ(pose.p[2], 9.0f) << c.value;
    }
  }
}

TEST(FovValidation, AcceptsOrderedAnglesBelowTheLimit) {
  // The angle limit lies between 1.559 and 1.56. The first angle must be below the second and the
  // fourth below the third. Three entries, an object or a null are rejected.
  const std::pair<const char*, bool> cases[] = {
      {"[-0.8,0.8,0.8,-0.8]", true},   {"[-1.559,1.559,1.559,-1.559]", true},
      {"[-1.56,0.8,0.8,-0.8]", false}, {"[0.8,-0.8,0.8,-0.8]", false},   // left not below right
      {"[-0.8,0.8,-0.8,0.8]", false},  {"[-0.8,-0.8,0.8,-0.8]", false},  // equal sides
      {"[-0.8,0.8,0.8]", false},       {R"({"fov":1})", false},
      {"[-0.8,0.8,0.8,null]", false},
  };
  for (auto [value, accepted] : cases) {
    float fov[4] = {-0.85f, 0.85f, 0.85f, -0.85f};
    EXPECT_EQ(update_fov(fov, json::parse(value)), accepted) << value;
    // Only the first angle is checked: on acceptance it takes the parsed value, and on rejection
    // the starting -0.85 remains.
    EXPECT_EQ(fov[0], accepted ? json::parse(value)[0].get<float>() : -0.85f) << value;
  }
}

TEST(InputIdText, OnlyDecimalDigitsThatFitIn64Bits) {
  // 18446744073709551615 is the largest uint64_t, so one more overflows and is rejected. Leading
  // zeros are allowed; signs, spaces, the empty text and JSON numbers are not.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", 0u},
      {"007", 7u},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {1019, std::nullopt},  // a number, not a text
  };
  for (const auto& [value, id] : cases) EXPECT_EQ(parse_input_id(value), id) << value.dump();
}

TEST_F(Intake, TrackingUpdatesPosesUnderTheSequenceCounter) {
  // Poses 0 and 2 start valid so the test can show that null clears valid without touching the
  // values. Pose 2 is then sent with w 10, a squared length of 100, which is rejected.
  bridge->devicePoses[0] = {{0, 0.6f, 0, 0.8f}, {1, 2, 3}, 1};
  bridge->devicePoses[2] = {{0, 0, 0.6f, 0.8f}, {4, 5, 6}, 1};
  ScriptedEngine::queue(R"({"event":"tracking","timestamp":123456789012,"poses":[null,)"
                        R"({"q":[0,0,0,2],"p":[0.1,1.2,-0.3]},{"q":[0,0,0,10],"p":[0,0,0]}]})");
  EXPECT_EQ(intake->run_pass(), IntakeResult::kContinue);

  // The counter rises by two per tracking event: to 2 here, and to 4 after the next one.
  EXPECT_EQ(bridge->trackingSequence, 2u);
  EXPECT_EQ(bridge->trackingTimestamp, 123456789012u);
  EXPECT_EQ(bridge->devicePoses[0].valid, 0u);
  EXPECT_EQ(bridge->devicePoses[0].q[1], 0.6f);  // null: pose unchanged
  EXPECT_EQ(bridge->devicePoses[1].valid, 1u);
  EXPECT_EQ(bridge->devicePoses[1].q[3], 1.0f);
  EXPECT_EQ(bridge->devicePoses[1].p[1], 1.2f);
  EXPECT_EQ(bridge->devicePoses[2].valid, 0u);
  EXPECT_EQ(bridge->devicePoses[2].p[0], 4.0f);

  // No timestamp reads as 0; a short array leaves the missing poses unknown, without harm.
  ScriptedEngine::queue(R"({"event":"tracking","poses":[{"q":[0,0,0,1],"p":[0,0,0]}]})");
  intake->run_pass();
  EXPECT_EQ(bridge->trackingSequence, 4u);
  EXPECT_EQ(bridge->trackingTimestamp, 0u);
  // The short array sets pose 0, and pose 1, valid before, now reads as unknown.
  EXPECT_EQ(bridge->devicePoses[0].valid, 1u);
  EXPECT_EQ(bridge->devicePoses[1].valid, 0u);
}

// The second eye's field of view is rejected because its first angle is not below its second, yet
// its pose is still stored. Views leave trackingSequence untouched.
TEST_F(Intake, ViewsUpdateEachEyesPoseAndFieldOfView) {
  ScriptedEngine::queue(
      R"({"event":"views","views":[{"p":[-0.03,0,0],"q":[0,0,0,1],"fov":[-0.9,0.8,0.7,-0.6]},)"
      R"({"p":[0.03,0,0],"q":[0,0,0,1],"fov":[0.8,-0.8,0.8,-0.8]}]})");
  intake->run_pass();
  EXPECT_EQ(bridge->viewPoses[0].p[0], -0.03f);
  EXPECT_EQ(bridge->viewFov[0][0], -0.9f);
  EXPECT_EQ(bridge->viewFov[0][3], -0.6f);
  EXPECT_EQ(bridge->viewPoses[1].p[0], 0.03f);
  EXPECT_EQ(bridge->viewPoses[1].valid, 1u);
  EXPECT_EQ(bridge->viewFov[1][0], -0.85f);  // rejected: the default stays
  EXPECT_EQ(bridge->trackingSequence, 0u);
}

TEST_F(Intake, ButtonValuesAreClampedAndStoredAtTheirInputs) {
  for (float& v : bridge->inputValues) v = 0.5f;
  // The id minus 1000 picks the input. 3.5 clamps to 1 and -7 to -1, and a missing or boolean
  // value stores 0. "x1005", the number 1006, the unknown "99" and the bare 7 change nothing.
  ScriptedEngine::queue(R"({"event":"buttons","values":[)"
                        R"({"id":"1000","value":3.5},{"id":"1001","value":-7},{"id":"1002"},)"
                        R"({"id":"1003","value":true},{"id":"1019","value":1},{"id":"1004","value":0.25},)"
                        R"({"id":"x1005","value":1},{"id":1006,"value":1},{"id":"99","value":1},7]})");
  intake->run_pass();
  const std::pair<std::size_t, float> expected[] = {{0, 1.0f},  {1, -1.0f}, {2, 0.0f}, {3, 0.0f},
                                                    {19, 1.0f}, {4, 0.25f}, {5, 0.5f}, {6, 0.5f}};
  for (auto [k, value] : expected) EXPECT_EQ(bridge->inputValues[k], value) << "input " << k;
  // Every input the event did not name keeps its starting 0.5.
  for (std::size_t k = 7; k < 24; ++k) {
    if (k != 19) {
      EXPECT_EQ(bridge->inputValues[k], 0.5f) << "input " << k;
    }
  }
}

// connected sets the flag and asks once for a key frame. idr asks again but is not printed.
// disconnected is printed in a fixed form that drops its extra field.
TEST_F(Intake, ConnectionEventsSetTheFlagAskForKeyFramesAndArePrinted) {
  ScriptedEngine::queue(R"({"event":"connected"})");
  intake->run_pass();
  EXPECT_EQ(bridge->connected, 1u);
  EXPECT_EQ(sink.key_frame_requests, 1);
  ScriptedEngine::queue(R"({"event":"idr"})");
  ScriptedEngine::queue(R"({"event": "disconnected", "extra": 1})");
  intake->run_pass();
  EXPECT_EQ(bridge->connected, 0u);
  EXPECT_EQ(sink.key_frame_requests, 2);  // idr only; disconnecting asks for nothing
  EXPECT_EQ(out.text(), "{\"event\":\"connected\"}\n{\"event\":\"disconnected\"}\n");
}

// The engine tells each headset's connection and end on its own: the flag stays up until the last
// connected headset has gone, whichever leaves first, and an end it never heard the start of
// counts for nothing.
TEST(IntakeConnectionCount, TheFlagFallsOnlyWhenTheLastHeadsetLeaves) {
  struct Case {
    const char* name;
    std::vector<std::string> events;  // "+" connected, "-" disconnected
    std::vector<std::uint32_t> flag;  // after each
  };
  // "+" adds a connected headset and "-" removes one. A "-" with none connected is ignored, so the
  // flags after "-", "+", "-" are 0, 1, 0.
  const std::vector<Case> cases = {
      {"one headset", {"+", "-"}, {1, 0}},
      {"the second leaves first", {"+", "+", "-", "-"}, {1, 1, 1, 0}},
      {"a third comes while two are there", {"+", "+", "-", "+", "-", "-"}, {1, 1, 1, 1, 1, 0}},
      {"an end without a start", {"-", "+", "-"}, {0, 1, 0}},
      {"connected again after all left", {"+", "+", "-", "-", "+"}, {1, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine::reset();
    // Each case builds its own bridge and intake, so the count starts from none.
    auto bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
    bridge::initialise_header(*bridge);
    EngineApi api = ScriptedEngine::api();
    RecordingSink sink;
    Output out;
    EventIntake intake(api, *bridge, sink, build_input_ids(api), out.file());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      ScriptedEngine::queue(c.events[i] == "+" ? R"({"event":"connected"})" : R"({"event":"disconnected"})");
      intake.run_pass();
      EXPECT_EQ(bridge->connected, c.flag[i]) << "after event " << i;
    }
  }
}

TEST_F(Intake, APassTakesAtMost64EventsAndStopsAtTheFirstEmptyPoll) {
  // The first pass polls 64 times, and each tracking event adds 2, giving 128. The second pass
  // takes the remaining 36 events, giving 200, and then stops at the empty poll.
  for (int i = 0; i < 100; ++i) ScriptedEngine::queue(R"({"event":"tracking","poses":[null,null,null]})");
  intake->run_pass();
  EXPECT_EQ(bridge->trackingSequence, 128u);
  EXPECT_EQ(ScriptedEngine::polls, 64);
  intake->run_pass();
  EXPECT_EQ(bridge->trackingSequence, 200u);
  EXPECT_EQ(ScriptedEngine::polls, 64 + 37);  // 36 events and the empty poll

  // A lost oversized event (-2) or no engine (-1) ends the pass too.
  ScriptedEngine::queue_result(-2);
  ScriptedEngine::queue(R"({"event":"connected"})");
  intake->run_pass();
  EXPECT_EQ(bridge->connected, 0u);
  intake->run_pass();
  EXPECT_EQ(bridge->connected, 1u);
}

TEST_F(Intake, MalformedAndUnknownLinesAreSkipped) {
  // "Connected" shows that event names are matched case-sensitively. A tracking event whose poses
  // is not an array, a views event without views, and a buttons event whose values is an object
  // are all skipped.
  for (const char* line : {"not json", R"({"event":"tracking")", R"({"noevent":1})", R"({"event":5})",
                           R"(["event","connected"])", R"({"event":"other"})", R"({"event":"Connected"})",
                           R"({"event":"tracking","poses":7})", R"({"event":"views"})",
                           R"({"event":"buttons","values":{"id":"1000"}})"}) {
    ScriptedEngine::queue(line);
  }
  ScriptedEngine::queue(R"({"event":"connected"})");
  // No malformed line ends the pass: it still continues and reaches the final connected event,
  // which is the only line printed.
  EXPECT_EQ(intake->run_pass(), IntakeResult::kContinue);
  EXPECT_EQ(bridge->connected, 1u);
  EXPECT_EQ(out.text(), "{\"event\":\"connected\"}\n");
}

TEST_F(Intake, RestartAndShutdownArePrintedAsReceivedAndEndTheLoop) {
  // Unlike connection events, these are printed exactly as received, spaces and extra fields
  // included, and run_pass returns kEngineRequest at once.
  for (const char* request : {R"({"event":"shutdown"})", R"({ "event" : "restart", "why": "x" })"}) {
    ScriptedEngine::reset();
    ScriptedEngine::queue(request);
    ScriptedEngine::queue(R"({"event":"connected"})");
    Output printed;
    // A new intake with its own Output, so the printed text holds only this request. It reuses the
    // fixture's ids, which reset does not affect.
    EventIntake fresh(api, *bridge, sink, ids, printed.file());
    EXPECT_EQ(fresh.run_pass(), IntakeResult::kEngineRequest);
    EXPECT_EQ(printed.text(), std::string(request) + "\n");
    EXPECT_EQ(ScriptedEngine::events.size(), 1u);  // nothing more was taken
  }
}

}  // namespace
}  // namespace kyv::streamer
