#include "orvo/common/primitives.hpp"

#include "orvo/record/define.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/primitives.def"
#define ORVO_SECTION_NAME primitives
#include "orvo/record/define_section.hpp"

namespace {

float dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 scale(const Vec3& v, float s) {
  return {v.x * s, v.y * s, v.z * s};
}
Vec3 add(const Vec3& a, const Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

}  // namespace

Quat operator*(const Quat& a, const Quat& b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  };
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
  return {inv, rotate(inv, scale(pose.position, -1.0f))};
}

Pose operator*(const Pose& a, const Pose& b) {
  return {a.orientation * b.orientation, add(a.position, rotate(a.orientation, b.position))};
}

DeviceMotion operator*(const Pose& a, const DeviceMotion& m) {
  return {a * m.pose, rotate(a.orientation, m.linear_velocity), rotate(a.orientation, m.angular_velocity)};
}

}  // namespace orvo
