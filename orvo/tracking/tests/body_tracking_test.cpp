/*
 * Tests the body-tracking and VMC message builders and the OSC encoder. The checks cover
 * byte-exact OSC encoding, each body tracker's OSC address, which devices produce messages and in
 * what order, the VMC bone and rotation of each device, and when the VMC orientation correction
 * applies. Expected OSC bytes are built by hand with padded and append_float, independently of
 * encode_osc.
 */
#include "orvo/tracking/body_tracking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvo/common/inputs.hpp"

namespace {

using namespace orvo_tracking;
using orvo::DeviceMotion;
using orvo::Pose;
using orvo::Quat;
using orvo::Vec3;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A motion at rest at the given pose; the orientation defaults to Quat{}.
DeviceMotion at(Vec3 position, Quat orientation = {}) {
  return DeviceMotion{.pose = {orientation, position}, .linear_velocity = {}, .angular_velocity = {}};
}

// OSC string padding always adds at least one zero, then more until the length is a multiple of 4.
// A 4-letter string thus takes 8 bytes and a 3-letter one 4.
std::vector<std::uint8_t> padded(std::string text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  do bytes.push_back(0);
  while (bytes.size() % 4 != 0);
  return bytes;
}

void append_float(std::vector<std::uint8_t>& out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Big-endian, most significant byte first, unlike the little-endian blocks of the face sink's
  // binary packet.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// An OSC message is its padded address, then the padded type-tag string (a comma and one letter
// per argument), then the arguments. A string argument is padded like the address.
TEST(Osc, MessageBytesAreOsc10) {
  auto expected = padded("/tracking/trackers/1/position");
  const auto tags = padded(",fff");
  expected.insert(expected.end(), tags.begin(), tags.end());
  for (float v : {0.1f, 1.2f, -0.3f}) append_float(expected, v);
  EXPECT_EQ(encode_osc({"/tracking/trackers/1/position", {0.1f, 1.2f, -0.3f}}), expected);

  auto with_text = padded("/VMC/Ext/Bone/Pos");
  const auto tags2 = padded(",sf");
  with_text.insert(with_text.end(), tags2.begin(), tags2.end());
  const auto name = padded("Head");  // 4 letters and a terminator: 8 bytes
  with_text.insert(with_text.end(), name.begin(), name.end());
  append_float(with_text, 2.5f);
  EXPECT_EQ(encode_osc({"/VMC/Ext/Bone/Pos", {std::string("Head"), 2.5f}}), with_text);
}

TEST(BodyTrackers, AddressPrefixesOfTheTrackers) {
  using namespace orvo;
  // Only the head and the eight body trackers have an address prefix; controllers and hand
  // trackers have none.
  const std::vector<std::pair<std::uint64_t, std::optional<std::string_view>>> table = {
      {HEAD_ID, "/tracking/trackers/head/"},
      {BODY_CHEST_ID, "/tracking/trackers/1/"},
      {BODY_HIPS_ID, "/tracking/trackers/2/"},
      {BODY_LEFT_ELBOW_ID, "/tracking/trackers/3/"},
      {BODY_RIGHT_ELBOW_ID, "/tracking/trackers/4/"},
      {BODY_LEFT_KNEE_ID, "/tracking/trackers/5/"},
      {BODY_LEFT_FOOT_ID, "/tracking/trackers/6/"},
      {BODY_RIGHT_KNEE_ID, "/tracking/trackers/7/"},
      {BODY_RIGHT_FOOT_ID, "/tracking/trackers/8/"},
      {HAND_LEFT_ID, std::nullopt},
      {HAND_RIGHT_ID, std::nullopt},
      {HAND_TRACKER_LEFT_ID, std::nullopt},
  };
  // The device's path is printed on failure to tell the rows apart.
  for (const auto& [id, path] : table)
    EXPECT_EQ(body_tracker_osc_path(id), path) << DEVICE_ID_TO_PATH->at(id);
}

TEST(BodyTrackers, PositionsWithZNegatedInListOrder) {
  // Only ids with a body-tracker address give messages, in list order. The controller and the
  // unknown id 12345 are skipped, orientation is not sent, and z is negated: 0.3 becomes -0.3, and
  // -2 becomes 2.
  const DeviceMotions motions = {
      {orvo::HAND_LEFT_ID, at({1, 1, 1})},  // not a body tracker
      {orvo::BODY_CHEST_ID, at({0.1f, 1.2f, 0.3f}, orvo::quat_from_euler_xyz(1, 0, 0))},
      {12345, at({0, 0, 0})},
      {orvo::HEAD_ID, at({0, 1.7f, -2})},
  };
  EXPECT_THAT(body_tracking_messages(motions),
              ElementsAre(OscMessage{"/tracking/trackers/1/position", {0.1f, 1.2f, -0.3f}},
                          OscMessage{"/tracking/trackers/head/position", {0.0f, 1.7f, 2.0f}}));
  // An empty list gives no messages.
  EXPECT_THAT(body_tracking_messages({}), IsEmpty());
}

TEST(Vmc, BonesAndCorrectionsOfTheDevices) {
  using namespace orvo;
  struct Row {
    std::uint64_t id;
    std::optional<std::string_view> bone;
    std::optional<Quat> rotation;
  };
  // Each device's VMC bone and the rotation applied under correction. The left elbow and head have
  // a bone but no rotation, and the hand tracker has neither.
  const std::vector<Row> table = {
      {HAND_LEFT_ID, "LeftHand", Quat{-0.03538f, 0.25483f, -0.0f, -0.96634f}},
      {HAND_RIGHT_ID, "RightHand", Quat{-0.05859f, -0.20524f, -0.0f, 0.97696f}},
      {BODY_CHEST_ID, "Chest", Quat{-0.49627f, 0.49516f, -0.43469f, -0.56531f}},
      {BODY_HIPS_ID, "Hips", Quat{-0.49274f, 0.49568f, -0.42416f, -0.57584f}},
      {BODY_LEFT_ELBOW_ID, "LeftLowerArm", std::nullopt},
      {BODY_RIGHT_ELBOW_ID, "RightLowerArm", Quat{-0.63465f, -0.11567f, 0.0f, 0.7641f}},
      {BODY_LEFT_KNEE_ID, "LeftLowerLeg", Quat{0.51049f, 0.47862f, 0.42815f, -0.57185f}},
      {BODY_LEFT_FOOT_ID, "LeftFoot", Quat{-0.59103f, 0.38818f, 0.0f, -0.70711f}},
      {BODY_RIGHT_KNEE_ID, "RightLowerLeg", Quat{-0.52823f, 0.45434f, -0.5853f, -0.4147f}},
      {BODY_RIGHT_FOOT_ID, "RightFoot", Quat{0.70228f, -0.08246f, 0.70711f, 0.0f}},
      {HEAD_ID, "Head", std::nullopt},
      {HAND_TRACKER_LEFT_ID, std::nullopt, std::nullopt},
  };
  for (const auto& row : table) {
    EXPECT_EQ(vmc_bone_of_device(row.id), row.bone) << DEVICE_ID_TO_PATH->at(row.id);
    EXPECT_EQ(vmc_device_rotation(row.id), row.rotation) << DEVICE_ID_TO_PATH->at(row.id);
  }
}

OscMessage bone(std::string name, Vec3 p, Quat q) {
  return OscMessage{"/VMC/Ext/Bone/Pos", {std::move(name), p.x, p.y, p.z, q.x, q.y, q.z, q.w}};
}

TEST(Vmc, OrientationCorrectionOnlyWhenAsked) {
  const Quat q = orvo::normalize(Quat{0.1f, 0.2f, 0.3f, 0.9f});
  const Quat hips_correction{-0.49274f, 0.49568f, -0.42416f, -0.57584f};
  const Quat hips_corrected = q * hips_correction;
  const DeviceMotions motions = {
      {orvo::BODY_LEFT_ELBOW_ID, at({1, 2, 3}, q)},
      {orvo::BODY_HIPS_ID, at({0, 1, 0}, q)},
      {orvo::HAND_TRACKER_RIGHT_ID, at({0, 0, 0})},
  };
  // Without correction, poses are sent as they are. With it, a device's rotation, when it has one,
  // is multiplied on the right, and then z and w are negated. The elbow shows only the negation,
  // while the hips get q times their rotation first. The right hand tracker has no bone and is
  // skipped in both cases.
  EXPECT_THAT(vmc_tracking_messages(motions, false),
              ElementsAre(bone("LeftLowerArm", {1, 2, 3}, q), bone("Hips", {0, 1, 0}, q)));
  EXPECT_THAT(vmc_tracking_messages(motions, true),
              ElementsAre(bone("LeftLowerArm", {1, 2, 3}, {q.x, q.y, -q.z, -q.w}),
                          bone("Hips", {0, 1, 0},
                               {hips_corrected.x, hips_corrected.y, -hips_corrected.z, -hips_corrected.w})));
}

TEST(Vmc, HandSkeletonSendsItsFirstJointAndAControllerTheSameBoneAgain) {
  HandSkeleton skeleton;
  // Joint i sits at x = i, so a bone at the origin shows that only joint 0 is sent.
  for (std::size_t i = 0; i < skeleton.size(); ++i) skeleton[i] = Pose{{}, {static_cast<float>(i), 0, 0}};
  skeleton[0].orientation = orvo::quat_from_euler_xyz(0, 0.5f, 0);
  const Quat left_correction{-0.03566f, 0.25481f, 0.0f, -0.96633f};
  const Quat c = skeleton[0].orientation * left_correction;
  // With correction, joint 0's orientation is multiplied by a left-hand rotation and its z and w
  // are negated; without correction it is sent unchanged.
  EXPECT_THAT(vmc_hand_messages(HandType::Left, skeleton, true),
              ElementsAre(bone("LeftHand", {0, 0, 0}, {c.x, c.y, -c.z, -c.w})));
  EXPECT_THAT(vmc_hand_messages(HandType::Right, skeleton, false),
              ElementsAre(bone("RightHand", {0, 0, 0}, skeleton[0].orientation)));
  // The left controller is a bone of its own list too: the tracking loop sends both.
  EXPECT_THAT(vmc_tracking_messages({{orvo::HAND_LEFT_ID, at({5, 5, 5})}}, false),
              ElementsAre(bone("LeftHand", {5, 5, 5}, Quat{})));
}

}  // namespace
