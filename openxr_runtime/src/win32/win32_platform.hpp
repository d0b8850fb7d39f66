#pragma once
// The Windows layer: environment, performance counter, Sleep, standard error and the game's D3D11
// device, with the real Win32, DXGI and D3D11 calls.

#include "platform.hpp"

namespace kyv::xr {

class Win32Platform : public Platform {
 public:
  std::optional<std::string> environment(const char* name) override;
  int64_t performanceCounter() override;
  int64_t performanceFrequency() override;
  void sleepMilliseconds(uint32_t milliseconds) override;
  std::unique_ptr<GraphicsDevice> bindDevice(void* device) override;
  std::optional<AdapterLuid> firstAdapterLuid() override;
};

// The session's hold on the game's ID3D11Device (see d3d11_graphics.cpp).
std::unique_ptr<GraphicsDevice> bindD3D11Device(void* device);

}  // namespace kyv::xr
