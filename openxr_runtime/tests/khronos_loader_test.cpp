// The native build of the runtime reached through Debian's Khronos OpenXR loader, which finds it
// through XR_RUNTIME_JSON (set by the test's registration to the build's manifest), and how that
// loader reads a manifest's library path.

#include <gtest/gtest.h>
#include <openxr/openxr.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kyv/bridge_file.hpp"
#include "kyv/test_support/temp_folder.hpp"

// The loader keeps allocations of its own until the process ends; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libopenxr_loader.so\n";
}

namespace {

TEST(KhronosLoader, NegotiatesEnumeratesAndCreatesAnInstance) {
  ASSERT_NE(std::getenv("XR_RUNTIME_JSON"), nullptr);
  const kyv::test::TempFolder temp("kyv-openxr-loader");
  const std::string folder = temp.path().string();
  auto bridgeFile = kyv::bridge::BridgeFile::create(folder + "/bridge.bin");
  ASSERT_TRUE(bridgeFile.has_value());
  setenv("KYVVR_BRIDGE", bridgeFile->path().c_str(), 1);

  uint32_t count = 0;
  ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
  std::vector<XrExtensionProperties> extensions(count, {XR_TYPE_EXTENSION_PROPERTIES, nullptr, {}, 0});
  ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, extensions.data()), XR_SUCCESS);
  std::vector<std::string> names;
  for (const XrExtensionProperties& extension : extensions) names.emplace_back(extension.extensionName);
  EXPECT_NE(std::find(names.begin(), names.end(), "XR_KHR_D3D11_enable"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "XR_KHR_win32_convert_performance_counter_time"),
            names.end());

  XrInstanceCreateInfo info{};
  info.type = XR_TYPE_INSTANCE_CREATE_INFO;
  std::strcpy(info.applicationInfo.applicationName, "kyv loader test");
  info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  XrInstance instance = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateInstance(&info, &instance), XR_SUCCESS);
  EXPECT_EQ(bridgeFile->bridge().runtimeAttached, 1u);

  XrInstanceProperties properties{};
  properties.type = XR_TYPE_INSTANCE_PROPERTIES;
  ASSERT_EQ(xrGetInstanceProperties(instance, &properties), XR_SUCCESS);
  EXPECT_STREQ(properties.runtimeName, "KYV for Mac OpenXR (prototype)");

  XrSystemGetInfo systemInfo{};
  systemInfo.type = XR_TYPE_SYSTEM_GET_INFO;
  systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  ASSERT_EQ(xrGetSystem(instance, &systemInfo, &system), XR_SUCCESS);
  EXPECT_EQ(system, 1u);

  EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  EXPECT_EQ(bridgeFile->bridge().runtimeAttached, 0u);
}

// The loader takes a library path relative to the manifest's folder when it holds a separator, and
// hands a bare file name to the system's library search, which does not look in that folder. The
// Windows manifest relies on the first rule to reach the DLL beside it.
TEST(KhronosLoader, ReachesTheLibraryBesideTheManifestOnlyThroughAPathWithASeparator) {
  const kyv::test::TempFolder temp("kyv-openxr-manifest");
  const std::filesystem::path folder = temp.path();
  std::filesystem::create_symlink(KYV_NATIVE_RUNTIME, folder / "libkyv_openxr.so");
  auto bridgeFile = kyv::bridge::BridgeFile::create((folder / "bridge.bin").string());
  ASSERT_TRUE(bridgeFile.has_value());
  setenv("KYVVR_BRIDGE", bridgeFile->path().c_str(), 1);
  const char* const previous = std::getenv("XR_RUNTIME_JSON");
  const std::string restore = previous != nullptr ? previous : "";

  struct Case {
    const char* libraryPath;
    bool loads;
  };
  for (const Case& c : {Case{"./libkyv_openxr.so", true}, Case{"libkyv_openxr.so", false}}) {
    SCOPED_TRACE(c.libraryPath);
    const std::filesystem::path manifest = folder / "manifest.json";
    std::ofstream(manifest, std::ios::trunc)
        << R"({"file_format_version": "1.0.0", "runtime": {"library_path": ")" << c.libraryPath << "\"}}\n";
    setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::strcpy(info.applicationInfo.applicationName, "kyv manifest test");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    const XrResult result = xrCreateInstance(&info, &instance);
    if (c.loads) {
      ASSERT_EQ(result, XR_SUCCESS);
      EXPECT_EQ(bridgeFile->bridge().runtimeAttached, 1u);
      EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
    } else {
      EXPECT_NE(result, XR_SUCCESS);
      EXPECT_EQ(bridgeFile->bridge().runtimeAttached, 0u);
    }
  }
  setenv("XR_RUNTIME_JSON", restore.c_str(), 1);
}

}  // namespace
