#pragma once

#include "orvo/record/declare.hpp"

// Poses, motions and fields of view of tracked devices. Plain values of 32-bit floats; nothing
// is normalised, here or on reading: a quaternion that is not of unit length goes through the
// formulas as it is, and normalising is the caller's business.

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/primitives.def"
#define ORVO_SECTION_NAME primitives
#include "orvo/record/declare_section.hpp"

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(const Vec3& v, float s);
float dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
float length(const Vec3& v);
float distance(const Vec3& a, const Vec3& b);

// Hamilton product: the rotation b followed by a.
Quat operator*(const Quat& a, const Quat& b);
float dot(const Quat& a, const Quat& b);
// Unit length; a quaternion of length 0 (or NaN) gives NaN components, as dividing by its length does.
Quat normalize(const Quat& q);
// Normalised linear interpolation from a (t = 0) to b (t = 1) along the shorter arc: b is negated
// when the two point into opposite half-spaces.
Quat nlerp(const Quat& a, const Quat& b, float t);
// The rotation about X by x, then about the new Y by y, then about the new Z by z (intrinsic X-Y-Z
// Euler angles in radians: R = Rx Ry Rz), and back. The decomposition gives y in [-pi/2, pi/2].
Quat quat_from_euler_xyz(float x, float y, float z);
Vec3 euler_xyz(const Quat& q);
Quat conjugate(const Quat& q);
// (w² − u·u) v + 2 (u·v) u + 2 w (u × v): for a non-unit q the result is also scaled by |q|².
Vec3 rotate(const Quat& q, const Vec3& v);

// Uses the conjugate as the inverse rotation, which is exact only for unit quaternions.
Pose inverse(const Pose& pose);
Pose operator*(const Pose& a, const Pose& b);
// Carries the motion into a's parent frame; a's translation leaves the velocities alone.
DeviceMotion operator*(const Pose& a, const DeviceMotion& m);
// Orientation by `nlerp`, position linearly.
Pose lerp_pose(const Pose& a, const Pose& b, float t);

}  // namespace orvo
