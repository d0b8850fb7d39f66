#pragma once

// Poses, motions and fields of view of tracked devices. Plain values of 32-bit floats; nothing
// is normalised, here or on reading: a quaternion that is not of unit length goes through the
// formulas as it is, and normalising is the caller's business.

namespace orvo {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// x, y, z is the vector part, w the scalar part.
struct Quat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  friend bool operator==(const Quat&, const Quat&) = default;
};

// Rotation from the pose's own frame into the parent frame, and its origin in the parent frame
// (metres). The default is the identity.
struct Pose {
  Quat orientation;
  Vec3 position;

  friend bool operator==(const Pose&, const Pose&) = default;
};

struct DeviceMotion {
  Pose pose;
  Vec3 linear_velocity;
  Vec3 angular_velocity;

  friend bool operator==(const DeviceMotion&, const DeviceMotion&) = default;
};

// Edge angles of one eye's view, radians.
struct Fov {
  float left = 0.0f;
  float right = 0.0f;
  float up = 0.0f;
  float down = 0.0f;

  friend bool operator==(const Fov&, const Fov&) = default;
};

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
