// The DLL's one export; every other entry point is handed out by xrGetInstanceProcAddr.

#include "runtime.hpp"
#include "win32_platform.hpp"

namespace {

kyv::xr::Win32Platform platform;
// Installed when the DLL is loaded, before the loader negotiates.
[[maybe_unused]] const bool installed = (kyv::xr::usePlatform(&platform), true);

}  // namespace

extern "C" __declspec(dllexport) XrResult
    xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo,
                                      XrNegotiateRuntimeRequest* runtimeRequest) {
  return kyv::xr::negotiate(loaderInfo, runtimeRequest);
}
