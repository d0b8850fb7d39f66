/*
 * Implements the shared test fixture: TestPlatform stands in for the clock, environment and
 * standard error with plain fields, and RuntimeTest drives the runtime only through the public xr*
 * entry points. SetUp and TearDown both reset the global runtime against this platform, so no
 * instance, session or event leaks between tests. The helpers depend on call order: makeBridge
 * must come before createInstance so the bridge path is already in the environment, createSession
 * needs the instance, and createSwapchain and writeTracking need the session and bridge.
 * startRunningSession runs that whole chain and also begins the session.
 */
#include "test_fixture.hpp"

#include <filesystem>

namespace kyv::xr::testing {

// An unset name yields nullopt, never an empty string.
std::optional<std::string> TestPlatform::environment(const char* name) {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

void TestPlatform::sleepMilliseconds(uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  // Sleeping advances the fake clock by milliseconds × frequency / 1000: 16 ms at 1e9 adds
  // 16'000'000 ticks.
  counter += int64_t{milliseconds} * frequency / 1000;
  if (afterSleep) afterSleep();
}

void TestPlatform::writeError(std::string_view text, bool flush) {
  errors.append(text);
  flushes.push_back(flush);
}

void RuntimeTest::SetUp() {
  resetRuntime(&platform);
}

void RuntimeTest::TearDown() {
  // The runtime is reset first, so it is torn down while the bridge file still exists.
  resetRuntime(&platform);
  bridgeFile.reset();
}

kyv::bridge::KyvBridge& RuntimeTest::makeBridge(bool connected) {
  const std::string path = folder + "/bridge.bin";
  // Removes any file left from before, so create starts from a fresh bridge.
  std::filesystem::remove(path);
  auto created = kyv::bridge::BridgeFile::create(path);
  EXPECT_TRUE(created.has_value());
  bridgeFile.emplace(std::move(*created));
  bridge = &bridgeFile->bridge();
  bridge->connected = connected ? 1 : 0;
  platform.env["KYVVR_BRIDGE"] = path;
  return *bridge;
}

XrInstance RuntimeTest::createInstance() {
  auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
  info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  EXPECT_EQ(xrCreateInstance(&info, &instance), XR_SUCCESS);
  return instance;
}

XrSession RuntimeTest::createSession() {
  D3D11Binding binding{kTypeGraphicsBindingD3D11, nullptr, &device};
  // Fields in order: type, next (the binding), createFlags 0, systemId 1.
  XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO, &binding, 0, 1};
  EXPECT_EQ(xrCreateSession(instance, &info, &session), XR_SUCCESS);
  return session;
}

void RuntimeTest::startRunningSession() {
  // Keeps a bridge the test already made, for example one created disconnected.
  if (bridge == nullptr) makeBridge();
  createInstance();
  createSession();
  XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO, nullptr, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
  ASSERT_EQ(xrBeginSession(session, &begin), XR_SUCCESS);
}

XrSwapchain RuntimeTest::createSwapchain(uint32_t width, uint32_t height, int64_t format,
                                         uint32_t arraySize) {
  auto info = xrStruct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
  info.format = format;
  info.sampleCount = 1;
  info.width = width;
  info.height = height;
  info.faceCount = 1;
  info.arraySize = arraySize;
  info.mipCount = 1;
  XrSwapchain chain = XR_NULL_HANDLE;
  EXPECT_EQ(xrCreateSwapchain(session, &info, &chain), XR_SUCCESS);
  return chain;
}

void RuntimeTest::writeTracking(uint64_t timestamp, const XrPosef& head) {
  // The begin/end pair marks the sample as complete. An unclosed begin makes locations report no
  // flags, as ATrackingWriteThatNeverEndsIsNeverReportedValid shows.
  kyv::bridge::begin_tracking_write(*bridge);
  bridge->trackingTimestamp = timestamp;
  auto& pose = bridge->devicePoses[0];
  const float values[7] = {head.orientation.x, head.orientation.y, head.orientation.z, head.orientation.w,
                           head.position.x,    head.position.y,    head.position.z};
  // The first four values go to q as x, y, z, w; the last three go to p.
  std::copy(values, values + 4, pose.q);
  std::copy(values + 4, values + 7, pose.p);
  pose.valid = 1;
  kyv::bridge::end_tracking_write(*bridge);
}

std::vector<XrSessionState> RuntimeTest::pollStates() {
  std::vector<XrSessionState> states;
  auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  // Stops at the first result other than success, whether that is XR_EVENT_UNAVAILABLE or an
  // error.
  while (xrPollEvent(instance, &buffer) == XR_SUCCESS) {
    // Other event types, such as the profile change, are consumed and dropped.
    if (buffer.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) continue;
    states.push_back(reinterpret_cast<XrEventDataSessionStateChanged&>(buffer).state);
  }
  return states;
}

}  // namespace kyv::xr::testing
