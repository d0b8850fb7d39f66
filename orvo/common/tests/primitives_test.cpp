/*
 * Tests the math primitives and their record forms. Covered are quaternion rotation and pose
 * composition under the Hamilton convention, inversion by conjugate, Euler conversion, nlerp and
 * vector helpers. Pose, DeviceMotion and Fov are written as text and read back from text, buffered
 * content and value trees under the same rules. Their binary form is little-endian floats in field
 * order, with end-of-data errors that name the innermost short record. Computed rotations are
 * compared through expect_near, since float results are rarely exact.
 */
#include "orvo/common/primitives.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"

namespace {

using namespace orvo;

// Compares each component against an absolute tolerance.
void expect_near(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Compares quaternion components directly, so q and -q, though the same rotation, do not match.
void expect_near(const Pose& a, const Pose& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.orientation.x, b.orientation.x, eps);
  EXPECT_NEAR(a.orientation.y, b.orientation.y, eps);
  EXPECT_NEAR(a.orientation.z, b.orientation.z, eps);
  EXPECT_NEAR(a.orientation.w, b.orientation.w, eps);
  expect_near(a.position, b.position, eps);
}

// 90 degrees about +y: x goes to -z.
const float kHalf = std::sqrt(0.5f);
// Components are x, y, z, w with w last; the position is (1, 2, 3).
const Pose kTurned{{0.0f, kHalf, 0.0f, kHalf}, {1.0f, 2.0f, 3.0f}};

TEST(Pose, DefaultIsIdentityAndIdentityIsNeutral) {
  const Pose identity;
  EXPECT_EQ(identity, (Pose{{0, 0, 0, 1}, {0, 0, 0}}));
  EXPECT_EQ(inverse(identity), identity);
  // Exact equality holds because the identity only multiplies by 1 and adds 0.
  EXPECT_EQ(identity * kTurned, kTurned);
  EXPECT_EQ(kTurned * identity, kTurned);
}

TEST(Pose, RotationAndCompositionFollowTheHamiltonConvention) {
  expect_near(rotate(kTurned.orientation, {1, 0, 0}), {0, 0, -1});
  // Rotation q2 followed by q1: +90 about y, then +90 about x sends x to y.
  const Quat about_x{kHalf, 0, 0, kHalf};
  expect_near(rotate(about_x * kTurned.orientation, {1, 0, 0}), {0, 1, 0});
  const Pose child{{0, 0, 0, 1}, {1, 0, 0}};
  // The child's offset is rotated by the parent and then the parent position is added: (1,0,0)
  // turns to (0,0,-1), plus (1,2,3) gives (1,2,2).
  expect_near(kTurned * child, Pose{kTurned.orientation, {1, 2, 2}});
}

TEST(Pose, UnitPoseTimesItsInverseIsIdentityEitherWay) {
  // The components are (1, 2, 3, 4) divided by sqrt(30), so the length is 1.
  const Pose q{{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {-0.5f, 1.25f, 4.0f}};  // unit quaternion
  expect_near(q * inverse(q), Pose{});
  expect_near(inverse(q) * q, Pose{});
}

TEST(Pose, NonUnitQuaternionScalesAndIsNotInverted) {
  const Pose doubled{{0, 0, 0, 2}, {1, 0, 0}};  // length 2
  // rotate computes q v q*, so a length-2 quaternion scales by 4: (1,2,3) becomes (4,8,12).
  expect_near(rotate(doubled.orientation, {1, 2, 3}), {4, 8, 12});
  // The inverse takes the conjugate, equal to q for a pure w, and its position is minus the
  // conjugate-rotated position: -(4,0,0).
  const Pose inv = inverse(doubled);
  EXPECT_EQ(inv.orientation, (Quat{0, 0, 0, 2}));  // conjugate, not the inverse
  expect_near(inv.position, {-4, 0, 0});
  // The orientations multiply to w = 4; the position is (1,0,0) + 4 * (-4,0,0) = (-15,0,0).
  const Pose product = doubled * inv;
  EXPECT_EQ(product.orientation, (Quat{0, 0, 0, 4}));
  expect_near(product.position, {-15, 0, 0});
}

TEST(Pose, TimesMotionRotatesVelocitiesButNeverTranslatesThem) {
  // Fields are pose, linear velocity, angular velocity.
  const DeviceMotion m{{{0, 0, 0, 1}, {1, 0, 0}}, {1, 0, 0}, {0, 0, 2}};
  const Pose shift{{0, 0, 0, 1}, {5, 6, 7}};
  const DeviceMotion shifted = shift * m;
  // Only the position moves by the shift; an identity rotation leaves both velocities as they
  // were.
  EXPECT_EQ(shifted.pose.position, (Vec3{6, 6, 7}));
  EXPECT_EQ(shifted.linear_velocity, m.linear_velocity);
  EXPECT_EQ(shifted.angular_velocity, m.angular_velocity);

  // A 90 degree turn about y sends linear (1,0,0) to (0,0,-1) and angular (0,0,2) to (2,0,0),
  // while the pose composes as in the earlier test.
  const DeviceMotion turned = kTurned * m;
  expect_near(turned.pose.position, {1, 2, 2});
  expect_near(turned.linear_velocity, {0, 0, -1});
  expect_near(turned.angular_velocity, {2, 0, 0});
}

}  // namespace

namespace {

namespace rec = orvo::record;

TEST(Rotation, EulerAnglesAreIntrinsicXYZ) {
  struct Case {
    Vec3 angles;  // about X, then the new Y, then the new Z
    Vec3 x_goes_to;
  };
  const float q = std::numbers::pi_v<float> / 2;
  // Each case gives where the unit x axis ends up; the last one builds its expectation as Rx * (Ry
  // * Rz), the intrinsic XYZ order.
  const std::vector<Case> cases = {
      {{0.1f, 0, 0}, {1, 0, 0}},
      {{0, q, 0}, {0, 0, -1}},
      {{0, 0, q}, {0, 1, 0}},
      // Rx(90) Ry(80): x -> (by Ry) nearly -z -> (by Rx) nearly y
      {{q, 1.3962634f, 0}, {std::cos(1.3962634f), std::sin(1.3962634f), 0}},
      {{0.3f, -0.4f, 1.1f},
       rotate(quat_from_euler_xyz(0.3f, 0, 0) *
                  (quat_from_euler_xyz(0, -0.4f, 0) * quat_from_euler_xyz(0, 0, 1.1f)),
              {1, 0, 0})},
  };
  for (const auto& c : cases) {
    const Quat r = quat_from_euler_xyz(c.angles.x, c.angles.y, c.angles.z);
    expect_near(rotate(r, {1, 0, 0}), c.x_goes_to);
    // At y = +-90 degrees the angles about X and Z are one degree of freedom: no round trip.
    if (std::abs(c.angles.y) < 1.5f) expect_near(euler_xyz(r), c.angles);
  }
}

TEST(Rotation, NlerpTakesTheShorterArcAndNormalises) {
  const Quat identity;
  const Quat turned = quat_from_euler_xyz(0, 1.0f, 0);
  const Quat negated{-turned.x, -turned.y, -turned.z, -turned.w};  // the same rotation
  for (const Quat& end : {turned, negated}) {
    // Halfway to a 1 radian turn about y must equal a 0.5 radian turn for either sign of the end,
    // which needs nlerp to take the shorter arc, and the result must have unit length.
    const Quat mid = nlerp(identity, end, 0.5f);
    EXPECT_NEAR(dot(mid, mid), 1.0f, 1e-6f);
    expect_near(rotate(mid, {1, 0, 0}), rotate(quat_from_euler_xyz(0, 0.5f, 0), {1, 0, 0}));
  }
  // Dividing by the length 2 gives the exact unit quaternion.
  const Quat scaled = normalize(Quat{0, 2, 0, 0});
  EXPECT_EQ(scaled, (Quat{0, 1, 0, 0}));
  const Pose a{identity, {0, 0, 0}};
  const Pose b{turned, {2, 4, -6}};
  // Positions interpolate linearly: half of (2,4,-6) is (1,2,-3).
  expect_near(lerp_pose(a, b, 0.5f).position, {1, 2, -3});
  // sqrt(9 + 16 + 144) = 13, and the distance from (1,1,1) to (4,5,1) is sqrt(9 + 16) = 5.
  EXPECT_NEAR(length({3, 4, 12}), 13.0f, 1e-6f);
  EXPECT_NEAR(distance({1, 1, 1}, {4, 5, 1}), 5.0f, 1e-6f);
  expect_near(cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
}

TEST(PoseJson, WritesArraysInDeclarationOrder) {
  // Quaternions and vectors are written as arrays in component order, with a decimal point even
  // for whole numbers.
  EXPECT_EQ(rec::to_compact_text(Pose{}), R"({"orientation":[0.0,0.0,0.0,1.0],"position":[0.0,0.0,0.0]})");
  const DeviceMotion m{{{0, 0, 0, 1}, {1, 2, 3}}, {0.5f, 0, 0}, {0, 0, -0.25f}};
  EXPECT_EQ(rec::to_compact_text(m),
            R"({"pose":{"orientation":[0.0,0.0,0.0,1.0],"position":[1.0,2.0,3.0]},)"
            R"("linear_velocity":[0.5,0.0,0.0],"angular_velocity":[0.0,0.0,-0.25]})");
  EXPECT_EQ(rec::from_text<DeviceMotion>(rec::to_compact_text(m)).value(), m);
}

// Every case is read from text, from buffered content and from a value tree: the rules are the same.
// (A value tree cannot hold a repeated key, so texts with one skip it.)
template <class T>
void expect_read(std::string_view text, const std::optional<T>& expected, std::string_view error) {
  // Only the duplicate-key cases start their expected error with "duplicate", which is how they
  // are recognised.
  const bool repeated_key = error.starts_with("duplicate");
  auto from_text = rec::from_text<T>(text);
  // Every case is valid JSON, so both parses must succeed before the three readers are compared.
  auto content = orvo::json::parse_content(text);
  auto tree = orvo::json::parse(text);
  ASSERT_TRUE(content && tree) << text;
  auto from_content = rec::from_content<T>(*content);
  auto from_value = rec::from_value<T>(*tree);
  for (const auto* result : {&from_text, &from_content, &from_value}) {
    if (result == &from_value && repeated_key) continue;
    if (expected) {
      ASSERT_TRUE(*result) << text << ": " << result->error().message;
      EXPECT_EQ(**result, *expected) << text;
    } else {
      ASSERT_FALSE(*result) << text;
      // An empty expected error matches any message, so those cases only require failure.
      EXPECT_NE(result->error().message.find(error), std::string::npos)
          << text << ": " << result->error().message;
    }
  }
}

TEST(PoseJson, ReadsObjectOrArrayFormAndNothingElse) {
  const Pose moved{{0, 0, 0, 1}, {1, 2, 3}};
  struct Case {
    std::string_view text;
    std::optional<Pose> pose;
    std::string_view error;
  };
  // Accepted are an object with keys in any order and extra keys ignored, or a two-element array.
  // Inner vectors must be arrays of numbers with exactly the right length.
  const Case cases[] = {
      {R"({"position":[1,2,3],"orientation":[0,0,0,1],"extra":true})", moved, ""},
      {R"([[0,0,0,1],[1,2,3]])", moved, ""},
      {R"({"orientation":[0,0,0,1]})", std::nullopt, "missing field `position`"},
      {R"({"orientation":[0,0,0,1],"position":[1,2,3],"position":[1,2,3]})", std::nullopt,
       "duplicate field `position`"},
      {R"({"orientation":{"x":0,"y":0,"z":0,"w":1},"position":[1,2,3]})", std::nullopt, "expected an array"},
      {R"({"orientation":[0,0,1],"position":[1,2,3]})", std::nullopt, "invalid length 3"},
      {R"({"orientation":[0,0,0,1,0],"position":[1,2,3]})", std::nullopt, ""},
      {R"({"orientation":[0,0,0,1],"position":[1,2,"3"]})", std::nullopt, ""},
      {R"([[0,0,0,1]])", std::nullopt, "invalid length 1, expected struct Pose with 2 elements"},
      {R"([[0,0,0,1],[1,2,3],[0,0,0]])", std::nullopt, ""},
      {R"("identity")", std::nullopt, "expected struct Pose"},
      {R"(null)", std::nullopt, "expected struct Pose"},
  };
  for (const auto& c : cases) expect_read<Pose>(c.text, c.pose, c.error);
}

TEST(PoseJson, DeviceMotionNeedsEveryField) {
  const DeviceMotion m{{{0, 0, 0, 1}, {0, 0, 0}}, {1, 0, 0}, {0, 1, 0}};
  expect_read<DeviceMotion>(
      R"({"angular_velocity":[0,1,0],"linear_velocity":[1,0,0],"pose":{"orientation":[0,0,0,1],"position":[0,0,0]}})",
      m, "");
  // The array form nests: the pose is itself a two-element array.
  expect_read<DeviceMotion>(R"([[[0,0,0,1],[0,0,0]],[1,0,0],[0,1,0]])", m, "");
  expect_read<DeviceMotion>(R"({"linear_velocity":[1,0,0],"angular_velocity":[0,1,0]})", std::nullopt,
                            "missing field `pose`");
  expect_read<DeviceMotion>(R"([[[0,0,0,1],[0,0,0]],[1,0,0]])", std::nullopt,
                            "invalid length 2, expected struct DeviceMotion with 3 elements");
  expect_read<DeviceMotion>(R"(7)", std::nullopt, "expected struct DeviceMotion");
}

TEST(PosePackets, FieldsInOrderAsLittleEndianFloats) {
  const Fov fov{-0.75f, 0.5f, 1.0f, -2.0f};
  const rec::Bytes expected{0x00, 0x00, 0x40, 0xbf, 0x00, 0x00, 0x00, 0x3f,
                            0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0};
  // Each float is four little-endian bytes, written in field order.
  EXPECT_EQ(rec::to_binary(fov), expected);
  const DeviceMotion m{{{0, 0, 0, 1}, {1, 2, 3}}, {4, 5, 6}, {7, 8, 9}};
  const auto bytes = rec::to_binary(m);
  // 13 floats: 4 orientation, 3 position, 3 linear and 3 angular velocity, with no padding or
  // length prefix.
  ASSERT_EQ(bytes.size(), 13u * 4);
  float floats[13];
  std::memcpy(floats, bytes.data(), bytes.size());
  const float order[13] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(floats[i], order[i]) << i;
  // A Pose is 7 floats, 28 bytes.
  EXPECT_EQ(rec::binary_size(Pose{}), 28u);
}

// The error of reading a T from the first n bytes of `bytes`.
template <class T>
rec::BinaryError short_read(const rec::Bytes& bytes, std::size_t n) {
  // Returns a default BinaryError if the read unexpectedly succeeds, so the checks that follow
  // fail too.
  auto r = rec::from_binary<T>(std::span(bytes).first(n));
  EXPECT_FALSE(r) << n << " bytes";
  return r ? rec::BinaryError{} : r.error();
}

TEST(PosePackets, ReadsFieldsInOrderAndNothingFromShortData) {
  const Fov fov{-0.75f, 0.5f, 1.0f, -2.0f};
  const rec::Bytes fov_bytes{0x00, 0x00, 0x40, 0xbf, 0x00, 0x00, 0x00, 0x3f,
                             0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0};
  EXPECT_EQ(rec::from_binary<Fov>(fov_bytes).value(), fov);

  const DeviceMotion motion{{{0.5f, -1, 2, 0.25f}, {1, 2, 3}}, {4, 5, 6}, {7, 8, 9}};
  const rec::Bytes motion_bytes = rec::to_binary(motion);
  EXPECT_EQ(rec::from_binary<DeviceMotion>(motion_bytes).value(), motion);
  // A Pose read takes only the first 28 bytes and ignores the rest, so reading a DeviceMotion's
  // bytes gives its pose.
  EXPECT_EQ(rec::from_binary<Pose>(motion_bytes).value(), motion.pose);

  // The innermost record that runs short names itself and how many of its fields were complete.
  struct Case {
    const char* what;
    rec::BinaryError actual;
    std::string expectation;
  };
  // 12 bytes hold three Fov floats, so 3 of 4 fields completed. 27 bytes hold the 16-byte
  // orientation but not the 12-byte position, so Pose read 1. 40 bytes cover the pose (28) and
  // linear velocity (12), and 51 still falls short of 52, so both read 2. Both 10 and 20 bytes end
  // inside the pose, so Pose rather than DeviceMotion reports.
  const Case cases[] = {
      {"Fov of 12 bytes", short_read<Fov>(fov_bytes, 12), "expected struct Fov with 4 elements, read 3"},
      {"empty Fov", short_read<Fov>(fov_bytes, 0), "expected struct Fov with 4 elements, read 0"},
      {"Pose one byte short", short_read<Pose>(motion_bytes, 27),
       "expected struct Pose with 2 elements, read 1"},
      {"Pose within its orientation", short_read<Pose>(motion_bytes, 10),
       "expected struct Pose with 2 elements, read 0"},
      {"DeviceMotion without angular velocity", short_read<DeviceMotion>(motion_bytes, 40),
       "expected struct DeviceMotion with 3 elements, read 2"},
      {"DeviceMotion one byte short", short_read<DeviceMotion>(motion_bytes, 51),
       "expected struct DeviceMotion with 3 elements, read 2"},
      {"DeviceMotion within its pose", short_read<DeviceMotion>(motion_bytes, 20),
       "expected struct Pose with 2 elements, read 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual.kind, rec::BinaryErrorKind::EndOfData) << c.what;
    EXPECT_EQ(c.actual.text(), "unexpected end of data, " + c.expectation) << c.what;
  }
}

TEST(PosePackets, ReaderMovesPastWhatItReadAndStaysOnFailure) {
  rec::Bytes bytes = rec::to_binary(Fov{1, 2, 3, 4});
  bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  // The reader keeps a position in the bytes that each decode advances.
  rec::BinaryReader in(bytes);
  EXPECT_EQ(rec::decode_binary<Fov>(in).value(), (Fov{1, 2, 3, 4}));
  EXPECT_EQ(in.position(), 16u);
  EXPECT_EQ(in.remaining(), 4u);

  // Four bytes are one float of the next Fov: the read fails and leaves them for another try.
  EXPECT_FALSE(rec::decode_binary<Fov>(in));
  EXPECT_EQ(in.position(), 16u);
  // The four trailing bytes read as one little-endian uint32, lowest byte first.
  EXPECT_EQ(rec::decode_binary<std::uint32_t>(in).value(), 0xDDCCBBAAu);
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace
