#include "orvo/common/primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace orvo;

void expect_near(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void expect_near(const Pose& a, const Pose& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.orientation.x, b.orientation.x, eps);
  EXPECT_NEAR(a.orientation.y, b.orientation.y, eps);
  EXPECT_NEAR(a.orientation.z, b.orientation.z, eps);
  EXPECT_NEAR(a.orientation.w, b.orientation.w, eps);
  expect_near(a.position, b.position, eps);
}

// 90 degrees about +y: x goes to -z.
const float kHalf = std::sqrt(0.5f);
const Pose kTurned{{0.0f, kHalf, 0.0f, kHalf}, {1.0f, 2.0f, 3.0f}};

TEST(Pose, DefaultIsIdentityAndIdentityIsNeutral) {
  const Pose identity;
  EXPECT_EQ(identity, (Pose{{0, 0, 0, 1}, {0, 0, 0}}));
  EXPECT_EQ(inverse(identity), identity);
  EXPECT_EQ(identity * kTurned, kTurned);
  EXPECT_EQ(kTurned * identity, kTurned);
}

TEST(Pose, RotationAndCompositionFollowTheHamiltonConvention) {
  expect_near(rotate(kTurned.orientation, {1, 0, 0}), {0, 0, -1});
  // Rotation q2 followed by q1: +90 about y, then +90 about x sends x to y.
  const Quat about_x{kHalf, 0, 0, kHalf};
  expect_near(rotate(about_x * kTurned.orientation, {1, 0, 0}), {0, 1, 0});
  const Pose child{{0, 0, 0, 1}, {1, 0, 0}};
  expect_near(kTurned * child, Pose{kTurned.orientation, {1, 2, 2}});
}

TEST(Pose, UnitPoseTimesItsInverseIsIdentityEitherWay) {
  const Pose q{{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {-0.5f, 1.25f, 4.0f}};  // unit quaternion
  expect_near(q * inverse(q), Pose{});
  expect_near(inverse(q) * q, Pose{});
}

TEST(Pose, NonUnitQuaternionScalesAndIsNotInverted) {
  const Pose doubled{{0, 0, 0, 2}, {1, 0, 0}};  // length 2
  expect_near(rotate(doubled.orientation, {1, 2, 3}), {4, 8, 12});
  const Pose inv = inverse(doubled);
  EXPECT_EQ(inv.orientation, (Quat{0, 0, 0, 2}));  // conjugate, not the inverse
  expect_near(inv.position, {-4, 0, 0});
  const Pose product = doubled * inv;
  EXPECT_EQ(product.orientation, (Quat{0, 0, 0, 4}));
  expect_near(product.position, {-15, 0, 0});
}

TEST(Pose, TimesMotionRotatesVelocitiesButNeverTranslatesThem) {
  const DeviceMotion m{{{0, 0, 0, 1}, {1, 0, 0}}, {1, 0, 0}, {0, 0, 2}};
  const Pose shift{{0, 0, 0, 1}, {5, 6, 7}};
  const DeviceMotion shifted = shift * m;
  EXPECT_EQ(shifted.pose.position, (Vec3{6, 6, 7}));
  EXPECT_EQ(shifted.linear_velocity, m.linear_velocity);
  EXPECT_EQ(shifted.angular_velocity, m.angular_velocity);

  const DeviceMotion turned = kTurned * m;
  expect_near(turned.pose.position, {1, 2, 2});
  expect_near(turned.linear_velocity, {0, 0, -1});
  expect_near(turned.angular_velocity, {2, 0, 0});
}

}  // namespace
