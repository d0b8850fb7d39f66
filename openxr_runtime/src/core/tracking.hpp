#pragma once
// Poses of the bridge's tracking sample, as the spaces see them.

#include "runtime.hpp"

namespace kyv::xr {

struct TrackedPose {
  XrPosef pose{};
  // False when no read of the sample was consistent: the pose is the last copy (or all zeros).
  bool consistent = true;
};

// The live pose of device `index` (0 head, 1 left hand, 2 right hand); identity without a bridge.
TrackedPose tracked(int index);
// A space's pose in tracking space.
TrackedPose spacePose(const Space& space);

}  // namespace kyv::xr
