// Swapchain textures on the game's D3D11 device, and the read-back through a staging texture.

#include <d3d11.h>
#include <windows.h>

#include <array>

#include "win32_platform.hpp"

namespace kyv::xr {
namespace {

// Owns one reference to each of the three images, the staging texture and the immediate context,
// all released on destruction.
class D3D11SwapchainTextures : public SwapchainTextures {
 public:
  D3D11SwapchainTextures(ID3D11DeviceContext* context, std::array<ID3D11Texture2D*, 3> images,
                         ID3D11Texture2D* staging)
      : context_(context), images_(images), staging_(staging) {
    // The textures arrive with the reference their creation gave; only the context takes an extra
    // one, because the device wrapper keeps its own.
    context_->AddRef();
  }

  ~D3D11SwapchainTextures() override {
    for (ID3D11Texture2D* image : images_) image->Release();
    staging_->Release();
    context_->Release();
  }

  void* image(uint32_t i) const override { return images_[i]; }

  std::optional<MappedImage> readBack(uint32_t i, uint32_t arraySlice) override {
    // The copy runs after the game's own commands on the immediate context; Map waits for it.
    context_->CopySubresourceRegion(staging_, 0, 0, 0, 0, images_[i], arraySlice, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Map for reading waits until the copy has run; RowPitch can be wider than a row of pixels, so
    // readers must step by it.
    if (FAILED(context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped))) return std::nullopt;
    return MappedImage{static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch};
  }

  // Pairs with a successful readBack; subresource 0 is the only one ever mapped.
  void unmap() override { context_->Unmap(staging_, 0); }

 private:
  ID3D11DeviceContext* context_;
  std::array<ID3D11Texture2D*, 3> images_;
  ID3D11Texture2D* staging_;
};

class D3D11GraphicsDevice : public GraphicsDevice {
 public:
  explicit D3D11GraphicsDevice(ID3D11Device* device) : device_(device) {
    device_->AddRef();
    // GetImmediateContext adds a reference, released in the destructor along with the device's.
    device_->GetImmediateContext(&context_);
  }

  ~D3D11GraphicsDevice() override {
    context_->Release();
    device_->Release();
  }

  std::unique_ptr<SwapchainTextures> createSwapchain(const TextureDesc& desc) override {
    D3D11_TEXTURE2D_DESC imageDesc{};
    imageDesc.Width = desc.width;
    imageDesc.Height = desc.height;
    imageDesc.MipLevels = 1;
    imageDesc.ArraySize = desc.arraySize;
    imageDesc.Format = static_cast<DXGI_FORMAT>(desc.format);
    imageDesc.SampleDesc = {1, 0};
    imageDesc.Usage = D3D11_USAGE_DEFAULT;
    imageDesc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;

    std::array<ID3D11Texture2D*, 3> images{};
    for (size_t i = 0; i < images.size(); ++i) {
      // On a failure only the images created before index i are released.
      if (FAILED(device_->CreateTexture2D(&imageDesc, nullptr, &images[i]))) {
        for (size_t j = 0; j < i; ++j) images[j]->Release();
        return nullptr;
      }
    }
    // Staging keeps the image format and size but has one slice, no bind flags and CPU read
    // access, the kind Map can read.
    D3D11_TEXTURE2D_DESC stagingDesc = imageDesc;
    stagingDesc.ArraySize = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device_->CreateTexture2D(&stagingDesc, nullptr, &staging))) {
      for (ID3D11Texture2D* image : images) image->Release();
      return nullptr;
    }
    // Each swapchain takes its own context reference, so it can outlive this wrapper.
    return std::make_unique<D3D11SwapchainTextures>(context_, images, staging);
  }

 private:
  ID3D11Device* device_;
  ID3D11DeviceContext* context_ = nullptr;
};

}  // namespace

std::unique_ptr<GraphicsDevice> bindD3D11Device(void* device) {
  // Null refuses the binding; any other pointer is taken as an ID3D11Device.
  if (device == nullptr) return nullptr;
  return std::make_unique<D3D11GraphicsDevice>(static_cast<ID3D11Device*>(device));
}

}  // namespace kyv::xr
