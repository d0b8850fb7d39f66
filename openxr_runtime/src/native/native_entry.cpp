// The native shared library's one export, for the Khronos loader.

#include "native_platform.hpp"
#include "runtime.hpp"

namespace {

kyv::xr::NativePlatform platform;
// Installed when the library is loaded, before the loader negotiates.
[[maybe_unused]] const bool installed = (kyv::xr::usePlatform(&platform), true);

}  // namespace

extern "C" __attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* runtimeRequest) {
  return kyv::xr::negotiate(loaderInfo, runtimeRequest);
}
