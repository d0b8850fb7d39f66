// Spaces and view location from the bridge's poses.

#include <cmath>

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

// Quaternion in x, y, z, w order followed by position, so (0,0,0,1) is no rotation.
constexpr XrPosef kIdentity{{0, 0, 0, 1}, {0, 0, 0}};
// sqrt(0.5) ≈ 0.7071 is both the sine and the cosine of 45°, half of a 90° turn, which is what a
// quaternion stores.
const float kHalfRoot = std::sqrt(0.5f);
// 90 degrees about +y, raised by 1.6 m.
const XrPosef kHead{{0, kHalfRoot, 0, kHalfRoot}, {0.1f, 1.6f, -0.2f}};

// Compares all seven components within 1e-5 each. A quaternion q and its negation -q describe the
// same rotation but fail this check, so the expected signs must match exactly.
void expectPose(const XrPosef& actual, const XrPosef& expected, const char* what) {
  const float a[7] = {actual.orientation.x, actual.orientation.y, actual.orientation.z, actual.orientation.w,
                      actual.position.x,    actual.position.y,    actual.position.z};
  const float e[7] = {expected.orientation.x, expected.orientation.y, expected.orientation.z,
                      expected.orientation.w, expected.position.x,    expected.position.y,
                      expected.position.z};
  // Components 0–3 are orientation x, y, z, w and 4–6 are position.
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(a[i], e[i], 1e-5f) << what << " component " << i;
}

// There is no SetUp override. Tests that skip startRunningSession run with session still
// XR_NULL_HANDLE and no bridge.
class SpaceTest : public RuntimeTest {
 protected:
  // Records every created space so that TearDown destroys it.
  XrSpace referenceSpace(XrReferenceSpaceType type, const XrPosef& offset = kIdentity) {
    auto info = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    info.referenceSpaceType = type;
    info.poseInReferenceSpace = offset;
    XrSpace space = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateReferenceSpace(session, &info, &space), XR_SUCCESS);
    spaces.push_back(space);
    return space;
  }

  // Locates at time 0. `next` lets a test chain an XrSpaceVelocity.
  XrSpaceLocation locate(XrSpace space, XrSpace base, void* next = nullptr) {
    auto location = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
    location.next = next;
    EXPECT_EQ(xrLocateSpace(space, base, 0, &location), XR_SUCCESS);
    return location;
  }

  void TearDown() override {
    // Spaces are destroyed before the base TearDown resets the runtime, while their handles are
    // still known to it.
    for (XrSpace space : spaces) xrDestroySpace(space);
    RuntimeTest::TearDown();
  }

  std::vector<XrSpace> spaces;
};

TEST_F(SpaceTest, WithoutABridgeTheHeadIsTheIdentity) {
  XrSpaceLocation location =
      locate(referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW), referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL));
  expectPose(location.pose, kIdentity, "view in local");
  // With no bridge, the view sits at the identity and none of the four validity or tracking flags
  // is set.
  EXPECT_EQ(location.locationFlags, 0u);
}

TEST_F(SpaceTest, ReferenceSpacesComposeTheirOffsets) {
  startRunningSession();
  writeTracking(1, kHead);
  XrSpaceLocation location = locate(referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL, {{0, 0, 0, 1}, {0, 1, 0}}),
                                    referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE));
  // STAGE and LOCAL share an origin here, so LOCAL's own offset of y = 1 comes back unchanged.
  expectPose(location.pose, {{0, 0, 0, 1}, {0, 1, 0}}, "local in stage");
  // 0xF is all four location bits: orientation and position, both valid and tracked.
  EXPECT_EQ(location.locationFlags, 0xFu);

  location =
      locate(referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW), referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL));
  expectPose(location.pose, kHead, "view in local is the head");

  // The origin seen from a base turned 90 degrees about y and moved to x = 1: inverse(base).
  location = locate(referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE),
                    referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL, {{0, kHalfRoot, 0, kHalfRoot}, {1, 0, 0}}));
  // The base rotates +90° about y and sits at (1,0,0). Its inverse rotation is (0,-s,0,s), and the
  // inverse position is -(R⁻¹·(1,0,0)). Turning (1,0,0) by -90° about y gives (0,0,1), so the
  // position is (0,0,-1).
  expectPose(location.pose, {{0, -kHalfRoot, 0, kHalfRoot}, {0, 0, -1}}, "inverse of a turned base");

  // A VIEW space with an offset half a metre ahead of the head, located in the head's own frame.
  location = locate(referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, {{0, 0, 0, 1}, {0, 0, -0.5f}}),
                    referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW));
  // Locating in VIEW cancels the head pose and leaves only the offset.
  expectPose(location.pose, {{0, 0, 0, 1}, {0, 0, -0.5f}}, "view offset in view");
}

TEST_F(SpaceTest, LocationFlagsAndVelocity) {
  startRunningSession();
  XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
  XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
  writeTracking(1, kHead);
  auto velocity = xrStruct<XrSpaceVelocity>(XR_TYPE_SPACE_VELOCITY);
  // The velocity flags are pre-filled so the test can show that the runtime clears them to 0 and
  // reports no velocity.
  velocity.velocityFlags = 0xF;
  EXPECT_EQ(locate(view, local, &velocity).locationFlags, 0xFu);
  EXPECT_EQ(velocity.velocityFlags, 0u);

  // With the bridge disconnected, the flags drop to 0 but the last head pose is still copied out.
  bridge->connected = 0;
  XrSpaceLocation location = locate(view, local);
  EXPECT_EQ(location.locationFlags, 0u);
  expectPose(location.pose, kHead, "the pose is still written");
  bridge->connected = 1;
  // A stopped bridge also clears the flags, even while it stays connected.
  bridge->stopped = 1;
  EXPECT_EQ(locate(view, local).locationFlags, 0u);

  auto location2 = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
  EXPECT_EQ(xrLocateSpace(XR_NULL_HANDLE, local, 0, &location2), XR_ERROR_HANDLE_INVALID);
  EXPECT_EQ(xrLocateSpace(view, XR_NULL_HANDLE, 0, &location2), XR_ERROR_HANDLE_INVALID);
  // A null base, a null space or a null location all give an invalid-handle result.
  EXPECT_EQ(xrLocateSpace(view, local, 0, nullptr), XR_ERROR_HANDLE_INVALID);
}

TEST_F(SpaceTest, ATrackingWriteThatNeverEndsIsNeverReportedValid) {
  startRunningSession();
  XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
  XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
  writeTracking(1, kHead);
  // The streamer died in the middle of its next tracking write.
  kyv::bridge::begin_tracking_write(*bridge);
  XrSpaceLocation location = locate(view, local);
  // Even w is 0: the pose is zeroed instead of keeping the earlier complete sample.
  expectPose(location.pose, {{0, 0, 0, 0}, {0, 0, 0}}, "no copy was made");
  EXPECT_EQ(location.locationFlags, 0u);
  // Spaces that do not follow a device are unaffected.
  EXPECT_EQ(locate(local, referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE)).locationFlags, 0xFu);

  XrView views[2] = {xrStruct<XrView>(XR_TYPE_VIEW), xrStruct<XrView>(XR_TYPE_VIEW)};
  auto viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
  auto info = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
  info.space = local;
  uint32_t count = 0;
  ASSERT_EQ(xrLocateViews(session, &info, &viewState, 2, &count, views), XR_SUCCESS);
  EXPECT_EQ(viewState.viewStateFlags, 0u) << "no sample and no consistent live head";
}

TEST_F(SpaceTest, ViewsUseTheSampledHeadAndTheBridgeEyes) {
  startRunningSession();
  XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
  // The sample is at 5'000 ns and holds kHead.
  writeTracking(5'000, kHead);
  auto frameState = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  ASSERT_EQ(xrWaitFrame(session, nullptr, &frameState), XR_SUCCESS);
  // The live head moves on; the views keep the sample xrWaitFrame took.
  writeTracking(6'000, {{0, 0, 0, 1}, {5, 5, 5}});

  XrView views[2] = {xrStruct<XrView>(XR_TYPE_VIEW), xrStruct<XrView>(XR_TYPE_VIEW)};
  auto viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
  auto info = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
  info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  info.space = local;
  uint32_t count = 0;
  // A capacity of 1 is too small; the call still writes the needed count of 2.
  EXPECT_EQ(xrLocateViews(session, &info, &viewState, 1, &count, views), XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(xrLocateViews(session, &info, &viewState, 2, &count, views), XR_SUCCESS);
  EXPECT_EQ(viewState.viewStateFlags, 0xFu);
  // Turned 90 degrees about y, the eye's x offset lands on -z / +z.
  expectPose(views[0].pose, {kHead.orientation, {0.1f, 1.6f, -0.2f + 0.032f}}, "left eye");
  expectPose(views[1].pose, {kHead.orientation, {0.1f, 1.6f, -0.2f - 0.032f}}, "right eye");
  for (const XrView& v : views) {
    // A symmetric field of ±0.85 rad on every side, the same for both eyes.
    EXPECT_FLOAT_EQ(v.fov.angleLeft, -0.85f);
    EXPECT_FLOAT_EQ(v.fov.angleRight, 0.85f);
    EXPECT_FLOAT_EQ(v.fov.angleUp, 0.85f);
    EXPECT_FLOAT_EQ(v.fov.angleDown, -0.85f);
  }

  bridge->connected = 0;
  ASSERT_EQ(xrLocateViews(session, &info, &viewState, 2, &count, views), XR_SUCCESS);
  EXPECT_EQ(viewState.viewStateFlags, 0u);
  // Flags fall to 0 once disconnected, but the views are still written from the held sample.
  expectPose(views[0].pose, {kHead.orientation, {0.1f, 1.6f, -0.2f + 0.032f}}, "still written");
}

TEST_F(SpaceTest, LocateViewsRefusals) {
  XrView views[2] = {xrStruct<XrView>(XR_TYPE_VIEW), xrStruct<XrView>(XR_TYPE_VIEW)};
  auto viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
  auto info = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
  uint32_t count = 0;
  // This test never starts a session, so session is XR_NULL_HANDLE.
  EXPECT_EQ(xrLocateViews(session, &info, &viewState, 2, &count, views), XR_ERROR_HANDLE_INVALID)
      << "no session";
  // A capacity of 0 is answered with the count of 2 even without a session.
  EXPECT_EQ(xrLocateViews(session, &info, &viewState, 0, &count, nullptr), XR_SUCCESS);
  EXPECT_EQ(count, 2u);
  // Argument checks come before the session check: a null array, a null info or a null state gives
  // a validation failure instead of an invalid handle.
  EXPECT_EQ(xrLocateViews(session, &info, &viewState, 2, &count, nullptr), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrLocateViews(session, nullptr, &viewState, 2, &count, views), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrLocateViews(session, &info, nullptr, 2, &count, views), XR_ERROR_VALIDATION_FAILURE);
}

TEST_F(SpaceTest, ReferenceSpaceQueries) {
  uint32_t count = 0;
  XrReferenceSpaceType types[3]{};
  // 2 is less than the 3 types offered, so the call is refused with the count set to 3.
  EXPECT_EQ(xrEnumerateReferenceSpaces(session, 2, &count, types), XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(xrEnumerateReferenceSpaces(session, 3, &count, types), XR_SUCCESS);
  EXPECT_EQ(types[0], XR_REFERENCE_SPACE_TYPE_VIEW);
  EXPECT_EQ(types[1], XR_REFERENCE_SPACE_TYPE_LOCAL);
  EXPECT_EQ(types[2], XR_REFERENCE_SPACE_TYPE_STAGE);

  auto info = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  XrSpace space = XR_NULL_HANDLE;
  // Values outside the three offered types are all refused.
  for (int type : {0, 4, 1000038000}) {
    info.referenceSpaceType = static_cast<XrReferenceSpaceType>(type);
    EXPECT_EQ(xrCreateReferenceSpace(session, &info, &space), XR_ERROR_REFERENCE_SPACE_UNSUPPORTED) << type;
  }
  EXPECT_EQ(xrCreateReferenceSpace(session, nullptr, &space), XR_ERROR_VALIDATION_FAILURE);

  // The bounds are pre-filled so the test can show they are overwritten with zero.
  XrExtent2Df bounds{3, 4};
  EXPECT_EQ(xrGetReferenceSpaceBoundsRect(session, XR_REFERENCE_SPACE_TYPE_STAGE, &bounds),
            XR_SPACE_BOUNDS_UNAVAILABLE);
  EXPECT_EQ(bounds.width, 0.0f);
  EXPECT_EQ(bounds.height, 0.0f);
  // Destroying a null space is accepted as a no-op success.
  EXPECT_EQ(xrDestroySpace(XR_NULL_HANDLE), XR_SUCCESS);
}

}  // namespace
}  // namespace kyv::xr::testing
