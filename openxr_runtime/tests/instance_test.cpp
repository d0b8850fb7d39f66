// Instance creation on the bridge, the system, its views and the time conversions.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

// The runtime writes this exact line to the platform's error text for every bridge failure checked
// below. The whole text is compared, so the wording and the trailing newline must match the
// runtime's message.
constexpr char kNoBridge[] = "[KYV OpenXR] No private streamer bridge. Start the new streamer first.\n";

// Adds two helpers to RuntimeTest: one creates the fixture's instance from an extension list and
// an API version, and one reads the recommended eye width back through the view query.
class InstanceTest : public RuntimeTest {
 protected:
  // Stores the new handle in the fixture's `instance`. enabledExtensionNames points into the
  // `extensions` parameter, which lives until the call returns. With no arguments it asks for no
  // extensions and API version 1.0.0.
  XrResult create(std::vector<const char*> extensions = {}, XrVersion apiVersion = XR_MAKE_VERSION(1, 0, 0)) {
    auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    info.applicationInfo.apiVersion = apiVersion;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.enabledExtensionNames = extensions.data();
    return xrCreateInstance(&info, &instance);
  }

  // Queries both stereo views with a null instance handle and system 1, so it also works after a
  // failed create. It checks that view 0 is square and returns the width of view 1.
  uint32_t recommendedWidth() {
    XrViewConfigurationView views[2]{};
    uint32_t count = 0;
    // EXPECT rather than ASSERT is used here because gtest's ASSERT macros can only be used in
    // functions returning void.
    EXPECT_EQ(xrEnumerateViewConfigurationViews(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                2, &count, views),
              XR_SUCCESS);
    EXPECT_EQ(views[0].recommendedImageRectHeight, views[0].recommendedImageRectWidth);
    return views[1].recommendedImageRectWidth;
  }
};

// Every case starts from a fresh runtime and bridge, then sets or removes KYVVR_EYE_SIZE before
// creating. The five listed sizes are taken as given. Everything else falls back to 1280:
// surrounding spaces, letters, 4096, an empty value, a number far beyond 32 bits
// (1536000000000000), or an unset variable.
TEST_F(InstanceTest, EyeSizeComesFromTheEnvironmentExactly) {
  struct Case {
    std::optional<std::string> text;
    uint32_t eyeSize;
  };
  const Case cases[] = {{"960", 960},
                        {"1152", 1152},
                        {"1280", 1280},
                        {"1536", 1536},
                        {"2048", 2048},
                        {"1536 ", 1280},
                        {" 1536", 1280},
                        {"abc", 1280},
                        {"4096", 1280},
                        {"", 1280},
                        {"1536000000000000", 1280},
                        {std::nullopt, 1280}};
  for (const Case& c : cases) {
    // The reset is needed because a second instance is refused while one exists. Without it, the
    // second case's create would fail instead of reading the new size.
    resetRuntime(&platform);
    makeBridge();
    if (c.text)
      platform.env["KYVVR_EYE_SIZE"] = *c.text;
    else
      platform.env.erase("KYVVR_EYE_SIZE");
    ASSERT_EQ(create(), XR_SUCCESS);
    // The streamed text names the input so a failing case can be identified; "(unset)" labels the
    // nullopt case.
    EXPECT_EQ(recommendedWidth(), c.eyeSize) << (c.text ? *c.text : "(unset)");
  }
}

// Creating an instance sets runtimeAttached to 1 and logs one line. A second instance is refused
// while the first exists. Destroying is refused while a session is alive, and leaves the bridge
// marked. A successful destroy clears both the counter and the runtime's bridge pointer.
TEST_F(InstanceTest, AttachingMarksTheBridgeAndDetachingClearsIt) {
  makeBridge();
  ASSERT_EQ(create(), XR_SUCCESS);
  EXPECT_EQ(bridge->runtimeAttached, 1u);
  EXPECT_EQ(platform.errors, "[KYV OpenXR] Independent Kyv runtime attached\n");
  XrInstance second = XR_NULL_HANDLE;
  auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
  info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  EXPECT_EQ(xrCreateInstance(&info, &second), XR_ERROR_VALIDATION_FAILURE);

  // A made-up non-null handle is rejected and must not detach anything.
  EXPECT_EQ(xrDestroyInstance(reinterpret_cast<XrInstance>(0x1234)), XR_ERROR_HANDLE_INVALID);
  createSession();
  EXPECT_EQ(xrDestroyInstance(instance), XR_ERROR_CALL_ORDER_INVALID);
  EXPECT_EQ(bridge->runtimeAttached, 1u);
  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  EXPECT_EQ(bridge->runtimeAttached, 0u);
  EXPECT_EQ(runtime().bridge, nullptr);
  // Once destroyed, the handle is invalid, so a second destroy of it fails.
  EXPECT_EQ(xrDestroyInstance(instance), XR_ERROR_HANDLE_INVALID);
  // A new instance attaches again.
  EXPECT_EQ(create(), XR_SUCCESS);
  EXPECT_EQ(bridge->runtimeAttached, 1u);
}

// Each case starts from a valid bridge and breaks one thing. The breaks are: the variable unset or
// empty, a missing file, a file one byte short of kFileSize, version 1, a different magic, or a
// 32769-character path. Each case must give INITIALIZATION_FAILED, exactly the kNoBridge text, no
// instance or bridge in the runtime, and a zero counter.
TEST_F(InstanceTest, AMissingOrWrongBridgeFailsAndALaterCallSucceeds) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
  };
  // The truncate case acts on this path, so it has to name the file makeBridge writes.
  const std::string path = folder + "/bridge.bin";
  const Case cases[] = {
      {"unset", [&](const std::string&) { platform.env.erase("KYVVR_BRIDGE"); }},
      {"empty", [&](const std::string&) { platform.env["KYVVR_BRIDGE"] = ""; }},
      {"no such file", [&](const std::string& p) { platform.env["KYVVR_BRIDGE"] = p + ".absent"; }},
      {"one byte short",
       [&](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), kyv::bridge::kFileSize - 1), 0); }},
      {"version 1", [&](const std::string&) { bridge->version = 1; }},
      {"wrong magic", [&](const std::string&) { bridge->magic = 0x4B595630; }},
      {"path too long",
       [&](const std::string&) { platform.env["KYVVR_BRIDGE"] = "/" + std::string(32768, 'a'); }},
  };
  for (const Case& c : cases) {
    resetRuntime(&platform);
    // The error text is compared whole, so a message left over from an earlier case would make
    // this one fail.
    platform.errors.clear();
    makeBridge();
    c.prepare(path);
    EXPECT_EQ(create(), XR_ERROR_INITIALIZATION_FAILED) << c.what;
    EXPECT_EQ(platform.errors, kNoBridge) << c.what;
    EXPECT_EQ(runtime().instance, nullptr) << c.what;
    EXPECT_EQ(runtime().bridge, nullptr) << c.what;
    // Even when the file itself was valid, a refused create must not leave the bridge marked as
    // attached.
    EXPECT_EQ(bridge->runtimeAttached, 0u) << c.what;
  }
  // A create with a fresh bridge after all the failures succeeds, so none of the failed attempts
  // leaves state behind.
  makeBridge();
  EXPECT_EQ(create(), XR_SUCCESS);
}

// Extension names and the API version are checked before KYVVR_EYE_SIZE is read. Because of that
// order, a refused create leaves the default 1280 in place even with 1536 set.
TEST_F(InstanceTest, ExtensionsAndApiVersionAreCheckedBeforeTheEnvironment) {
  makeBridge();
  platform.env["KYVVR_EYE_SIZE"] = "1536";
  EXPECT_EQ(create({"XR_KHR_D3D11_enable", "XR_KHR_vulkan_enable"}), XR_ERROR_EXTENSION_NOT_PRESENT);
  // Only the unsupported name is logged; the accepted D3D11 name ahead of it is not.
  EXPECT_EQ(platform.errors, "[KYV OpenXR] XR_KHR_vulkan_enable\n");
  EXPECT_EQ(recommendedWidth(), 1280u) << "the eye size is read only after the extensions pass";
  // Major version 2 is refused. Version 1.1.3 with both offered extensions is accepted, and only
  // then is 1536 taken up.
  EXPECT_EQ(create({}, XR_MAKE_VERSION(2, 0, 0)), XR_ERROR_API_VERSION_UNSUPPORTED);
  EXPECT_EQ(create({"XR_KHR_D3D11_enable", "XR_KHR_win32_convert_performance_counter_time"},
                   XR_MAKE_VERSION(1, 1, 3)),
            XR_SUCCESS);
  EXPECT_EQ(recommendedWidth(), 1536u);
}

// The system calls work with a null instance handle. Only the head-mounted form factor is
// accepted, and it gives system id 1. Instance properties, though, need a created instance.
TEST_F(InstanceTest, SystemAndInstanceProperties) {
  auto getInfo = xrStruct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
  XrSystemId systemId = 0;
  getInfo.formFactor = XR_FORM_FACTOR_HANDHELD_DISPLAY;
  EXPECT_EQ(xrGetSystem(XR_NULL_HANDLE, &getInfo, &systemId), XR_ERROR_FORM_FACTOR_UNSUPPORTED);
  getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  EXPECT_EQ(xrGetSystem(XR_NULL_HANDLE, &getInfo, &systemId), XR_SUCCESS);
  EXPECT_EQ(systemId, 1u);

  auto system = xrStruct<XrSystemProperties>(XR_TYPE_SYSTEM_PROPERTIES);
  // Both a wrong system id and a null output pointer are reported as SYSTEM_INVALID.
  EXPECT_EQ(xrGetSystemProperties(XR_NULL_HANDLE, 2, &system), XR_ERROR_SYSTEM_INVALID);
  EXPECT_EQ(xrGetSystemProperties(XR_NULL_HANDLE, 1, nullptr), XR_ERROR_SYSTEM_INVALID);
  ASSERT_EQ(xrGetSystemProperties(XR_NULL_HANDLE, 1, &system), XR_SUCCESS);
  EXPECT_STREQ(system.systemName, "Meta Quest 3 via KYV for Mac");
  // 4096 is twice the 2048 per-view maximum checked in ViewConfigurationQueries.
  EXPECT_EQ(system.graphicsProperties.maxSwapchainImageWidth, 4096u);
  EXPECT_EQ(system.graphicsProperties.maxSwapchainImageHeight, 2048u);
  EXPECT_EQ(system.graphicsProperties.maxLayerCount, 1u);
  EXPECT_TRUE(system.trackingProperties.orientationTracking && system.trackingProperties.positionTracking);

  auto properties = xrStruct<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
  // The same null handle fails before createInstance and succeeds after it. The call therefore
  // depends on whether the runtime holds an instance, not on the handle argument.
  EXPECT_EQ(xrGetInstanceProperties(XR_NULL_HANDLE, &properties), XR_ERROR_HANDLE_INVALID)
      << "no instance yet";
  makeBridge();
  createInstance();
  ASSERT_EQ(xrGetInstanceProperties(XR_NULL_HANDLE, &properties), XR_SUCCESS);
  EXPECT_EQ(properties.runtimeVersion, XR_MAKE_VERSION(0, 1, 0));
  EXPECT_STREQ(properties.runtimeName, "KYV for Mac OpenXR (prototype)");
}

// The view query follows the two-call pattern. Capacity 1 gives SIZE_INSUFFICIENT and reports the
// needed count of 2. An unsupported view type leaves the count alone.
TEST_F(InstanceTest, ViewConfigurationQueries) {
  uint32_t count = 0;
  XrViewConfigurationView views[2];
  // The 0x5A fill makes any field the runtime fails to write show up as garbage rather than as a
  // zero that might pass.
  std::memset(views, 0x5A, sizeof views);
  EXPECT_EQ(xrEnumerateViewConfigurationViews(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 1,
                                              &count, views),
            XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 2u);
  // The 7 is a marker: it shows the mono type is rejected before the count is written.
  count = 7;
  EXPECT_EQ(xrEnumerateViewConfigurationViews(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, 2,
                                              &count, views),
            XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(xrEnumerateViewConfigurationViews(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                              &count, views),
            XR_SUCCESS);
  // With no eye size set, both views recommend 1280 wide, allow at most 2048 square, and use one
  // sample.
  for (const XrViewConfigurationView& view : views) {
    EXPECT_EQ(view.type, XR_TYPE_VIEW_CONFIGURATION_VIEW);
    EXPECT_EQ(view.next, nullptr);
    EXPECT_EQ(view.recommendedImageRectWidth, 1280u);
    EXPECT_EQ(view.maxImageRectWidth, 2048u);
    EXPECT_EQ(view.maxImageRectHeight, 2048u);
    EXPECT_EQ(view.recommendedSwapchainSampleCount, 1u);
    EXPECT_EQ(view.maxSwapchainSampleCount, 1u);
  }

  XrViewConfigurationType type{};
  EXPECT_EQ(xrEnumerateViewConfigurations(XR_NULL_HANDLE, 1, 1, &count, &type), XR_SUCCESS);
  EXPECT_EQ(type, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO);
  // A nonzero capacity with no array is refused.
  EXPECT_EQ(xrEnumerateViewConfigurations(XR_NULL_HANDLE, 1, 1, &count, nullptr),
            XR_ERROR_VALIDATION_FAILURE);

  // Only the opaque blend mode is offered, and only for stereo.
  XrEnvironmentBlendMode mode{};
  EXPECT_EQ(xrEnumerateEnvironmentBlendModes(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 1,
                                             &count, &mode),
            XR_SUCCESS);
  EXPECT_EQ(mode, XR_ENVIRONMENT_BLEND_MODE_OPAQUE);
  EXPECT_EQ(xrEnumerateEnvironmentBlendModes(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, 1,
                                             &count, &mode),
            XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);

  auto configuration = xrStruct<XrViewConfigurationProperties>(XR_TYPE_VIEW_CONFIGURATION_PROPERTIES);
  // Starting from TRUE shows that the runtime actually writes FALSE.
  configuration.fovMutable = XR_TRUE;
  EXPECT_EQ(xrGetViewConfigurationProperties(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                             &configuration),
            XR_SUCCESS);
  EXPECT_EQ(configuration.fovMutable, XR_FALSE);
  // A null output here is reported as VIEW_CONFIGURATION_TYPE_UNSUPPORTED, not as a validation
  // failure.
  EXPECT_EQ(
      xrGetViewConfigurationProperties(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, nullptr),
      XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);
}

TEST_F(InstanceTest, GraphicsRequirementsNameFeatureLevel11) {
  D3D11Requirements requirements{};
  // The 99 shows the runtime zeroes the adapter LUID. The minimum level checked next is the value
  // the test name calls feature level 11.
  requirements.adapterLuidLow = 99;
  EXPECT_EQ(xrGetD3D11GraphicsRequirementsKHR(XR_NULL_HANDLE, 1, &requirements), XR_SUCCESS);
  EXPECT_EQ(requirements.minFeatureLevel, 0xB000);
  EXPECT_EQ(requirements.adapterLuidLow, 0u);
  EXPECT_EQ(xrGetD3D11GraphicsRequirementsKHR(XR_NULL_HANDLE, 1, nullptr), XR_ERROR_VALIDATION_FAILURE);
}

// At 100 ns per tick, counter 123,456,789 maps to 12,345,678,900 ns with no session. 10,000 ticks
// later is 1,000,000 ns later, and 2,000,000 ns later is 20,000 ticks on. With a running session,
// the current counter maps to 14 ms past the tracking time set here. 7,015,000,000 then maps back
// to 10,000 ticks past the current counter.
TEST_F(InstanceTest, TimeConversionsMapTheCurrentCounterToTheTrackingClock) {
  platform.frequency = 10'000'000;  // 100 ns per tick
  platform.counter = 123'456'789;
  // 123,456,789 ticks × 100 ns = 12,345,678,900 ns.
  const int64_t counterNs = 12'345'678'900;
  XrTime time = 0;
  EXPECT_EQ(xrConvertWin32PerformanceCounterToTimeKHR(XR_NULL_HANDLE, &platform.counter, &time), XR_SUCCESS);
  EXPECT_EQ(time, counterNs);
  const int64_t later = platform.counter + 10'000;  // one millisecond on
  EXPECT_EQ(xrConvertWin32PerformanceCounterToTimeKHR(XR_NULL_HANDLE, &later, &time), XR_SUCCESS);
  EXPECT_EQ(time, counterNs + 1'000'000);
  int64_t counter = 0;
  // 2,000,000 ns at 100 ns per tick is 20,000 ticks after the current counter.
  EXPECT_EQ(xrConvertTimeToWin32PerformanceCounterKHR(XR_NULL_HANDLE, counterNs + 2'000'000, &counter),
            XR_SUCCESS);
  EXPECT_EQ(counter, platform.counter + 20'000);

  startRunningSession();
  // The session's tracking time is written directly so the conversions have a known clock to
  // anchor to.
  runtime().session->trackingTime = 7'000'000'000;
  EXPECT_EQ(xrConvertWin32PerformanceCounterToTimeKHR(XR_NULL_HANDLE, &platform.counter, &time), XR_SUCCESS);
  EXPECT_EQ(time, 7'014'000'000);
  EXPECT_EQ(xrConvertTimeToWin32PerformanceCounterKHR(XR_NULL_HANDLE, 7'015'000'000, &counter), XR_SUCCESS);
  EXPECT_EQ(counter, platform.counter + 10'000);
  // A null input or a null output is refused with VALIDATION_FAILURE.
  EXPECT_EQ(xrConvertWin32PerformanceCounterToTimeKHR(XR_NULL_HANDLE, nullptr, &time),
            XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrConvertTimeToWin32PerformanceCounterKHR(XR_NULL_HANDLE, 0, nullptr),
            XR_ERROR_VALIDATION_FAILURE);
}

}  // namespace
}  // namespace kyv::xr::testing
