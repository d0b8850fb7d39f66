#pragma once

#include <array>
#include <utility>

#include "orvo/record/binary.hpp"
#include "orvo/record/declare.hpp"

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

// Quaternions and vectors travel as plain arrays of their floats: [x, y, z, w] and [x, y, z].
inline std::array<float, 3> as_array(const Vec3& v) {
  return {v.x, v.y, v.z};
}
inline std::array<float, 4> as_array(const Quat& q) {
  return {q.x, q.y, q.z, q.w};
}
inline void from_array(Vec3& v, const std::array<float, 3>& a) {
  v = {a[0], a[1], a[2]};
}
inline void from_array(Quat& q, const std::array<float, 4>& a) {
  q = {a[0], a[1], a[2], a[3]};
}

}  // namespace orvo

namespace orvo::record {

template <class V>
concept FloatArrayForm = requires(const V& v, V& out) {
  from_array(out, orvo::as_array(v));
};

template <FloatArrayForm V>
struct Codec<V> {
  using Array = decltype(orvo::as_array(std::declval<V>()));
  template <class W>
  static void write(W& w, const V& v) {
    Codec<Array>::write(w, orvo::as_array(v));
  }
  template <class S>
  static Status read(S& src, V& out) {
    Array a{};
    ORVO_JSON_TRY(Codec<Array>::read(src, a));
    orvo::from_array(out, a);
    return {};
  }
};

template <FloatArrayForm V>
struct Form<V> {
  using stored = V;
};

template <FloatArrayForm V>
struct Binary<V> {
  template <class O>
  static void encode(O& o, const V& v) {
    for (float f : orvo::as_array(v)) Binary<float>::encode(o, f);
  }
  static BinaryStatus decode(BinaryReader& in, V& out) {
    decltype(orvo::as_array(out)) a{};
    for (float& f : a)
      if (auto status = Binary<float>::decode(in, f); !status) return status;
    orvo::from_array(out, a);
    return {};
  }
};

}  // namespace orvo::record

namespace orvo {

// Rotation from the pose's own frame into the parent frame, and its origin in the parent frame
// (metres). The default is the identity.
#define ORVO_FIELDS_Pose(X) \
  X(orientation, Quat)      \
  X(position, Vec3)
ORVO_RECORD(Pose, ORVO_FIELDS_Pose)

// Velocities in the parent frame, in the units the headset client reports.
#define ORVO_FIELDS_DeviceMotion(X) \
  X(pose, Pose)                     \
  X(linear_velocity, Vec3)          \
  X(angular_velocity, Vec3)
ORVO_RECORD(DeviceMotion, ORVO_FIELDS_DeviceMotion)

// Edge angles of one eye's view, radians (left and down negative). Only ever read from packets.
#define ORVO_FIELDS_Fov(X) \
  X(left, float)           \
  X(right, float)          \
  X(up, float)             \
  X(down, float)
ORVO_RECORD(Fov, ORVO_FIELDS_Fov)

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
