/*
 * Implements the vector, quaternion and pose arithmetic used for tracked devices with plain float
 * formulas. Quaternions multiply by the Hamilton product, rotate vectors by the expanded q v q*
 * formula, and are inverted through the conjugate. Poses compose as rotation first, then offset.
 * Only normalize and nlerp rescale a quaternion.
 */
#include "orvo/common/primitives.hpp"

#include <algorithm>
#include <cmath>

#include "orvo/record/define.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/primitives.def"
#define ORVO_SECTION_NAME primitives
#include "orvo/record/define_section.hpp"

namespace {

Vec3 scale(const Vec3& v, float s) {
  return {v.x * s, v.y * s, v.z * s};
}
Vec3 add(const Vec3& a, const Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

}  // namespace

Vec3 operator+(const Vec3& a, const Vec3& b) {
  return add(a, b);
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(const Vec3& v, float s) {
  return scale(v, s);
}
float dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const Vec3& v) {
  return std::sqrt(dot(v, v));
}
float distance(const Vec3& a, const Vec3& b) {
  return length(a - b);
}

Quat operator*(const Quat& a, const Quat& b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  };
}

float dot(const Quat& a, const Quat& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

Quat normalize(const Quat& q) {
  const float inv = 1.0f / std::sqrt(dot(q, q));
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

Quat nlerp(const Quat& a, const Quat& b, float t) {
  // q and -q are the same rotation: for a = (0,0,0,1) and b = (0,0,0,-1) the dot is -1, b is
  // flipped, and every t gives w = (1-t) + t = 1, so the blend stays at identity instead of
  // passing through zero length.
  const float sign = dot(a, b) < 0.0f ? -1.0f : 1.0f;
  const float u = 1.0f - t;
  const float v = t * sign;
  return normalize({a.x * u + b.x * v, a.y * u + b.y * v, a.z * u + b.z * v, a.w * u + b.w * v});
}

Quat quat_from_euler_xyz(float x, float y, float z) {
  const Quat rx{std::sin(x / 2), 0, 0, std::cos(x / 2)};
  const Quat ry{0, std::sin(y / 2), 0, std::cos(y / 2)};
  const Quat rz{0, 0, std::sin(z / 2), std::cos(z / 2)};
  // The product order rx * ry * rz gives R = Rx Ry Rz, the order euler_xyz decomposes.
  return rx * ry * rz;
}

Vec3 euler_xyz(const Quat& q) {
  // Elements of the rotation matrix R = Rx(a) Ry(b) Rz(c): R02 = sin b, R12 = -sin a cos b,
  // R22 = cos a cos b, R01 = -cos b sin c, R00 = cos b cos c.
  const float r02 = 2.0f * (q.x * q.z + q.w * q.y);
  const float r12 = 2.0f * (q.y * q.z - q.w * q.x);
  const float r22 = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
  const float r01 = 2.0f * (q.x * q.y - q.w * q.z);
  const float r00 = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
  // The clamp keeps asin defined when rounding pushes r02 just past ±1 near y = ±pi/2. For x =
  // pi/2 alone, q = (0.707,0,0,0.707): r12 = -1, r22 = 0, and atan2(1, 0) gives back pi/2.
  return {std::atan2(-r12, r22), std::asin(std::clamp(r02, -1.0f, 1.0f)), std::atan2(-r01, r00)};
}

Quat conjugate(const Quat& q) {
  return {-q.x, -q.y, -q.z, q.w};
}

Vec3 rotate(const Quat& q, const Vec3& v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 a = scale(v, q.w * q.w - dot(u, u));
  const Vec3 b = scale(u, 2.0f * dot(u, v));
  const Vec3 c = scale(cross(u, v), 2.0f * q.w);
  return add(add(a, b), c);
}

Pose inverse(const Pose& pose) {
  const Quat inv = conjugate(pose.orientation);
  // Position is -(R⁻¹ p): with an identity orientation, position (1,2,3) inverts to (-1,-2,-3).
  return {inv, rotate(inv, scale(pose.position, -1.0f))};
}

Pose operator*(const Pose& a, const Pose& b) {
  // b is given in a's frame: its offset is rotated by a's orientation before a's position is
  // added.
  return {a.orientation * b.orientation, add(a.position, rotate(a.orientation, b.position))};
}

DeviceMotion operator*(const Pose& a, const DeviceMotion& m) {
  return {a * m.pose, rotate(a.orientation, m.linear_velocity), rotate(a.orientation, m.angular_velocity)};
}

Pose lerp_pose(const Pose& a, const Pose& b, float t) {
  // Position moves linearly: t = 0.5 gives the midpoint of the two positions.
  return {nlerp(a.orientation, b.orientation, t), a.position + (b.position - a.position) * t};
}

}  // namespace orvo
