#pragma once
// The native stand-in for the game's D3D11 device: textures in CPU memory with a padded row pitch,
// and counters for what the runtime did with them.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform.hpp"

namespace kyv::xr {

struct CpuTexture {
  TextureDesc desc;
  uint32_t rowPitch = 0;  // wider than a row, as GPU mappings are
  std::vector<std::vector<uint8_t>> slices;

  explicit CpuTexture(const TextureDesc& description);
  uint8_t* pixel(uint32_t slice, uint32_t x, uint32_t y) {
    return slices[slice].data() + y * rowPitch + x * 4;
  }
};

// What the session binds (the `device` of the D3D11 binding points to one).
struct CpuDevice {
  int references = 1;
  // Texture creations that still succeed; negative means no limit.
  int creationsLeft = -1;
  bool failMap = false;
  int texturesAlive = 0;
  int copies = 0;
  int maps = 0;
  int unmaps = 0;
};

class CpuGraphicsDevice : public GraphicsDevice {
 public:
  explicit CpuGraphicsDevice(CpuDevice& device);
  ~CpuGraphicsDevice() override;
  std::unique_ptr<SwapchainTextures> createSwapchain(const TextureDesc& desc) override;

 private:
  CpuDevice& device_;
};

}  // namespace kyv::xr
