/*
 * Exercises TrackingManager from outside: recentring computed from the last reported head pose and
 * applied to later device motions, hand skeletons and face gazes; per-device bounded histories
 * looked up by timestamp; and controller corrections that run only when the controllers switch
 * holds a config. Each test builds its own manager with a history size, reports samples at
 * increasing timestamps and reads them back. Every recentring test reports a head sample before
 * calling recenter, since the origin is taken from the head pose the manager already holds.
 */
#include "orvo/tracking/tracking_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "orvo/common/inputs.hpp"

namespace {

namespace settings = orvo_session::settings;

using namespace orvo_tracking;
using namespace std::chrono_literals;
using orvo::DeviceMotion;
using orvo::Pose;
using orvo::Quat;
using orvo::Vec3;
using Position = settings::PositionRecenteringMode;
using Rotation = settings::RotationRecenteringMode;
using Controllers = orvo::record::Switch<settings::ControllersConfig>;

constexpr float kPi = std::numbers::pi_v<float>;

// A tolerance of 1e-5 per component absorbs float rounding in the rotations; the message names the
// case so a failure inside a case loop can be traced to it.
void expect_near(const Vec3& a, const Vec3& b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// Compares rotations by what they do to the axes (q and -q are the same rotation).
void expect_same_rotation(const Quat& a, const Quat& b, const std::string& what) {
  // Rotating the three basis vectors gives the same result for q and -q, so a sign flip in the
  // stored quaternion does not fail the check.
  for (const Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}})
    expect_near(orvo::rotate(a, axis), orvo::rotate(b, axis), what);
}

// Velocities are zero, so only the pose matters; the default orientation is treated by these tests
// as the identity.
DeviceMotion at(Vec3 position, Quat orientation = {}) {
  return DeviceMotion{.pose = {orientation, position}, .linear_velocity = {}, .angular_velocity = {}};
}

// An empty switch stands for controllers switched off; these tests expect hand poses to be stored
// as received then.
Controllers controllers_off() {
  return Controllers{};
}

// Both left offsets start at zero so each test sets only the value it checks; the other fields
// keep their value-initialised defaults.
settings::ControllersConfig controllers_config() {
  settings::ControllersConfig c{};
  c.left_controller_position_offset = {0, 0, 0};
  c.left_controller_rotation_offset = {0, 0, 0};
  return c;
}

Quat yaw(float radians) {
  return orvo::quat_from_euler_xyz(0, radians, 0);
}
Quat pitch(float radians) {
  return orvo::quat_from_euler_xyz(radians, 0, 0);
}

// head is what the manager receives; head_after is the expected stored pose once the origin has
// moved.
struct RecenterCase {
  const char* name;
  Position position;
  Rotation rotation;
  Pose head;
  Pose head_after;  // the same head pose, stored after recentring
};

TEST(Recentering, OriginFromTheHeadByMode) {
  // Turned 90 degrees about y, then pitched down by 0.5 rad, away from the origin at (1, 1.6, 2):
  // every mode changes something about it.
  const Pose standing{yaw(kPi / 2) * pitch(-0.5f), {1, 1.6f, 2}};
  // Worked cases: LocalFloor drops the horizontal offset and keeps the height, so (1, 1.6, 2)
  // becomes (0, 1.6, 0). Local puts the origin 1.5 below the head along its up axis. Yaw undoes
  // only the heading, so the position is rotated by yaw(-pi/2) and the pitch stays. Tilted undoes
  // the whole orientation.
  const std::vector<RecenterCase> cases = {
      {"nothing", Position{Position::Disabled{}}, Rotation::Disabled, standing, standing},
      {"floor below the head",
       Position{Position::LocalFloor{}},
       Rotation::Disabled,
       {{}, {1, 1.6f, 2}},
       {{}, {0, 1.6f, 0}}},
      {"floor, turned head: position only",
       Position{Position::LocalFloor{}},
       Rotation::Disabled,
       standing,
       {standing.orientation, {0, 1.6f, 0}}},
      {"view height below an upright head",
       Position{Position::Local{{.view_height = 1.5f}}},
       Rotation::Disabled,
       {{}, {1, 1.6f, 2}},
       {{}, {0, 1.5f, 0}}},
      // The view height is measured along the head's own up axis.
      {"view height of a pitched head",
       Position{Position::Local{{.view_height = 1.5f}}},
       Rotation::Disabled,
       {pitch(-kPi / 2), {0, 1.6f, 0}},
       {pitch(-kPi / 2), {0, 0, -1.5f}}},
      {"yaw: faces forward and keeps the pitch",
       Position{Position::Disabled{}},
       Rotation::Yaw,
       standing,
       {pitch(-0.5f), orvo::rotate(yaw(-kPi / 2), standing.position)}},
      {"tilted: the whole orientation",
       Position{Position::Disabled{}},
       Rotation::Tilted,
       standing,
       {{}, orvo::rotate(orvo::conjugate(standing.orientation), standing.position)}},
      {"floor and yaw",
       Position{Position::LocalFloor{}},
       Rotation::Yaw,
       standing,
       {pitch(-0.5f), {0, 1.6f, 0}}},
      {"upside down has no heading: yaw keeps the identity",
       Position{Position::Disabled{}},
       Rotation::Yaw,
       {{1, 0, 0, 0}, {0, 1, 0}},
       {{1, 0, 0, 0}, {0, 1, 0}}},
  };
  // A fresh manager for each case keeps one case's origin out of the next; the same head is
  // reported once before recenter, to supply the origin, and once after, to be stored recentred.
  for (const auto& c : cases) {
    TrackingManager manager(8);
    const std::vector<std::pair<std::uint64_t, DeviceMotion>> head = {
        {orvo::HEAD_ID, at(c.head.position, c.head.orientation)}};
    manager.report_device_motions(controllers_off(), 1ns, head);
    manager.recenter(c.position, c.rotation);
    manager.report_device_motions(controllers_off(), 2ns, head);
    // The 2 ns sample is the one reported after recentring, so it carries the new origin.
    const auto stored = manager.get_device_motion(orvo::HEAD_ID, 2ns);
    ASSERT_TRUE(stored) << c.name;
    expect_near(stored->pose.position, c.head_after.position, c.name);
    expect_same_rotation(stored->pose.orientation, c.head_after.orientation, c.name);
    // The origin comes from the head as received, never from a recentred one.
    EXPECT_EQ(manager.last_head_pose(), c.head) << c.name;
  }
}

// With the head at (1, 1.6, 2), LocalFloor moves the origin by (1, 0, 2), so a recentred device
// loses exactly that horizontal offset.
TEST(Recentering, AppliesToSkeletonsAndBodyButNotToUnknownDevices) {
  TrackingManager manager(8);
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> head = {{orvo::HEAD_ID, at({1, 1.6f, 2})}};
  manager.report_device_motions(controllers_off(), 1ns, head);
  manager.recenter(Position{Position::LocalFloor{}}, Rotation::Disabled);

  // Only the chest is expected to move; the hand tracker and the hand keep the positions they
  // arrived with.
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> motions = {
      {orvo::BODY_CHEST_ID, at({1, 1.2f, 2})},
      {orvo::HAND_TRACKER_LEFT_ID, at({1, 1.2f, 2})},
      {orvo::HAND_LEFT_ID, at({1, 1.2f, 2})},  // controllers off: stored as received
  };
  manager.report_device_motions(controllers_off(), 2ns, motions);
  expect_near(manager.get_device_motion(orvo::BODY_CHEST_ID, 2ns)->pose.position, {0, 1.2f, 0}, "chest");
  expect_near(manager.get_device_motion(orvo::HAND_TRACKER_LEFT_ID, 2ns)->pose.position, {1, 1.2f, 2},
              "tracker");
  expect_near(manager.get_device_motion(orvo::HAND_LEFT_ID, 2ns)->pose.position, {1, 1.2f, 2}, "hand");

  // Every joint is set to (1, 1, 2), so any index shows the shift; joint 25 is expected at (0, 1,
  // 0). The left hand was never reported, so its lookup is empty.
  HandSkeleton joints;
  joints.fill(Pose{{}, {1, 1, 2}});
  manager.report_hand_skeleton(HandType::Right, 2ns, joints);
  const auto skeleton = manager.get_hand_skeleton(HandType::Right, 2ns);
  ASSERT_TRUE(skeleton);
  expect_near((*skeleton)[25].position, {0, 1, 0}, "joint");
  EXPECT_FALSE(manager.get_hand_skeleton(HandType::Left, 2ns));
}

// With room for three samples at 10, 20 and 30 ns, a lookup returns the exact sample, else the
// oldest one newer than the time: 15 gives 20, 21 gives 30, 1 gives 10, and 31, past the newest,
// gives nothing.
TEST(MotionHistory, LookupTakesTheExactOrTheClosestNewerSample) {
  TrackingManager manager(3);
  for (int t : {10, 20, 30}) {
    const std::vector<std::pair<std::uint64_t, DeviceMotion>> m = {{orvo::HEAD_ID, at({float(t), 0, 0})}};
    manager.report_device_motions(controllers_off(), std::chrono::nanoseconds(t), m);
  }
  struct Case {
    int t;
    std::optional<float> x;
  };
  for (const Case& c :
       std::vector<Case>{{10, 10}, {20, 20}, {15, 20}, {21, 30}, {1, 10}, {31, std::nullopt}}) {
    const auto found = manager.get_device_motion(orvo::HEAD_ID, std::chrono::nanoseconds(c.t));
    ASSERT_EQ(found.has_value(), c.x.has_value()) << c.t;
    if (found) {
      EXPECT_EQ(found->pose.position.x, *c.x) << c.t;
    }
  }
  EXPECT_FALSE(manager.get_device_motion(orvo::HAND_LEFT_ID, 10ns)) << "a device never reported";

  // A fourth sample pushes the oldest out.
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> m = {{orvo::HEAD_ID, at({40, 0, 0})}};
  // Capacity 3: the sample at 40 evicts the one at 10, so a lookup at 10 now falls through to the
  // closest newer sample, 20.
  manager.report_device_motions(controllers_off(), 40ns, m);
  EXPECT_EQ(manager.get_device_motion(orvo::HEAD_ID, 10ns)->pose.position.x, 20);
}

// Capacity 2 with three skeletons keeps 20 and 30 only; skeleton lookups match the exact time, so
// 25 finds nothing rather than the newer 30.
TEST(MotionHistory, SkeletonsOnlyAtTheirExactTimeAndBounded) {
  TrackingManager manager(2);
  HandSkeleton joints{};
  for (int t : {10, 20, 30})
    manager.report_hand_skeleton(HandType::Left, std::chrono::nanoseconds(t), joints);
  EXPECT_FALSE(manager.get_hand_skeleton(HandType::Left, 10ns)) << "dropped: more than two kept";
  EXPECT_TRUE(manager.get_hand_skeleton(HandType::Left, 20ns));
  EXPECT_TRUE(manager.get_hand_skeleton(HandType::Left, 30ns));
  EXPECT_FALSE(manager.get_hand_skeleton(HandType::Left, 25ns));
}

// A history size of zero still keeps one sample, so the latest motion and skeleton remain
// readable.
TEST(MotionHistory, SizeZeroStillKeepsTheLastSample) {
  TrackingManager manager(0);
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> m = {{orvo::HEAD_ID, at({1, 0, 0})}};
  manager.report_device_motions(controllers_off(), 5ns, m);
  manager.report_device_motions(controllers_off(), 6ns, m);
  EXPECT_TRUE(manager.get_device_motion(orvo::HEAD_ID, 6ns));
  manager.report_hand_skeleton(HandType::Left, 6ns, HandSkeleton{});
  EXPECT_TRUE(manager.get_hand_skeleton(HandType::Left, 6ns));
}

// The left offset is added in the hand's own frame; the right uses it with x negated. The unturned
// left hand at (0, 1, 0) ends at (0.01, 1.02, 0.03).
TEST(ControllerCorrection, OffsetsOfTheLeftAreMirroredForTheRight) {
  auto config = controllers_config();
  config.left_controller_position_offset = {0.01f, 0.02f, 0.03f};
  TrackingManager manager(4);
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> hands = {
      {orvo::HAND_LEFT_ID, at({0, 1, 0})},
      {orvo::HAND_RIGHT_ID, at({0, 1, 0}, yaw(kPi / 2))},  // turned: the offset follows the hand
  };
  manager.report_device_motions(Controllers{config}, 1ns, hands);
  expect_near(manager.get_device_motion(orvo::HAND_LEFT_ID, 1ns)->pose.position, {0.01f, 1.02f, 0.03f},
              "left");
  // (-0.01, 0.02, 0.03) in the hand's frame, turned 90 degrees about y: x -> -z, z -> x.
  expect_near(manager.get_device_motion(orvo::HAND_RIGHT_ID, 1ns)->pose.position, {0.03f, 1.02f, 0.01f},
              "right");
}

// Offsets are Euler angles in degrees; the right hand gets the y and z angles negated, matching
// the mirrored x of the position offset.
TEST(ControllerCorrection, RotationOffsetInDegreesMirrored) {
  auto config = controllers_config();
  config.left_controller_rotation_offset = {10, 20, 30};
  TrackingManager manager(4);
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> hands = {{orvo::HAND_LEFT_ID, at({})},
                                                                     {orvo::HAND_RIGHT_ID, at({})}};
  manager.report_device_motions(Controllers{config}, 1ns, hands);
  const float k = kPi / 180;
  expect_same_rotation(manager.get_device_motion(orvo::HAND_LEFT_ID, 1ns)->pose.orientation,
                       orvo::quat_from_euler_xyz(10 * k, 20 * k, 30 * k), "left");
  expect_same_rotation(manager.get_device_motion(orvo::HAND_RIGHT_ID, 1ns)->pose.orientation,
                       orvo::quat_from_euler_xyz(10 * k, -20 * k, -30 * k), "right");
}

// The reported linear velocity is that of the offset point: v plus angular velocity crossed with
// the offset. With the offset (0, 0, -0.1) and a spin (0, a, 0), the cross product is (-0.1a, 0,
// 0); with a spin (w, 0, 0), it is (0, 0.1w, 0). Magnitudes at or below a cut-off read as zero.
TEST(ControllerCorrection, VelocitiesOfTheOffsetPointAndCutoffs) {
  auto config = controllers_config();
  config.left_controller_position_offset = {0, 0, -0.1f};
  config.linear_velocity_cutoff = 0.5f;
  config.angular_velocity_cutoff = 90;  // degrees per second
  TrackingManager manager(4);

  struct Case {
    const char* name;
    Vec3 linear, angular;
    Vec3 linear_after, angular_after;
  };
  const float a = kPi;                // 180 degrees per second: above the cut-off
  const float w = 90 * 0.017453292f;  // the cut-off itself, in radians per second
  const std::vector<Case> cases = {
      // Spinning about y at pi rad/s moves the point 0.1 m ahead at 0.1 pi m/s along -x: below the
      // linear cut-off on its own, so only the angular velocity stays.
      {"spin alone", {0, 0, 0}, {0, a, 0}, {0, 0, 0}, {0, a, 0}},
      {"spin and motion", {1, 0, 0}, {0, a, 0}, {1 - a * 0.1f, 0, 0}, {0, a, 0}},
      {"linear at the cut-off exactly reads zero", {0.5f, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"angular at the cut-off exactly reads zero", {0, 2, 0}, {w, 0, 0}, {0, 2 + w * 0.1f, 0}, {0, 0, 0}},
  };
  // A new timestamp for each case lets every case read back its own sample; four cases fit the
  // history of four.
  int t = 0;
  for (const auto& c : cases) {
    ++t;
    const std::vector<std::pair<std::uint64_t, DeviceMotion>> m = {
        {orvo::HAND_LEFT_ID,
         DeviceMotion{.pose = {}, .linear_velocity = c.linear, .angular_velocity = c.angular}}};
    manager.report_device_motions(Controllers{config}, std::chrono::nanoseconds(t), m);
    const auto stored = manager.get_device_motion(orvo::HAND_LEFT_ID, std::chrono::nanoseconds(t));
    expect_near(stored->linear_velocity, c.linear_after, c.name);
    expect_near(stored->angular_velocity, c.angular_after, c.name);
  }
}

// The angular velocity is rotated by the inverse of the orientation: the inverse of a 90 degree
// yaw takes world x to z, so (1, 0, 0) becomes (0, 0, 1).
TEST(ControllerCorrection, AngularVelocityEndsInTheControllersFrame) {
  TrackingManager manager(4);
  // Turned 90 degrees about y, spinning about the world's x axis: about its own z axis.
  const std::vector<std::pair<std::uint64_t, DeviceMotion>> m = {
      {orvo::HAND_RIGHT_ID,
       DeviceMotion{.pose = {yaw(kPi / 2), {}}, .linear_velocity = {}, .angular_velocity = {1, 0, 0}}}};
  manager.report_device_motions(Controllers{controllers_config()}, 1ns, m);
  expect_near(manager.get_device_motion(orvo::HAND_RIGHT_ID, 1ns)->angular_velocity, {0, 0, 1}, "own frame");
  // Switched off, nothing is touched.
  manager.report_device_motions(controllers_off(), 2ns, m);
  expect_near(manager.get_device_motion(orvo::HAND_RIGHT_ID, 2ns)->angular_velocity, {1, 0, 0},
              "as received");
}

// The gaze is stored relative to the head: the world offset (0.03, 0, 0) seen from the turned head
// is (0, 0, 0.03), and the orientation left over is pitch(-0.2). The one manager runs both passes,
// the second after a recentring, and both must give the same result, so the gaze does not depend
// on the origin.
TEST(FaceData, GazesRelativeToTheHeadWhateverTheRecentringExpressionsAsReceived) {
  TrackingManager tracking(4);
  const Pose head{yaw(kPi / 2), {1.0f, 1.6f, 2.0f}};
  const Pose gaze{yaw(kPi / 2) * pitch(-0.2f), {1.03f, 1.6f, 2.0f}};  // looking down, beside the head
  const DeviceMotions head_motion = {{orvo::HEAD_ID, DeviceMotion{head, {}, {}}}};

  for (const bool recentred : {false, true}) {
    tracking.report_device_motions(controllers_off(), 1ms, head_motion);
    if (recentred) tracking.recenter(Position{Position::LocalFloor{}}, Rotation::Yaw);
    orvo_packets::FaceData face;
    face.eye_gazes = {gaze, std::nullopt};
    face.htc_lip_expression = std::vector<float>{0.5f};
    tracking.report_face_data(face);

    const auto& stored = tracking.get_face_data();
    const std::string what = recentred ? "after recentring" : "before recentring";
    ASSERT_TRUE(stored.eye_gazes[0].has_value()) << what;
    EXPECT_FALSE(stored.eye_gazes[1].has_value()) << what;
    expect_same_rotation(stored.eye_gazes[0]->orientation, pitch(-0.2f), what);
    expect_near(stored.eye_gazes[0]->position, {0.0f, 0.0f, 0.03f}, what);
    EXPECT_EQ(stored.htc_lip_expression, face.htc_lip_expression) << what;
  }
}

}  // namespace
