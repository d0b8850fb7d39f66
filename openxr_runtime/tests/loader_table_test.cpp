// Loader negotiation, the function table, the formatters and the instance-less enumerations.

#include <cstring>
#include <set>

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

using LoaderTest = RuntimeTest;

TEST_F(LoaderTest, NegotiationAcceptsInterfaceVersionOneOnly) {
  struct Case {
    uint32_t minVersion, maxVersion;
    XrResult expected;
  };
  for (const Case& c :
       {Case{1, 1, XR_SUCCESS}, Case{0, 3, XR_SUCCESS}, Case{2, 2, XR_ERROR_INITIALIZATION_FAILED},
        Case{1, 0, XR_ERROR_INITIALIZATION_FAILED}}) {
    XrNegotiateLoaderInfo info{};
    info.minInterfaceVersion = c.minVersion;
    info.maxInterfaceVersion = c.maxVersion;
    XrNegotiateRuntimeRequest request{};
    // The 77 is a marker that lets the failure branch see nothing was written.
    request.runtimeInterfaceVersion = 77;
    EXPECT_EQ(negotiate(&info, &request), c.expected) << c.minVersion << ".." << c.maxVersion;
    if (c.expected == XR_SUCCESS) {
      EXPECT_EQ(request.runtimeInterfaceVersion, 1u);
      EXPECT_EQ(request.runtimeApiVersion, XR_MAKE_VERSION(1, 0, 34));
      EXPECT_EQ(request.getInstanceProcAddr, &xrGetInstanceProcAddr);
    } else {
      EXPECT_EQ(request.runtimeInterfaceVersion, 77u) << "nothing is written on failure";
    }
  }
  // A null info or a null request fails the same way. No attempt, success or failure, logs
  // anything.
  XrNegotiateLoaderInfo info{};
  info.minInterfaceVersion = info.maxInterfaceVersion = 1;
  XrNegotiateRuntimeRequest request{};
  EXPECT_EQ(negotiate(nullptr, &request), XR_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(negotiate(&info, nullptr), XR_ERROR_INITIALIZATION_FAILED);
  EXPECT_TRUE(platform.errors.empty());
}

// Every name resolves with a null instance to a non-null, distinct entry point. None of the
// lookups is logged.
TEST_F(LoaderTest, EveryNameOfTheTableResolvesWithoutAnInstance) {
  const char* names[] = {"xrGetInstanceProcAddr",
                         "xrEnumerateApiLayerProperties",
                         "xrEnumerateInstanceExtensionProperties",
                         "xrCreateInstance",
                         "xrDestroyInstance",
                         "xrGetInstanceProperties",
                         "xrGetSystem",
                         "xrGetSystemProperties",
                         "xrEnumerateEnvironmentBlendModes",
                         "xrGetD3D11GraphicsRequirementsKHR",
                         "xrCreateSession",
                         "xrDestroySession",
                         "xrPollEvent",
                         "xrBeginSession",
                         "xrEndSession",
                         "xrRequestExitSession",
                         "xrEnumerateReferenceSpaces",
                         "xrCreateReferenceSpace",
                         "xrGetReferenceSpaceBoundsRect",
                         "xrLocateSpace",
                         "xrDestroySpace",
                         "xrEnumerateViewConfigurations",
                         "xrGetViewConfigurationProperties",
                         "xrEnumerateViewConfigurationViews",
                         "xrEnumerateSwapchainFormats",
                         "xrCreateSwapchain",
                         "xrDestroySwapchain",
                         "xrEnumerateSwapchainImages",
                         "xrAcquireSwapchainImage",
                         "xrWaitSwapchainImage",
                         "xrReleaseSwapchainImage",
                         "xrWaitFrame",
                         "xrBeginFrame",
                         "xrEndFrame",
                         "xrLocateViews",
                         "xrStringToPath",
                         "xrPathToString",
                         "xrCreateActionSet",
                         "xrDestroyActionSet",
                         "xrCreateAction",
                         "xrDestroyAction",
                         "xrSuggestInteractionProfileBindings",
                         "xrAttachSessionActionSets",
                         "xrGetCurrentInteractionProfile",
                         "xrSyncActions",
                         "xrGetActionStateBoolean",
                         "xrGetActionStateFloat",
                         "xrGetActionStateVector2f",
                         "xrGetActionStatePose",
                         "xrCreateActionSpace",
                         "xrEnumerateBoundSourcesForAction",
                         "xrGetInputSourceLocalizedName",
                         "xrApplyHapticFeedback",
                         "xrStopHapticFeedback",
                         "xrResultToString",
                         "xrStructureTypeToString",
                         "xrConvertWin32PerformanceCounterToTimeKHR",
                         "xrConvertTimeToWin32PerformanceCounterKHR"};
  // Keeps the length of this list in step with the 58 checked after the loop.
  ASSERT_EQ(std::size(names), 58u);
  std::set<PFN_xrVoidFunction> distinct;
  for (const char* name : names) {
    PFN_xrVoidFunction function = nullptr;
    EXPECT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, name, &function), XR_SUCCESS) << name;
    EXPECT_NE(function, nullptr) << name;
    // If two names shared one entry point, the set would end up smaller than 58.
    distinct.insert(function);
  }
  EXPECT_EQ(distinct.size(), 58u) << "each name maps to its own entry point";
  PFN_xrVoidFunction endFrame = nullptr;
  ASSERT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, "xrEndFrame", &endFrame), XR_SUCCESS);
  // The table must hand out the exported xrEndFrame itself, not another function.
  EXPECT_EQ(endFrame, reinterpret_cast<PFN_xrVoidFunction>(&xrEndFrame));
  EXPECT_TRUE(platform.errors.empty());
}

// An unknown name gives FUNCTION_UNSUPPORTED, clears the output and logs the name. The platform
// records a flush for each logged line.
TEST_F(LoaderTest, UnknownNameIsLoggedAndLeavesTheOutputNull) {
  // Starting from a real function pointer lets the test see the output cleared to null.
  PFN_xrVoidFunction function = reinterpret_cast<PFN_xrVoidFunction>(&xrEndFrame);
  EXPECT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, "xrCreateDebugUtilsMessengerEXT", &function),
            XR_ERROR_FUNCTION_UNSUPPORTED);
  EXPECT_EQ(function, nullptr);
  // A prefix of a known name is not that name.
  EXPECT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, "xrEndFram", &function), XR_ERROR_FUNCTION_UNSUPPORTED);
  EXPECT_EQ(platform.errors, "[KYV OpenXR] xrCreateDebugUtilsMessengerEXT\n[KYV OpenXR] xrEndFram\n");
  EXPECT_EQ(platform.flushes, (std::vector<bool>{true, true}));

  platform.errors.clear();
  // A null name or a null output is refused with VALIDATION_FAILURE and is not logged.
  EXPECT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, nullptr, &function), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrGetInstanceProcAddr(XR_NULL_HANDLE, "xrEndFrame", nullptr), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(platform.errors.empty());
}

// Only the decimal value is written, inside "XrResult(...)" or "XrStructureType(...)", never a
// symbolic name. INT32_MIN checks that the most negative value prints in full. A null buffer is
// refused.
TEST_F(LoaderTest, FormattersWriteTheNumberOnly) {
  char buffer[XR_MAX_RESULT_STRING_SIZE];
  EXPECT_EQ(xrResultToString(XR_NULL_HANDLE, XR_ERROR_HANDLE_INVALID, buffer), XR_SUCCESS);
  EXPECT_STREQ(buffer, "XrResult(-12)");
  EXPECT_EQ(xrResultToString(XR_NULL_HANDLE, static_cast<XrResult>(INT32_MIN), buffer), XR_SUCCESS);
  EXPECT_STREQ(buffer, "XrResult(-2147483648)");
  EXPECT_EQ(xrStructureTypeToString(XR_NULL_HANDLE, XR_TYPE_SPACE_VELOCITY, buffer), XR_SUCCESS);
  EXPECT_STREQ(buffer, "XrStructureType(43)");
  EXPECT_EQ(xrResultToString(XR_NULL_HANDLE, XR_SUCCESS, nullptr), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrStructureTypeToString(XR_NULL_HANDLE, XR_TYPE_SPACE_VELOCITY, nullptr),
            XR_ERROR_VALIDATION_FAILURE);
}

// The count is written as 2 in every case. Capacity 0 with no array is a count-only query.
// Capacity 1 is too small, and capacity 2 without an array is refused. Capacity 3 with an array
// fills exactly two records.
TEST_F(LoaderTest, ExtensionEnumerationFollowsTheTwoCallPattern) {
  struct Case {
    uint32_t capacity;
    bool withArray;
    XrResult expected;
  };
  for (const Case& c : {Case{0, false, XR_SUCCESS}, Case{1, true, XR_ERROR_SIZE_INSUFFICIENT},
                        Case{2, false, XR_ERROR_VALIDATION_FAILURE}, Case{3, true, XR_SUCCESS}}) {
    XrExtensionProperties properties[3];
    for (auto& p : properties) {
      // The 0x5A fill shows which bytes the runtime writes and which it leaves alone.
      std::memset(&p, 0x5A, sizeof p);
    }
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, c.capacity, &count,
                                                     c.withArray ? properties : nullptr),
              c.expected)
        << c.capacity;
    // The needed count is reported even when the call fails.
    EXPECT_EQ(count, 2u);
    if (c.expected != XR_SUCCESS || !c.withArray) continue;
    const char* names[] = {"XR_KHR_D3D11_enable", "XR_KHR_win32_convert_performance_counter_time"};
    const uint32_t versions[] = {9, 1};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(properties[i].type, XR_TYPE_EXTENSION_PROPERTIES);
      EXPECT_EQ(properties[i].next, nullptr);
      EXPECT_STREQ(properties[i].extensionName, names[i]);
      // The fill would have left this last byte set, so a zero here means the name buffer is
      // cleared to its end.
      EXPECT_EQ(properties[i].extensionName[XR_MAX_EXTENSION_NAME_SIZE - 1], 0) << "name is zero-filled";
      EXPECT_EQ(properties[i].extensionVersion, versions[i]);
    }
    // A capacity larger than the count must not touch the records past it.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&properties[2])[0], 0x5A) << "third record untouched";
  }
  // Asking for a layer's extensions fails with API_LAYER_NOT_PRESENT and leaves the count at 99. A
  // null count pointer is refused.
  uint32_t count = 99;
  EXPECT_EQ(xrEnumerateInstanceExtensionProperties("XR_APILAYER_any", 0, &count, nullptr),
            XR_ERROR_API_LAYER_NOT_PRESENT);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, nullptr, nullptr),
            XR_ERROR_VALIDATION_FAILURE);
}

// No layers are offered, so the count is 0. A capacity with an array still succeeds. A capacity
// with no array, or a null count pointer, is refused with VALIDATION_FAILURE.
TEST_F(LoaderTest, NoApiLayersAreOffered) {
  uint32_t count = 99;
  XrApiLayerProperties layer{};
  EXPECT_EQ(xrEnumerateApiLayerProperties(0, &count, nullptr), XR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(xrEnumerateApiLayerProperties(1, &count, &layer), XR_SUCCESS);
  EXPECT_EQ(xrEnumerateApiLayerProperties(1, &count, nullptr), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrEnumerateApiLayerProperties(0, nullptr, nullptr), XR_ERROR_VALIDATION_FAILURE);
}

}  // namespace
}  // namespace kyv::xr::testing
