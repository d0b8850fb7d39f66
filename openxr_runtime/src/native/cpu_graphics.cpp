/*
 * Implements the CPU graphics device over a CpuDevice record of counters. CpuGraphicsDevice counts
 * one reference while it lives; createSwapchain builds three image textures and one single-slice
 * staging texture and hands them to a swapchain object that copies a slice into staging on
 * readBack. Every creation and destruction moves texturesAlive, and copies, maps and unmaps are
 * counted, while creationsLeft and failMap let a caller make creation or mapping fail.
 */
#include "cpu_graphics.hpp"

#include <algorithm>
#include <cstring>

namespace kyv::xr {
namespace {

constexpr uint32_t kRowPadding = 64;

class CpuSwapchainTextures : public SwapchainTextures {
 public:
  CpuSwapchainTextures(CpuDevice& device, std::vector<std::unique_ptr<CpuTexture>> images,
                       std::unique_ptr<CpuTexture> staging)
      : device_(device), images_(std::move(images)), staging_(std::move(staging)) {}

  // The three images and the staging texture leave the count together.
  ~CpuSwapchainTextures() override { device_.texturesAlive -= static_cast<int>(images_.size()) + 1; }

  void* image(uint32_t i) const override { return images_[i].get(); }

  std::optional<MappedImage> readBack(uint32_t i, uint32_t arraySlice) override {
    ++device_.copies;
    const CpuTexture& source = *images_[i];
    // Staging shares the images' width, height and pitch, so one whole slice fits its slice 0.
    std::copy(source.slices[arraySlice].begin(), source.slices[arraySlice].end(),
              staging_->slices[0].begin());
    // The copy is counted and done even when the map then fails.
    if (device_.failMap) return std::nullopt;
    ++device_.maps;
    return MappedImage{staging_->slices[0].data(), staging_->rowPitch};
  }

  void unmap() override { ++device_.unmaps; }

 private:
  CpuDevice& device_;
  std::vector<std::unique_ptr<CpuTexture>> images_;
  std::unique_ptr<CpuTexture> staging_;
};

}  // namespace

CpuTexture::CpuTexture(const TextureDesc& description)
    : desc(description),
      rowPitch(description.width * 4 + kRowPadding),
      slices(description.arraySize, std::vector<uint8_t>(size_t{rowPitch} * description.height)) {}

CpuGraphicsDevice::CpuGraphicsDevice(CpuDevice& device) : device_(device) {
  // CpuDevice starts at one reference, the game's own; binding adds one and destruction removes
  // it.
  ++device_.references;
}

CpuGraphicsDevice::~CpuGraphicsDevice() {
  --device_.references;
}

std::unique_ptr<SwapchainTextures> CpuGraphicsDevice::createSwapchain(const TextureDesc& desc) {
  auto create = [&](const TextureDesc& d) -> std::unique_ptr<CpuTexture> {
    // A limit of 0 or any zero dimension refuses; a negative limit is never decremented, so it
    // stays unlimited.
    if (device_.creationsLeft == 0 || d.width == 0 || d.height == 0 || d.arraySize == 0) return nullptr;
    if (device_.creationsLeft > 0) --device_.creationsLeft;
    ++device_.texturesAlive;
    return std::make_unique<CpuTexture>(d);
  };
  std::vector<std::unique_ptr<CpuTexture>> images;
  for (int i = 0; i < 3; ++i) {
    images.push_back(create(desc));
    if (!images.back()) {
      images.pop_back();
      // Only the textures already created were counted; they are freed with the vector as it goes
      // out of scope.
      device_.texturesAlive -= static_cast<int>(images.size());
      return nullptr;
    }
  }
  TextureDesc stagingDesc = desc;
  stagingDesc.arraySize = 1;
  std::unique_ptr<CpuTexture> staging = create(stagingDesc);
  if (!staging) {
    // The three images made above go with the vector.
    device_.texturesAlive -= 3;
    return nullptr;
  }
  return std::make_unique<CpuSwapchainTextures>(device_, std::move(images), std::move(staging));
}

}  // namespace kyv::xr
