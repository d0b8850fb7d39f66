// One table of eye-size texts as the launcher may set them, read by every reader of the variable: the
// contract's rule, the runtime's recommended view size, the streamer's encoder session and the
// session the engine prepares. A reader that took a size another refuses would stream frames of
// one size into a session of another.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "encoder.hpp"
#include "engine_binding.hpp"
#include "kyv/contract.hpp"
#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

struct Case {
  std::optional<std::string> text;  // none: the variable is not set
  std::uint32_t size;
};

const Case kCases[] = {
    {"960", 960},         {"1152", 1152}, {"1280", 1280},  {"1536", 1536}, {"2048", 2048},
    {std::nullopt, 1280}, {"", 1280},     {"1440", 1280},  {" 960", 1280}, {"960 ", 1280},
    {"0960", 1280},       {"+960", 1280}, {"2048x", 1280}, {"4096", 1280}, {"1536000000000000", 1280},
};

std::string shown(const std::optional<std::string>& text) {
  return text ? '"' + *text + '"' : std::string("(unset)");
}

// The process's own variable, as the streamer and the engine library read it.
void setVariable(const std::optional<std::string>& text) {
  if (text)
    ::setenv(contract::kEyeSizeVariable, text->c_str(), 1);
  else
    ::unsetenv(contract::kEyeSizeVariable);
}

class EyeSizeContract : public RuntimeTest {
 protected:
  void TearDown() override {
    ::unsetenv(contract::kEyeSizeVariable);
    RuntimeTest::TearDown();
  }

  // The runtime's recommended view, square, for a game whose environment carries `text`.
  std::uint32_t runtimeEyeSize(const std::optional<std::string>& text) {
    resetRuntime(&platform);
    makeBridge();
    if (text)
      platform.env[contract::kEyeSizeVariable] = *text;
    else
      platform.env.erase(contract::kEyeSizeVariable);
    auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    EXPECT_EQ(xrCreateInstance(&info, &instance), XR_SUCCESS);
    XrViewConfigurationView views[2]{};
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateViewConfigurationViews(XR_NULL_HANDLE, 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                2, &count, views),
              XR_SUCCESS);
    EXPECT_EQ(views[0].recommendedImageRectWidth, views[0].recommendedImageRectHeight);
    return views[0].recommendedImageRectWidth;
  }

  // The size of the session the streamer's encoder asks for: both eyes side by side. The factory
  // refuses, so nothing is encoded.
  std::optional<encoder::SessionSize> encoderSession() {
    std::optional<encoder::SessionSize> asked;
    encoder::Encoder encoder(
        [&](encoder::SessionSize size,
            encoder::SessionOutput) -> std::expected<std::unique_ptr<encoder::CompressionSession>, int> {
          asked = size;
          return std::unexpected(1);
        });
    const streamer::EngineApi api{};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(encoder.initialize(api, *bridge));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Hardware encoder failed: 1\n");
    return asked;
  }

  // The view sizes the engine library writes into the session it prepares, as the streamer calls it.
  nlohmann::json engineViews() {
    static const auto api = streamer::bind_engine(KYV_ENGINE_LIBRARY, stderr);
    if (!api) {
      ADD_FAILURE() << "the engine library does not bind";
      return nullptr;
    }
    const std::string session = folder + "/session";
    EXPECT_TRUE(api->prepare(session.c_str(), false));
    std::ifstream in(std::filesystem::path(session) / contract::kSessionFile);
    std::ostringstream text;
    text << in.rdbuf();
    const auto stored = nlohmann::json::parse(text.str(), nullptr, false);
    if (stored.is_discarded()) return nullptr;
    // Only what the eye size decides of each view.
    nlohmann::json views = nlohmann::json::array();
    for (const char* name : {"transcoding_view_resolution", "emulated_headset_view_resolution"}) {
      const auto& view = stored["session_settings"]["video"][name];
      views.push_back({view["variant"], view["Absolute"]["width"], view["Absolute"]["height"]});
    }
    return views;
  }
};

TEST_F(EyeSizeContract, EveryReaderTakesTheSameSizeFromTheSameText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(shown(c.text));
    EXPECT_EQ(contract::eye_size_from_text(c.text ? c.text->c_str() : nullptr), c.size);
    EXPECT_EQ(runtimeEyeSize(c.text), c.size);

    setVariable(c.text);
    const auto session = encoderSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->width, 2 * c.size);
    EXPECT_EQ(session->height, c.size);

    const nlohmann::json view = {"Absolute", c.size, {{"set", true}, {"content", c.size}}};
    EXPECT_EQ(engineViews(), nlohmann::json({view, view}));
  }
}

// The table itself: the sizes a slot of the bridge must hold, each written as the variable carries
// it and read back as itself.
TEST(EyeSizeTable, EachListedSizeReadsBackAndFitsASlot) {
  for (std::size_t k = 0; k < contract::kEyeSizeCount; ++k) {
    const std::string text = std::to_string(contract::kEyeSizes[k]);
    EXPECT_EQ(contract::kEyeSizeTexts[k], text);
    EXPECT_EQ(contract::eye_size_index(text), k);
    EXPECT_LE(bridge::slot_shape(contract::kEyeSizes[k]).byteSize, bridge::kPixelBytes) << text;
  }
  EXPECT_TRUE(contract::eye_size_index(std::to_string(contract::kDefaultEyeSize)));
}

}  // namespace
}  // namespace kyv::xr::testing
