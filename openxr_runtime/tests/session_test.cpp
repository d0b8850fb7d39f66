// Session lifecycle, its event order and the interaction-profile event.

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

// Each test starts with a bridge and an instance but no session, so every test can check the READY
// event queued at creation.
class SessionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    makeBridge();
    createInstance();
  }

  // Always asks for primary stereo. Tests that want the unsupported-configuration refusal call
  // xrBeginSession directly with a null info.
  XrResult begin(XrSession handle) {
    auto info = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    info.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    return xrBeginSession(handle, &info);
  }
};

using States = std::vector<XrSessionState>;

TEST_F(SessionTest, OrdinaryRunDeliversTheStatesInOrder) {
  createSession();
  // The CpuDevice holds one reference of its own, and it falls back to 1 after destroy in
  // DestroyWaitsForSwapchainsAndReleasesTheDevice.
  EXPECT_EQ(device.references, 2) << "the session holds one reference on the device";
  ASSERT_EQ(begin(session), XR_SUCCESS);
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  // This aliases the same buffer, so every later poll overwrites what is read through it,
  // including the second poll's state.
  auto& changed = reinterpret_cast<XrEventDataSessionStateChanged&>(buffer);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  EXPECT_EQ(changed.type, XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED);
  EXPECT_EQ(changed.session, session);
  EXPECT_EQ(changed.state, XR_SESSION_STATE_READY);
  // The platform counter starts at 5'000'000'000 with a frequency of 1e9, so the event time is
  // 5'000'000'000.
  EXPECT_EQ(changed.time, platform.counter) << "before a tracking sample: the counter in nanoseconds";
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  EXPECT_EQ(changed.state, XR_SESSION_STATE_SYNCHRONIZED);
  // Exactly two events are queued. READY is queued at creation (WrongHandlesChangeNothing sees it
  // without any begin), and SYNCHRONIZED follows the begin.
  EXPECT_EQ(xrPollEvent(instance, &buffer), XR_EVENT_UNAVAILABLE);

  // A second begin on a running session is refused and queues nothing, as the empty poll shows.
  EXPECT_EQ(begin(session), XR_ERROR_SESSION_RUNNING);
  EXPECT_EQ(pollStates(), States{});

  EXPECT_EQ(xrRequestExitSession(session), XR_SUCCESS);
  EXPECT_EQ(xrEndSession(session), XR_SUCCESS);
  // The exit request and the end together give STOPPING, IDLE and EXITING, in that order.
  EXPECT_EQ(pollStates(),
            (States{XR_SESSION_STATE_STOPPING, XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
  // exitRequested stays for the life of the session.
  EXPECT_EQ(begin(session), XR_SUCCESS);
  // No new exit request was made, so there is no STOPPING. Because the flag persists, IDLE is
  // still followed by EXITING.
  EXPECT_EQ(xrEndSession(session), XR_SUCCESS);
  EXPECT_EQ(pollStates(),
            (States{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
}

TEST_F(SessionTest, EndWithoutExitRequestQueuesIdleOnly) {
  createSession();
  ASSERT_EQ(begin(session), XR_SUCCESS);
  // Drains READY and SYNCHRONIZED so that only the events from the end remain.
  pollStates();
  EXPECT_EQ(xrEndSession(session), XR_SUCCESS);
  EXPECT_EQ(pollStates(), States{XR_SESSION_STATE_IDLE});
}

TEST_F(SessionTest, EventTimeFollowsTheTrackingSample) {
  createSession();
  ASSERT_EQ(begin(session), XR_SUCCESS);
  // A sample at 9'000'000'000 ns; the xrWaitFrame that follows reads it.
  writeTracking(9'000'000'000, XrPosef{{0, 0, 0, 1}, {0, 0, 0}});
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  // 9'000'000'000 plus 14'000'000 is the same 14 ms lead added to a sample in the threaded test.
  // READY was queued before the sample existed, yet it reads back with the sample-based time.
  EXPECT_EQ(reinterpret_cast<XrEventDataSessionStateChanged&>(buffer).time, 9'014'000'000);
}

TEST_F(SessionTest, WrongHandlesChangeNothing) {
  createSession();
  // A handle value the runtime never issued.
  const XrSession other = reinterpret_cast<XrSession>(0x1234);
  EXPECT_EQ(xrBeginSession(other, nullptr), XR_ERROR_HANDLE_INVALID);
  EXPECT_EQ(xrEndSession(other), XR_ERROR_HANDLE_INVALID);
  EXPECT_EQ(xrRequestExitSession(other), XR_ERROR_HANDLE_INVALID);
  EXPECT_EQ(xrDestroySession(other), XR_ERROR_HANDLE_INVALID);
  // A null begin info on the real session is refused as an unsupported view configuration, not as
  // a validation failure.
  EXPECT_EQ(xrBeginSession(session, nullptr), XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);
  // The refused calls queued nothing; only READY from creation is waiting.
  EXPECT_EQ(pollStates(), States{XR_SESSION_STATE_READY});
  EXPECT_FALSE(runtime().session->running);
}

TEST_F(SessionTest, CreationRefusals) {
  // A chain holding no graphics binding, which is refused as an invalid graphics device.
  XrBaseInStructure unrelated{XR_TYPE_SPACE_VELOCITY, nullptr};
  // A binding of the right type but with a null device is refused the same way.
  D3D11Binding noDevice{kTypeGraphicsBindingD3D11, nullptr, nullptr};
  auto info = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
  info.systemId = 1;
  info.next = &unrelated;
  EXPECT_EQ(xrCreateSession(instance, &info, &session), XR_ERROR_GRAPHICS_DEVICE_INVALID);
  info.next = &noDevice;
  EXPECT_EQ(xrCreateSession(instance, &info, &session), XR_ERROR_GRAPHICS_DEVICE_INVALID);
  // The binding is found behind other structures.
  D3D11Binding binding{kTypeGraphicsBindingD3D11, nullptr, &device};
  // The binding sits second in the next chain, so creation must walk past the unrelated entry.
  unrelated.next = reinterpret_cast<const XrBaseInStructure*>(&binding);
  info.next = &unrelated;
  // Only system 1 is accepted here; system 2 fails validation even with a good binding.
  info.systemId = 2;
  EXPECT_EQ(xrCreateSession(instance, &info, &session), XR_ERROR_VALIDATION_FAILURE);
  info.systemId = 1;
  ASSERT_EQ(xrCreateSession(instance, &info, &session), XR_SUCCESS);
  XrSession second = XR_NULL_HANDLE;
  // Only one session may exist at a time.
  EXPECT_EQ(xrCreateSession(instance, &info, &second), XR_ERROR_VALIDATION_FAILURE);
  // A single READY event: none of the refused creations queued anything.
  EXPECT_EQ(pollStates(), States{XR_SESSION_STATE_READY});

  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  // The handle is stale once its instance is destroyed.
  EXPECT_EQ(xrCreateSession(instance, &info, &session), XR_ERROR_HANDLE_INVALID) << "no current instance";
}

TEST_F(SessionTest, DestroyWaitsForSwapchainsAndReleasesTheDevice) {
  createSession();
  XrSwapchain chain = createSwapchain(64, 64);
  // A session cannot be destroyed while one of its swapchains still exists.
  EXPECT_EQ(xrDestroySession(session), XR_ERROR_CALL_ORDER_INVALID);
  ASSERT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  // Destroying the session gives back the reference that creation took.
  EXPECT_EQ(device.references, 1);
  EXPECT_EQ(runtime().session, nullptr);
  // The READY left in the queue is delivered later without a session.
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<XrEventDataSessionStateChanged&>(buffer).state, XR_SESSION_STATE_READY);
  // The queued event outlives its session, and its session field reads as null.
  EXPECT_EQ(reinterpret_cast<XrEventDataSessionStateChanged&>(buffer).session, XR_NULL_HANDLE);
}

TEST_F(SessionTest, ProfileEventFollowsTheStatesOncePerSession) {
  createSession();
  // Two syncs, yet only one profile event is queued, as the final poll below confirms.
  EXPECT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  EXPECT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  // READY was queued at creation, so it comes before the profile event.
  EXPECT_EQ(buffer.type, XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  EXPECT_EQ(buffer.type, XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED);
  EXPECT_EQ(reinterpret_cast<XrEventDataInteractionProfileChanged&>(buffer).session, session);
  EXPECT_EQ(xrPollEvent(instance, &buffer), XR_EVENT_UNAVAILABLE);

  // A new session delivers it again after its own first sync.
  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  createSession();
  // Drains the new session's READY so that the next poll sees the profile event.
  pollStates();
  EXPECT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  ASSERT_EQ(xrPollEvent(instance, &buffer), XR_SUCCESS);
  EXPECT_EQ(buffer.type, XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED);
  EXPECT_EQ(xrPollEvent(instance, &buffer), XR_EVENT_UNAVAILABLE);
}

TEST_F(SessionTest, PollNeedsAnInstanceAndABuffer) {
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  EXPECT_EQ(xrPollEvent(instance, nullptr), XR_ERROR_VALIDATION_FAILURE);
  ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  // After the instance is destroyed, polling through the stale handle reports a validation failure
  // rather than an invalid handle.
  EXPECT_EQ(xrPollEvent(instance, &buffer), XR_ERROR_VALIDATION_FAILURE);
}

}  // namespace
}  // namespace kyv::xr::testing
