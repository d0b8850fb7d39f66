#pragma once
// The native platform layer: POSIX environment, a monotonic nanosecond counter, nanosleep, standard
// error, and CPU textures in place of the D3D11 device.

#include "platform.hpp"

namespace kyv::xr {

class NativePlatform : public Platform {
 public:
  std::optional<std::string> environment(const char* name) override;
  int64_t performanceCounter() override;
  int64_t performanceFrequency() override;
  void sleepMilliseconds(uint32_t milliseconds) override;
  std::unique_ptr<GraphicsDevice> bindDevice(void* device) override;
  std::optional<AdapterLuid> firstAdapterLuid() override;
};

}  // namespace kyv::xr
