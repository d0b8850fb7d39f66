// Swapchains on the game's device: limits, formats, images and the acquire rotation.

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

constexpr auto kTypeSwapchainImageD3D11 = static_cast<XrStructureType>(1000027001);

// Every test runs on a begun session over a connected bridge.
class SwapchainTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    startRunningSession();
  }

  // Successful chains are destroyed at once so cases do not pile up; CreationLimitsAndFormats then
  // checks that nothing is left.
  XrResult tryCreate(uint32_t width, uint32_t height, int64_t format, uint32_t sampleCount = 1,
                     uint32_t mipCount = 1) {
    auto info = xrStruct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    info.format = format;
    info.sampleCount = sampleCount;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = mipCount;
    XrSwapchain chain = XR_NULL_HANDLE;
    XrResult result = xrCreateSwapchain(session, &info, &chain);
    if (result == XR_SUCCESS) {
      EXPECT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
    }
    return result;
  }
};

TEST_F(SwapchainTest, CreationLimitsAndFormats) {
  struct Case {
    uint32_t width, height;
    int64_t format;
    uint32_t samples, mips;
    XrResult expected;
  };
  // The limit is 4096×2048, and one past either side is refused. Multisampling and extra mips are
  // refused. The four offered formats 29, 28, 91 and 87 are accepted.
  const Case cases[] = {
      {4096, 2048, 87, 1, 1, XR_SUCCESS},
      {4097, 2048, 87, 1, 1, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},
      {4096, 2049, 87, 1, 1, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},
      {64, 64, 87, 4, 1, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},
      {64, 64, 87, 1, 2, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},
      {64, 64, 29, 1, 1, XR_SUCCESS},
      {64, 64, 28, 1, 1, XR_SUCCESS},
      {64, 64, 91, 1, 1, XR_SUCCESS},
      // Wider pixels would be read past the image at submission: refused up front.
      {64, 64, 10, 1, 1, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},  // R16G16B16A16_FLOAT
      {64, 64, 40, 1, 1, XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},  // D32_FLOAT
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tryCreate(c.width, c.height, c.format, c.samples, c.mips), c.expected)
        << c.width << "x" << c.height << " format " << c.format;
  }
  EXPECT_TRUE(runtime().chains.empty());
  // Failed and destroyed chains together leave no live texture and no chain record.
  EXPECT_EQ(device.texturesAlive, 0);

  auto info = xrStruct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
  XrSwapchain chain = XR_NULL_HANDLE;
  EXPECT_EQ(xrCreateSwapchain(reinterpret_cast<XrSession>(0x1234), &info, &chain), XR_ERROR_HANDLE_INVALID);
  // Both a foreign session and a null create info give an invalid-handle result.
  EXPECT_EQ(xrCreateSwapchain(session, nullptr, &chain), XR_ERROR_HANDLE_INVALID);
}

TEST_F(SwapchainTest, TextureCreationFailureReleasesEverything) {
  // 2: the third image fails; 3: the staging texture fails.
  for (int creationsLeft : {0, 2, 3}) {
    // With 0 left, the first image fails. Each run expects every texture already made to be freed
    // again, so a chain needs four creations in total.
    device.creationsLeft = creationsLeft;
    EXPECT_EQ(tryCreate(64, 64, 87), XR_ERROR_RUNTIME_FAILURE) << creationsLeft;
    EXPECT_EQ(device.texturesAlive, 0) << creationsLeft;
  }
  EXPECT_TRUE(runtime().chains.empty());
}

TEST_F(SwapchainTest, FormatsAreOfferedInOrder) {
  uint32_t count = 0;
  int64_t formats[4]{};
  EXPECT_EQ(xrEnumerateSwapchainFormats(session, 2, &count, formats), XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(xrEnumerateSwapchainFormats(session, 4, &count, formats), XR_SUCCESS);
  // The offered order is 29, 28, 91, 87.
  EXPECT_EQ(std::vector<int64_t>(formats, formats + 4), (std::vector<int64_t>{29, 28, 91, 87}));
}

TEST_F(SwapchainTest, ImagesAreEnumeratedInOrderWithTheirArraySize) {
  XrSwapchain chain = createSwapchain(32, 16, 87, 2);
  D3D11SwapchainImage images[3];
  // The texture pointers start null, so the enumerate call has to fill them in.
  for (auto& image : images) image = {kTypeSwapchainImageD3D11, nullptr, nullptr};
  uint32_t count = 0;
  auto* base = reinterpret_cast<XrSwapchainImageBaseHeader*>(images);
  EXPECT_EQ(xrEnumerateSwapchainImages(chain, 2, &count, base), XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 3u);
  // A capacity large enough but a null array fails validation, while a null count is treated as an
  // invalid handle.
  EXPECT_EQ(xrEnumerateSwapchainImages(chain, 3, &count, nullptr), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrEnumerateSwapchainImages(chain, 3, nullptr, base), XR_ERROR_HANDLE_INVALID);
  ASSERT_EQ(xrEnumerateSwapchainImages(chain, 3, &count, base), XR_SUCCESS);
  // The handle is the address of the runtime's Swapchain record.
  const Swapchain& record = *reinterpret_cast<Swapchain*>(chain);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i].texture, record.textures->image(i));
    EXPECT_EQ(images[i].type, kTypeSwapchainImageD3D11) << "type is not written";
    const auto* texture = static_cast<const CpuTexture*>(images[i].texture);
    EXPECT_EQ(texture->desc.arraySize, 2u);
    EXPECT_EQ(texture->desc.width, 32u);
    EXPECT_EQ(texture->desc.height, 16u);
  }
  EXPECT_EQ(device.texturesAlive, 4) << "three images and one staging texture";
  ASSERT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
  EXPECT_EQ(device.texturesAlive, 0);
  // The handle is stale after destroy.
  EXPECT_EQ(xrDestroySwapchain(chain), XR_ERROR_HANDLE_INVALID);
}

TEST_F(SwapchainTest, AcquireHandsOutImagesInRotation) {
  XrSwapchain chain = createSwapchain(16, 16);
  std::vector<uint32_t> handedOut;
  for (int i = 0; i < 4; ++i) {
    // A sentinel value, so a missed write would show.
    uint32_t index = 99;
    ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
    handedOut.push_back(index);
    if (i == 0) {
      // A second acquire before release is refused.
      EXPECT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_ERROR_CALL_ORDER_INVALID);
      EXPECT_EQ(index, 1u) << "a refused acquire does not move the index";
    }
    EXPECT_EQ(xrWaitSwapchainImage(chain, nullptr), XR_SUCCESS);
    ASSERT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
  }
  // The rotation starts at 1, not 0, and wraps through the three images: 1, 2, 0, 1.
  EXPECT_EQ(handedOut, (std::vector<uint32_t>{1, 2, 0, 1}));
  EXPECT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_ERROR_CALL_ORDER_INVALID);
  // Releasing with nothing acquired, or on a null handle, is a call-order error. Acquiring on a
  // null handle is an invalid handle instead.
  EXPECT_EQ(xrReleaseSwapchainImage(XR_NULL_HANDLE, nullptr), XR_ERROR_CALL_ORDER_INVALID);
  uint32_t index = 0;
  EXPECT_EQ(xrAcquireSwapchainImage(XR_NULL_HANDLE, nullptr, &index), XR_ERROR_HANDLE_INVALID);
}

}  // namespace
}  // namespace kyv::xr::testing
