#pragma once
// A runtime on the native layer with an injected clock, captured standard error and a real bridge
// file in a private temporary folder.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu_graphics.hpp"
#include "kyv/bridge_file.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "native_platform.hpp"
#include "runtime.hpp"

namespace kyv::xr::testing {

// A zeroed OpenXR structure with its type set.
template <class T>
T xrStruct(XrStructureType type) {
  T value{};
  value.type = type;
  return value;
}

class TestPlatform : public NativePlatform {
 public:
  std::map<std::string, std::string> env;
  int64_t counter = 5'000'000'000;  // at a frequency of 1e9: nanoseconds
  int64_t frequency = 1'000'000'000;
  std::vector<uint32_t> sleeps;
  // Called after each sleep has moved the counter on (a headset's samples landing meanwhile).
  std::function<void()> afterSleep;
  std::string errors;
  std::vector<bool> flushes;

  std::optional<std::string> environment(const char* name) override;
  int64_t performanceCounter() override { return counter; }
  int64_t performanceFrequency() override { return frequency; }
  void sleepMilliseconds(uint32_t milliseconds) override;
  void writeError(std::string_view text, bool flush) override;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh bridge named by KYVVR_BRIDGE; `connected` set as asked.
  kyv::bridge::KyvBridge& makeBridge(bool connected = true);
  XrInstance createInstance();
  XrSession createSession();
  // Instance and session on a connected bridge, session begun.
  void startRunningSession();
  XrSwapchain createSwapchain(uint32_t width, uint32_t height, int64_t format = 87, uint32_t arraySize = 1);
  // A whole tracking event as the streamer writes it.
  void writeTracking(uint64_t timestamp, const XrPosef& head);
  std::vector<XrSessionState> pollStates();

  TestPlatform platform;
  CpuDevice device;
  kyv::test::TempFolder temp{"kyv-openxr"};
  std::string folder = temp.path().string();
  std::optional<kyv::bridge::BridgeFile> bridgeFile;
  kyv::bridge::KyvBridge* bridge = nullptr;
  XrInstance instance = XR_NULL_HANDLE;
  XrSession session = XR_NULL_HANDLE;
};

}  // namespace kyv::xr::testing
