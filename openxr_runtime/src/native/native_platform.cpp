/*
 * Implements the platform with POSIX calls: getenv, a CLOCK_MONOTONIC counter in nanoseconds with
 * a fixed frequency of 1e9, nanosleep and CPU textures; standard error comes from the base class.
 */
#include "native_platform.hpp"

#include <time.h>

#include <cstdlib>

#include "cpu_graphics.hpp"

namespace kyv::xr {

std::optional<std::string> NativePlatform::environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int64_t NativePlatform::performanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // With the frequency at 1e9, counterNanoseconds returns this value unchanged.
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t NativePlatform::performanceFrequency() {
  return 1'000'000'000;
}

void NativePlatform::sleepMilliseconds(uint32_t milliseconds) {
  timespec duration{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1'000'000};
  // An interrupted sleep continues with the remaining time nanosleep wrote back into duration.
  while (nanosleep(&duration, &duration) != 0) {
  }
}

std::unique_ptr<GraphicsDevice> NativePlatform::bindDevice(void* device) {
  if (device == nullptr) return nullptr;
  // A non-null pointer must point to a CpuDevice.
  return std::make_unique<CpuGraphicsDevice>(*static_cast<CpuDevice*>(device));
}

// There is no adapter here; LUID 0 is what a failing adapter description gives as well.
std::optional<AdapterLuid> NativePlatform::firstAdapterLuid() {
  return AdapterLuid{};
}

}  // namespace kyv::xr
