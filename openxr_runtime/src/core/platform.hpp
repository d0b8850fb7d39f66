#pragma once
// The two small interfaces the core runs on: the platform (environment, performance counter,
// sleep, standard error, graphics binding; the bridge mapping is the bridge library's) and the game's
// graphics device. The Windows layer implements them with Win32 and D3D11, the native layer with POSIX calls
// and CPU textures.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::xr {

// One array slice of a swapchain image, copied to the CPU-readable staging texture and mapped.
struct MappedImage {
  const uint8_t* data = nullptr;
  uint32_t rowPitch = 0;
};

struct TextureDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t arraySize = 1;
  uint32_t format = 0;  // a DXGI_FORMAT value
};

// The three images of a swapchain and its staging texture, on the game's device.
class SwapchainTextures {
 public:
  virtual ~SwapchainTextures() = default;
  // The native texture handed to the game for image i (0..2).
  virtual void* image(uint32_t i) const = 0;
  // Copies slice `arraySlice` of image i into the staging texture and maps it for reading;
  // nothing when the map fails.
  virtual std::optional<MappedImage> readBack(uint32_t i, uint32_t arraySlice) = 0;
  // Unmaps the staging texture mapped by the last readBack.
  virtual void unmap() = 0;
};

// The game's device bound to a session (one reference held, with its immediate context).
class GraphicsDevice {
 public:
  virtual ~GraphicsDevice() = default;
  // Three images and a staging texture, or null when any creation fails (nothing leaks).
  virtual std::unique_ptr<SwapchainTextures> createSwapchain(const TextureDesc& desc) = 0;
};

struct AdapterLuid {
  uint32_t low = 0;
  int32_t high = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> environment(const char* name) = 0;
  virtual int64_t performanceCounter() = 0;
  virtual int64_t performanceFrequency() = 0;
  virtual void sleepMilliseconds(uint32_t milliseconds) = 0;
  // Takes a reference on the game's device (the `device` of the D3D11 binding); null refuses it.
  virtual std::unique_ptr<GraphicsDevice> bindDevice(void* device) = 0;
  // The LUID of the first graphics adapter; nothing when the adapter cannot be enumerated.
  virtual std::optional<AdapterLuid> firstAdapterLuid() = 0;
  // Standard error of the game process; both layers use the C stream as it is.
  virtual void writeError(std::string_view text, bool flush);
};

}  // namespace kyv::xr
