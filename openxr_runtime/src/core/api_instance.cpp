// Instance creation (attaching to the bridge), the one system, its views and the time conversions.

#include <cstring>

#include "checks.hpp"

namespace kyv::xr {
namespace {

// Copied with its terminating zero into systemName by xrGetSystemProperties, so its length plus
// one must fit that array.
constexpr char kSystemName[] = "Meta Quest 3 via KYV for Mac";
// Copied with its terminating zero into runtimeName by xrGetInstanceProperties, so its length plus
// one must fit that array.
constexpr char kRuntimeName[] = "KYV for Mac OpenXR (prototype)";
// GetEnvironmentVariableA takes the bridge path into a buffer of this many bytes.
constexpr size_t kPathBufferSize = 32768;

// The eye size read into a 16-byte buffer: a value of 16 characters or more does not fit.
uint32_t eyeSizeFromEnvironment(Platform& platform) {
  // An unset variable, or text of 16 characters or more, falls back to kDefaultEyeSize; shorter
  // text goes to the contract's parser, and its result is used as returned.
  std::optional<std::string> text = platform.environment(kyv::contract::kEyeSizeVariable);
  if (!text || text->size() >= 16) return kDefaultEyeSize;
  return kyv::contract::eye_size_from_text(text->c_str());
}

// Yields nothing when the variable is unset, empty or at least kPathBufferSize characters long, or
// when the file cannot be opened; the caller treats each of these as an initialization failure.
std::optional<kyv::bridge::BridgeFile> openBridge(Platform& platform) {
  std::optional<std::string> path = platform.environment(kyv::contract::kBridgeVariable);
  if (!path || path->empty() || path->size() >= kPathBufferSize) return std::nullopt;
  auto file = kyv::bridge::BridgeFile::open(*path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// Only the primary stereo configuration passes; callers return the failure unchanged, except
// xrGetViewConfigurationProperties, which also reports a null output with this error.
XrResult checkStereo(XrViewConfigurationType type) {
  return type == XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO ? XR_SUCCESS
                                                           : XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
}

}  // namespace

// Only one instance exists at a time, so a second call while r.instance is set fails validation.
// Checks run in order: arguments, major API version, each requested extension, then the bridge.
// r.eyeSize is stored before the bridge is opened, so a failed bridge still leaves the new eye
// size in place.
XrResult xrCreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance) {
  Runtime& r = runtime();
  if (createInfo == nullptr || instance == nullptr || r.instance != nullptr)
    return XR_ERROR_VALIDATION_FAILURE;
  // Only the major number is checked, so 1.1.0 is accepted while 2.0.0 returns unsupported.
  if (XR_VERSION_MAJOR(createInfo->applicationInfo.apiVersion) != 1) return XR_ERROR_API_VERSION_UNSUPPORTED;
  if (createInfo->enabledExtensionCount > 0 && createInfo->enabledExtensionNames == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  // The first unknown name is logged and ends the call; accepted names are not recorded anywhere.
  for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
    const char* name = createInfo->enabledExtensionNames[i];
    if (name == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    if (!isExtensionOffered(name)) {
      log(name);
      return XR_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  r.eyeSize = eyeSizeFromEnvironment(*r.platform);
  std::optional<kyv::bridge::BridgeFile> file = openBridge(*r.platform);
  if (!file) {
    log("No private streamer bridge. Start the new streamer first.");
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  // r.bridge points into the file held by r.bridgeFile, so it is valid only while that optional
  // holds the file; xrDestroyInstance clears the pointer before resetting the file.
  r.bridgeFile = std::move(file);
  r.bridge = &r.bridgeFile->bridge();
  // Raises the runtimeAttached flag in the shared bridge; the store is relaxed, so it orders
  // nothing else written to the bridge.
  kyv::bridge::atomic(r.bridge->runtimeAttached).store(1, std::memory_order_relaxed);
  {
    // The instance is published under the state lock because xrPollEvent reads it and its event
    // queue under the same lock.
    auto lock = lockState();
    r.instance = new RuntimeInstance();
  }
  *instance = toHandle<XrInstance>(r.instance);
  log("Independent Kyv runtime attached");
  return XR_SUCCESS;
}

// Refuses while a session exists, so the session must be destroyed first. The instance is deleted
// under the lock, then the attached flag is lowered and the bridge released, pointer before file.
XrResult xrDestroyInstance(XrInstance instance) {
  Runtime& r = runtime();
  if (r.instance == nullptr || fromHandle<RuntimeInstance>(instance) != r.instance)
    return XR_ERROR_HANDLE_INVALID;
  if (r.session != nullptr) return XR_ERROR_CALL_ORDER_INVALID;
  {
    auto lock = lockState();
    delete r.instance;  // queued events are dropped
    r.instance = nullptr;
  }
  kyv::bridge::atomic(r.bridge->runtimeAttached).store(0, std::memory_order_relaxed);
  r.bridge = nullptr;
  r.bridgeFile.reset();
  return XR_SUCCESS;
}

// The handle argument is ignored; only whether an instance exists is checked.
XrResult xrGetInstanceProperties(XrInstance, XrInstanceProperties* properties) {
  if (properties == nullptr || runtime().instance == nullptr) return XR_ERROR_HANDLE_INVALID;
  properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::memcpy(properties->runtimeName, kRuntimeName, sizeof kRuntimeName);
  return XR_SUCCESS;
}

// Any head-mounted request yields the single fixed kSystemId, whether or not an instance exists.
XrResult xrGetSystem(XrInstance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
  if (getInfo == nullptr || systemId == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  *systemId = kSystemId;
  return XR_SUCCESS;
}

XrResult xrGetSystemProperties(XrInstance, XrSystemId systemId, XrSystemProperties* properties) {
  if (systemId != kSystemId || properties == nullptr) return XR_ERROR_SYSTEM_INVALID;
  properties->systemId = kSystemId;
  properties->vendorId = 0;
  std::memcpy(properties->systemName, kSystemName, sizeof kSystemName);
  // The height limit is kMaxEyeSize and the width limit kMaxFrameWidth, the same limits
  // xrCreateSwapchain enforces on width and height.
  properties->graphicsProperties.maxSwapchainImageHeight = kyv::bridge::kMaxEyeSize;
  properties->graphicsProperties.maxSwapchainImageWidth = kyv::bridge::kMaxFrameWidth;
  properties->graphicsProperties.maxLayerCount = 1;
  properties->trackingProperties.orientationTracking = XR_TRUE;
  properties->trackingProperties.positionTracking = XR_TRUE;
  return XR_SUCCESS;
}

XrResult xrEnumerateViewConfigurations(XrInstance, XrSystemId, uint32_t viewConfigurationTypeCapacityInput,
                                       uint32_t* viewConfigurationTypeCountOutput,
                                       XrViewConfigurationType* viewConfigurationTypes) {
  static constexpr XrViewConfigurationType kTypes[] = {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
  return enumerateValues(viewConfigurationTypeCapacityInput, viewConfigurationTypeCountOutput,
                         viewConfigurationTypes, kTypes);
}

XrResult xrGetViewConfigurationProperties(XrInstance, XrSystemId,
                                          XrViewConfigurationType viewConfigurationType,
                                          XrViewConfigurationProperties* configurationProperties) {
  // A null output is reported as an unsupported configuration, not as a validation failure.
  if (configurationProperties == nullptr || checkStereo(viewConfigurationType) != XR_SUCCESS) {
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  }
  configurationProperties->viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  configurationProperties->fovMutable = XR_FALSE;
  return XR_SUCCESS;
}

XrResult xrEnumerateViewConfigurationViews(XrInstance, XrSystemId,
                                           XrViewConfigurationType viewConfigurationType,
                                           uint32_t viewCapacityInput, uint32_t* viewCountOutput,
                                           XrViewConfigurationView* views) {
  if (XrResult result = checkStereo(viewConfigurationType); result != XR_SUCCESS) return result;
  const uint32_t eyeSize = runtime().eyeSize;
  // The count 2 is written even for capacity 0; the fill runs only when capacity is at least 2 and
  // views is non-null. Each view recommends the square eyeSize from instance creation, capped at
  // kMaxEyeSize both ways, with one sample.
  return enumerate(viewCapacityInput, viewCountOutput, views, 2, [&](XrViewConfigurationView* out) {
    for (int i = 0; i < 2; ++i) {
      out[i] = XrViewConfigurationView{
          .type = XR_TYPE_VIEW_CONFIGURATION_VIEW,
          .next = nullptr,
          .recommendedImageRectWidth = eyeSize,
          .maxImageRectWidth = kyv::bridge::kMaxEyeSize,
          .recommendedImageRectHeight = eyeSize,
          .maxImageRectHeight = kyv::bridge::kMaxEyeSize,
          .recommendedSwapchainSampleCount = 1,
          .maxSwapchainSampleCount = 1,
      };
    }
  });
}

XrResult xrEnumerateEnvironmentBlendModes(XrInstance, XrSystemId,
                                          XrViewConfigurationType viewConfigurationType,
                                          uint32_t environmentBlendModeCapacityInput,
                                          uint32_t* environmentBlendModeCountOutput,
                                          XrEnvironmentBlendMode* environmentBlendModes) {
  if (XrResult result = checkStereo(viewConfigurationType); result != XR_SUCCESS) return result;
  // Opaque is the only blend mode offered.
  static constexpr XrEnvironmentBlendMode kModes[] = {XR_ENVIRONMENT_BLEND_MODE_OPAQUE};
  return enumerateValues(environmentBlendModeCapacityInput, environmentBlendModeCountOutput,
                         environmentBlendModes, kModes);
}

XrResult xrGetD3D11GraphicsRequirementsKHR(XrInstance, XrSystemId, D3D11Requirements* graphicsRequirements) {
  if (graphicsRequirements == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // The first adapter's LUID is returned with no choice of another; no adapter gives a runtime
  // failure, and feature level 11_0 is the minimum.
  std::optional<AdapterLuid> luid = runtime().platform->firstAdapterLuid();
  if (!luid) return XR_ERROR_RUNTIME_FAILURE;
  graphicsRequirements->adapterLuidLow = luid->low;
  graphicsRequirements->adapterLuidHigh = luid->high;
  graphicsRequirements->minFeatureLevel = kFeatureLevel11_0;
  return XR_SUCCESS;
}

// A counter value is mapped by its offset from the counter read now, placed on the tracking clock
// read right after, so the gap between the two reads becomes error in the result.
XrResult xrConvertWin32PerformanceCounterToTimeKHR(XrInstance, const int64_t* performanceCounter,
                                                   XrTime* time) {
  if (performanceCounter == nullptr || time == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  Platform& platform = *runtime().platform;
  const double frequency = static_cast<double>(platform.performanceFrequency());
  const int64_t now = platform.performanceCounter();
  const int64_t base = trackingClockNow();  // the moment `now` maps to
  *time = base + static_cast<int64_t>(static_cast<double>(*performanceCounter - now) * 1e9 / frequency);
  return XR_SUCCESS;
}

// Inverse of the conversion above, reading both clocks afresh and truncating toward zero, so a
// round trip can differ by a tick.
XrResult xrConvertTimeToWin32PerformanceCounterKHR(XrInstance, XrTime time, int64_t* performanceCounter) {
  if (performanceCounter == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  Platform& platform = *runtime().platform;
  const double frequency = static_cast<double>(platform.performanceFrequency());
  const int64_t now = platform.performanceCounter();
  const int64_t base = trackingClockNow();  // the moment `now` maps to
  *performanceCounter = now + static_cast<int64_t>(frequency * static_cast<double>(time - base) / 1e9);
  return XR_SUCCESS;
}

}  // namespace kyv::xr
