// Swapchains: three images handed out in rotation plus one staging texture, on the game's device.

#include <algorithm>

#include "checks.hpp"

namespace kyv::xr {
namespace {

// In the order of preference.
constexpr int64_t kFormats[] = {kyv::bridge::kFormatRgbaSrgb, kyv::bridge::kFormatRgba,
                                kyv::bridge::kFormatBgraSrgb, kyv::bridge::kFormatBgra};
// Fixed image count of each chain, through which acquire rotates.
constexpr uint32_t kImageCount = 3;

}  // namespace

XrResult xrEnumerateSwapchainFormats(XrSession, uint32_t formatCapacityInput, uint32_t* formatCountOutput,
                                     int64_t* formats) {
  // Listed in the preference order of kFormats.
  return enumerateValues(formatCapacityInput, formatCountOutput, formats, kFormats);
}

XrResult xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                           XrSwapchain* swapchain) {
  Runtime& r = runtime();
  // Requires the current session. Any array size is passed to the device, while other unsupported
  // parameters all report XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED.
  if (swapchain == nullptr || createInfo == nullptr || !isCurrentSession(session))
    return XR_ERROR_HANDLE_INVALID;
  // Frame submission reads 4 bytes per pixel, so only the four offered formats can be accepted.
  const bool offered =
      std::find(std::begin(kFormats), std::end(kFormats), createInfo->format) != std::end(kFormats);
  if (createInfo->sampleCount != 1 || createInfo->faceCount != 1 || createInfo->mipCount != 1 ||
      createInfo->width > kyv::bridge::kMaxFrameWidth || createInfo->height > kyv::bridge::kMaxEyeSize ||
      !offered) {
    return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  }
  auto chain = std::make_unique<Swapchain>();
  chain->desc = TextureDesc{createInfo->width, createInfo->height, createInfo->arraySize,
                            static_cast<uint32_t>(createInfo->format)};
  chain->textures = r.session->device->createSwapchain(chain->desc);
  if (!chain->textures) return XR_ERROR_RUNTIME_FAILURE;
  // Tracked in r.chains so xrDestroySession refuses while any remain; ownership passes to the
  // handle here and returns in xrDestroySwapchain.
  r.chains.push_back(chain.get());
  *swapchain = toHandle<XrSwapchain>(chain.release());
  return XR_SUCCESS;
}

XrResult xrDestroySwapchain(XrSwapchain swapchain) {
  Runtime& r = runtime();
  // Only handles still in r.chains are accepted, so a stale or repeated destroy returns
  // HANDLE_INVALID instead of deleting again.
  auto found = std::find(r.chains.begin(), r.chains.end(), fromHandle<Swapchain>(swapchain));
  if (found == r.chains.end()) return XR_ERROR_HANDLE_INVALID;
  delete *found;
  r.chains.erase(found);
  return XR_SUCCESS;
}

XrResult xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput,
                                    uint32_t* imageCountOutput, XrSwapchainImageBaseHeader* images) {
  if (swapchain == XR_NULL_HANDLE) return XR_ERROR_HANDLE_INVALID;
  const Swapchain& chain = *fromHandle<Swapchain>(swapchain);
  return enumerate(
      imageCapacityInput, imageCountOutput, images, kImageCount,
      [&](XrSwapchainImageBaseHeader* out) {
        // The array is written as the D3D11 image struct, so it must be of that type; only texture
        // is set, leaving type and next as the caller filled them.
        auto* d3d11 = reinterpret_cast<D3D11SwapchainImage*>(out);
        for (uint32_t i = 0; i < kImageCount; ++i) d3d11[i].texture = chain.textures->image(i);
      },
      XR_ERROR_HANDLE_INVALID);
}

XrResult xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  if (swapchain == XR_NULL_HANDLE || index == nullptr) return XR_ERROR_HANDLE_INVALID;
  Swapchain& chain = *fromHandle<Swapchain>(swapchain);
  if (chain.acquired) return XR_ERROR_CALL_ORDER_INVALID;
  // The index advances before each hand-out, so after index 2 the next acquire wraps to 0; only
  // one image can be held at a time.
  chain.index = (chain.index + 1) % kImageCount;
  chain.acquired = true;
  *index = chain.index;
  return XR_SUCCESS;
}

// No waiting happens; an acquired image is usable at once.
XrResult xrWaitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*) {
  return XR_SUCCESS;
}

XrResult xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
  if (swapchain == XR_NULL_HANDLE) return XR_ERROR_CALL_ORDER_INVALID;
  Swapchain& chain = *fromHandle<Swapchain>(swapchain);
  // Releasing without a prior acquire is a call-order error; otherwise only the acquired flag is
  // cleared.
  if (!chain.acquired) return XR_ERROR_CALL_ORDER_INVALID;
  chain.acquired = false;
  return XR_SUCCESS;
}

}  // namespace kyv::xr
