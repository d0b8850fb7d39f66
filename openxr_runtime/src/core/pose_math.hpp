#pragma once
// Pose composition and inverse as the runtime uses them: plain float arithmetic, nothing normalised.

#include "openxr.hpp"

namespace kyv::xr {

inline XrQuaternionf multiply(const XrQuaternionf& a, const XrQuaternionf& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline XrQuaternionf conjugate(const XrQuaternionf& q) {
  return {-q.x, -q.y, -q.z, q.w};
}

// The vector part of q * (v, 0) * conjugate(q).
inline XrVector3f rotate(const XrQuaternionf& q, const XrVector3f& v) {
  const XrQuaternionf r = multiply(multiply(q, XrQuaternionf{v.x, v.y, v.z, 0.0f}), conjugate(q));
  return {r.x, r.y, r.z};
}

// A x B: B expressed in A's frame, moved to A's parent.
inline XrPosef compose(const XrPosef& a, const XrPosef& b) {
  const XrVector3f moved = rotate(a.orientation, b.position);
  return {multiply(a.orientation, b.orientation),
          {a.position.x + moved.x, a.position.y + moved.y, a.position.z + moved.z}};
}

inline XrPosef inverse(const XrPosef& a) {
  const XrQuaternionf q = conjugate(a.orientation);
  const XrVector3f p = rotate(q, a.position);
  return {q, {-p.x, -p.y, -p.z}};
}

}  // namespace kyv::xr
