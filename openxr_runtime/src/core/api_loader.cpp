// Loader negotiation, the function table and the instance-less queries.

#include <cstdio>
#include <cstring>

#include "checks.hpp"

namespace kyv::xr {
namespace {

struct TableEntry {
  const char* name;
  PFN_xrVoidFunction function;
};

// Built from function_table.def, the same list that declares the entry points in openxr.hpp, so
// each declared function has an entry under its own name.
const TableEntry kFunctionTable[] = {
#define KYV_XR_FUNCTION(name, pfn) {#name, reinterpret_cast<PFN_xrVoidFunction>(&name)},
#include "function_table.def"
#undef KYV_XR_FUNCTION
};

struct OfferedExtension {
  const char* name;
  uint32_t version;
};

// The only extensions xrCreateInstance accepts and xrEnumerateInstanceExtensionProperties lists;
// an entry added here is offered by both.
constexpr OfferedExtension kExtensions[] = {
    {"XR_KHR_D3D11_enable", 9},
    {"XR_KHR_win32_convert_performance_counter_time", 1},
};

XrResult formatNumber(char* buffer, const char* format, int value) {
  if (buffer == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // snprintf truncates longer output and always leaves a terminating zero.
  std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, format, value);
  return XR_SUCCESS;
}

}  // namespace

// Accepts any loader whose interface range includes version 1, answering with interface 1 and API
// 1.0.34; the loader's API version range is not checked.
XrResult negotiate(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* runtimeRequest) {
  if (loaderInfo == nullptr || runtimeRequest == nullptr || loaderInfo->minInterfaceVersion > 1 ||
      loaderInfo->maxInterfaceVersion == 0) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  runtimeRequest->runtimeInterfaceVersion = 1;
  runtimeRequest->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 34);
  runtimeRequest->getInstanceProcAddr = &xrGetInstanceProcAddr;
  return XR_SUCCESS;
}

bool isExtensionOffered(const char* name) {
  for (const OfferedExtension& extension : kExtensions) {
    if (std::strcmp(extension.name, name) == 0) return true;
  }
  return false;
}

// A linear strcmp over the table that ignores the instance handle; an unknown name is logged,
// leaves *function null and returns unsupported.
XrResult xrGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
  if (name == nullptr || function == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  *function = nullptr;
  for (const TableEntry& entry : kFunctionTable) {
    if (std::strcmp(entry.name, name) == 0) {
      *function = entry.function;
      return XR_SUCCESS;
    }
  }
  log(name);
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

XrResult xrEnumerateApiLayerProperties(uint32_t propertyCapacityInput, uint32_t* propertyCountOutput,
                                       XrApiLayerProperties* properties) {
  // No API layers exist, so the count is always 0 and the fill never runs.
  return enumerate(propertyCapacityInput, propertyCountOutput, properties, 0, [](XrApiLayerProperties*) {});
}

XrResult xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t propertyCapacityInput,
                                                uint32_t* propertyCountOutput,
                                                XrExtensionProperties* properties) {
  // Extensions are listed only for the runtime itself; naming any layer fails.
  if (layerName != nullptr) return XR_ERROR_API_LAYER_NOT_PRESENT;
  return enumerate(propertyCapacityInput, propertyCountOutput, properties, std::size(kExtensions),
                   [](XrExtensionProperties* out) {
                     for (size_t i = 0; i < std::size(kExtensions); ++i) {
                       XrExtensionProperties record{};
                       record.type = XR_TYPE_EXTENSION_PROPERTIES;
                       record.next = nullptr;
                       // strncpy zero-pads the rest of the name field.
                       std::strncpy(record.extensionName, kExtensions[i].name, XR_MAX_EXTENSION_NAME_SIZE);
                       record.extensionVersion = kExtensions[i].version;
                       out[i] = record;
                     }
                   });
}

XrResult xrResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  // Gives only the number, so XR_ERROR_VALIDATION_FAILURE becomes "XrResult(-1)".
  return formatNumber(buffer, "XrResult(%d)", value);
}

XrResult xrStructureTypeToString(XrInstance, XrStructureType value, char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  return formatNumber(buffer, "XrStructureType(%d)", value);
}

}  // namespace kyv::xr
