// Reference and action spaces, and the two location queries over the bridge's poses.

#include "checks.hpp"
#include "pose_math.hpp"
#include "tracking.hpp"

namespace kyv::xr {
namespace {

// Either all four bits are reported or none.
constexpr XrSpaceLocationFlags kAllLocationFlags =
    XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
    XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
constexpr XrViewStateFlags kAllViewStateFlags =
    XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
    XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;

// q is read in x, y, z, w order, the XrQuaternionf field order.
XrPosef toPose(const float q[4], const float p[3]) {
  return {{q[0], q[1], q[2], q[3]}, {p[0], p[1], p[2]}};
}

}  // namespace

// Index 0 is the head and 1 and 2 are the hands, as spacePose uses them. Without a bridge, the
// identity pose counts as consistent.
TrackedPose tracked(int index) {
  const Bridge* bridge = runtime().bridge;
  if (bridge == nullptr) return {XrPosef{{0, 0, 0, 1}, {0, 0, 0}}, true};
  // Starts as all zeros and holds the last copy when no attempt was consistent.
  TrackedPose result{XrPosef{{0, 0, 0, 0}, {0, 0, 0}}, false};
  const Pose& pose = bridge->devicePoses[index];
  // read_tracking runs the copy and reports whether a read was consistent; the pose keeps whatever
  // the last attempt copied.
  result.consistent = kyv::bridge::read_tracking(*bridge, [&] { result.pose = toPose(pose.q, pose.p); });
  return result;
}

// Hands 0 and 1 follow device poses 1 and 2, and view space follows the head; local and stage are
// their fixed offset and are always consistent.
TrackedPose spacePose(const Space& space) {
  if (space.hand == 0 || space.hand == 1) {
    TrackedPose hand = tracked(space.hand + 1);
    return {compose(hand.pose, space.offset), hand.consistent};
  }
  if (space.referenceType == XR_REFERENCE_SPACE_TYPE_VIEW) {
    TrackedPose head = tracked(0);
    return {compose(head.pose, space.offset), head.consistent};
  }
  return {space.offset, true};
}

XrResult xrEnumerateReferenceSpaces(XrSession, uint32_t spaceCapacityInput, uint32_t* spaceCountOutput,
                                    XrReferenceSpaceType* spaces) {
  static constexpr XrReferenceSpaceType kTypes[] = {
      XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL, XR_REFERENCE_SPACE_TYPE_STAGE};
  return enumerateValues(spaceCapacityInput, spaceCountOutput, spaces, kTypes);
}

XrResult xrCreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo* createInfo, XrSpace* space) {
  if (createInfo == nullptr || space == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  const auto type = static_cast<uint32_t>(createInfo->referenceSpaceType);
  // Relies on VIEW, LOCAL and STAGE being the consecutive values 1 to 3; the hand -1 marks a space
  // that follows no hand.
  if (type < XR_REFERENCE_SPACE_TYPE_VIEW || type > XR_REFERENCE_SPACE_TYPE_STAGE) {
    return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  }
  *space = toHandle<XrSpace>(new Space{type, createInfo->poseInReferenceSpace, -1});
  return XR_SUCCESS;
}

XrResult xrGetReferenceSpaceBoundsRect(XrSession, XrReferenceSpaceType, XrExtent2Df* bounds) {
  if (bounds == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  *bounds = XrExtent2Df{0, 0};
  // No bounds are known, so the zero extent comes with XR_SPACE_BOUNDS_UNAVAILABLE.
  return XR_SPACE_BOUNDS_UNAVAILABLE;
}

XrResult xrDestroySpace(XrSpace space) {
  delete fromHandle<Space>(space);
  return XR_SUCCESS;
}

// The time is ignored and poses are read live. The result is the inverse of the base composed with
// the located pose, giving the space's pose in base coordinates.
XrResult xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime, XrSpaceLocation* location) {
  if (space == XR_NULL_HANDLE || baseSpace == XR_NULL_HANDLE || location == nullptr)
    return XR_ERROR_HANDLE_INVALID;
  const TrackedPose base = spacePose(*fromHandle<Space>(baseSpace));
  const TrackedPose located = spacePose(*fromHandle<Space>(space));
  location->pose = compose(inverse(base.pose), located.pose);
  // A pose that no consistent read of the tracking sample produced is never reported valid.
  const bool valid = bridgeLive() && base.consistent && located.consistent;
  location->locationFlags = valid ? kAllLocationFlags : 0;
  auto* velocity = static_cast<XrSpaceVelocity*>(location->next);
  // Velocity is never reported; its flags are cleared only when the first chained struct is a
  // velocity.
  if (velocity != nullptr && velocity->type == XR_TYPE_SPACE_VELOCITY) velocity->velocityFlags = 0;
  return XR_SUCCESS;
}

XrResult xrLocateViews(XrSession, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                       uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views) {
  if (viewLocateInfo == nullptr || viewState == nullptr || viewCountOutput == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  Runtime& r = runtime();
  // Count and capacity are handled before any session check, so capacity 0 returns the count 2
  // even without a session.
  XrResult sizing = enumerate(viewCapacityInput, viewCountOutput, views, 2, [](XrView*) {});
  if (sizing != XR_SUCCESS || viewCapacityInput == 0) return sizing;
  if (r.session == nullptr || r.bridge == nullptr) return XR_ERROR_HANDLE_INVALID;
  if (viewLocateInfo->space == XR_NULL_HANDLE) return XR_ERROR_VALIDATION_FAILURE;

  // The base space and the head are read once for both eyes.
  const TrackedPose b = spacePose(*fromHandle<Space>(viewLocateInfo->space));
  // The head of the sample whose timestamp gave this display time (the session's latest for a time
  // no recent wait predicted); before any sample, the live head.
  WaitedFrame sample;
  {
    auto lock = lockState();
    // sampleFor reads the session's waited frames, so it runs under the state lock.
    sample = sampleFor(*r.session, viewLocateInfo->displayTime);
  }
  // A zero sampleTime means no sample exists yet, so the live head is used; a sampled head is
  // taken as consistent.
  const TrackedPose h =
      sample.sampleTime != 0 ? TrackedPose{toPose(sample.headPose.q, sample.headPose.p), true} : tracked(0);
  const XrPosef fromBase = inverse(b.pose);
  for (int eye = 0; eye < 2; ++eye) {
    const Pose& eyePose = r.bridge->viewPoses[eye];
    // Each eye's head-relative pose from the bridge is composed onto the head, then expressed in
    // the base space; eye poses and fields of view are read from the bridge on every call.
    views[eye].pose = compose(fromBase, compose(h.pose, toPose(eyePose.q, eyePose.p)));
    const float* fov = r.bridge->viewFov[eye];
    views[eye].fov = XrFovf{fov[0], fov[1], fov[2], fov[3]};
  }
  // The flags depend only on the bridge being live and on the base and head reads being
  // consistent.
  viewState->viewStateFlags = bridgeLive() && b.consistent && h.consistent ? kAllViewStateFlags : 0;
  return XR_SUCCESS;
}

}  // namespace kyv::xr
