#pragma once
// The OpenXR types as the runtime sees them: the standard header without prototypes (our entry
// points live in kyv::xr), plus what the 1.0.20 headers lack and neutral twins of the D3D11
// extension structs so the core compiles without Windows headers.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

extern "C" {

// Loader negotiation, as the loader hands it to xrNegotiateLoaderRuntimeInterface.
enum XrLoaderInterfaceStructs {
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
  XR_LOADER_INTERFACE_STRUCTS_MAX_ENUM = 0x7FFFFFFF
};

struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};

struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

}  // extern "C"

namespace kyv::xr {

// Same layout as XrGraphicsBindingD3D11KHR; `device` is the game's ID3D11Device.
struct D3D11Binding {
  XrStructureType type;
  const void* next;
  void* device;
};

// Same layout as XrSwapchainImageD3D11KHR; `texture` is an ID3D11Texture2D.
struct D3D11SwapchainImage {
  XrStructureType type;
  void* next;
  void* texture;
};

// Same layout as XrGraphicsRequirementsD3D11KHR (LUID, then D3D_FEATURE_LEVEL).
struct D3D11Requirements {
  XrStructureType type;
  void* next;
  uint32_t adapterLuidLow;
  int32_t adapterLuidHigh;
  int32_t minFeatureLevel;
};

inline constexpr XrStructureType kTypeGraphicsBindingD3D11 = static_cast<XrStructureType>(1000027000);
inline constexpr int32_t kFeatureLevel11_0 = 0xB000;

// LARGE_INTEGER is a union over one 64-bit integer.
using PfnConvertWin32PerformanceCounterToTime = XrResult(XRAPI_PTR*)(XrInstance, const int64_t*, XrTime*);
using PfnConvertTimeToWin32PerformanceCounter = XrResult(XRAPI_PTR*)(XrInstance, XrTime, int64_t*);
using PfnGetD3D11GraphicsRequirements = XrResult(XRAPI_PTR*)(XrInstance, XrSystemId, D3D11Requirements*);

// Every entry point the runtime hands out, declared from its pointer type.
#define KYV_XR_FUNCTION(name, pfn) std::remove_pointer_t<pfn> name;
#include "function_table.def"
#undef KYV_XR_FUNCTION

// Whether `name` is one of the two instance extensions offered.
bool isExtensionOffered(const char* name);

// The negotiation behind the one exported symbol of each build.
XrResult negotiate(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* runtimeRequest);

}  // namespace kyv::xr
