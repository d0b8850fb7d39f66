#pragma once

#include "orvo/record/declare.hpp"

// Poses, motions and fields of view of tracked devices. Plain values of 32-bit floats; nothing
// is normalised, here or on reading: a quaternion that is not of unit length goes through the
// formulas as it is, and normalising is the caller's business.

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/primitives.def"
#define ORVO_SECTION_NAME primitives
#include "orvo/record/declare_section.hpp"

// Hamilton product: the rotation b followed by a.
Quat operator*(const Quat& a, const Quat& b);
Quat conjugate(const Quat& q);
// (w² − u·u) v + 2 (u·v) u + 2 w (u × v): for a non-unit q the result is also scaled by |q|².
Vec3 rotate(const Quat& q, const Vec3& v);

// Uses the conjugate as the inverse rotation, which is exact only for unit quaternions.
Pose inverse(const Pose& pose);
Pose operator*(const Pose& a, const Pose& b);
// Carries the motion into a's parent frame; a's translation leaves the velocities alone.
DeviceMotion operator*(const Pose& a, const DeviceMotion& m);

}  // namespace orvo
