// The packet encoding of the video types that travel in binary messages: the codec of the decoder
// configuration, and the passthrough mode and client-side post-processing of the real-time
// configuration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvo/record/binary.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

using rec::Bytes;

// A small record with a text and a byte list, for the kinds the video types do not use.
#define TEST_FIELDS_ConfigBuffer(X) \
  X(codec, CodecType)               \
  X(name, std::string)              \
  X(buffer, std::vector<std::uint8_t>)
ORVO_RECORD(ConfigBuffer, TEST_FIELDS_ConfigBuffer)

template <class T>
Bytes checked_encoding(const T& v) {
  Bytes bytes = rec::to_binary(v);
  EXPECT_EQ(rec::binary_size(v), bytes.size()) << "size computed in advance";
  return bytes;
}

HsvChromaKeyConfig hsv_zero() {
  return {};
}

TEST(VideoBinary, ChoicesAreWrittenAsTheirPositionNotTheirNumber) {
  struct Case {
    const char* what;
    Bytes actual;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"codec H264", checked_encoding(CodecType::H264), {0, 0, 0, 0}},
      {"codec AV1", checked_encoding(CodecType::AV1), {2, 0, 0, 0}},
      {"sharpening Normal (number 4)",
       checked_encoding(ClientsidePostProcessingSharpeningMode::Normal),
       {1, 0, 0, 0}},
      {"post-processing Quality/Quality",
       checked_encoding(ClientsidePostProcessingConfig{ClientsidePostProcessingSuperSamplingMode::Quality,
                                                       ClientsidePostProcessingSharpeningMode::Quality}),
       {2, 0, 0, 0, 2, 0, 0, 0}},
      {"post-processing Normal/Disabled",
       checked_encoding(ClientsidePostProcessingConfig{ClientsidePostProcessingSuperSamplingMode::Normal,
                                                       ClientsidePostProcessingSharpeningMode::Disabled}),
       {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(VideoBinary, PassthroughModes) {
  const PassthroughMode blend{PassthroughMode::Blend{{.premultiplied_alpha = true, .threshold = 0.5f}}};
  EXPECT_EQ(checked_encoding(blend), (Bytes{0, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x3F}));

  const RgbChromaKeyConfig rgb{
      .red = 255, .green = 0, .blue = 128, .distance_threshold = 1, .feathering = 0.5f};
  EXPECT_EQ(checked_encoding(rgb), (Bytes{0xFF, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x3F}));
  EXPECT_EQ(checked_encoding(PassthroughMode{PassthroughMode::RgbChromaKey{rgb}}),
            (Bytes{1, 0, 0, 0, 0xFF, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x3F}));

  Bytes hsv = checked_encoding(hsv_zero());
  EXPECT_EQ(hsv, Bytes(48, 0));
  HsvChromaKeyConfig first_one = hsv_zero();
  first_one.hue_start_max_deg = 1.0f;
  hsv = checked_encoding(PassthroughMode{PassthroughMode::HsvChromaKey{first_one}});
  ASSERT_EQ(hsv.size(), 52u);
  EXPECT_EQ(Bytes(hsv.begin(), hsv.begin() + 8), (Bytes{2, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(Bytes(hsv.begin() + 8, hsv.end()), Bytes(44, 0));
}

TEST(VideoBinary, ValuesOutsideTheSliderRangesAndNaNBitsPassUnchanged) {
  const float nan = std::bit_cast<float>(std::uint32_t{0x7FC00001});
  const RgbChromaKeyConfig rgb{.distance_threshold = 0, .feathering = nan};
  EXPECT_EQ(checked_encoding(rgb), (Bytes{0, 0, 0, 0, 0x01, 0x00, 0xC0, 0x7F}));
  const PassthroughMode blend{PassthroughMode::Blend{{.premultiplied_alpha = false, .threshold = 3.5f}}};
  EXPECT_EQ(checked_encoding(blend), (Bytes{0, 0, 0, 0, 0, 0x00, 0x00, 0x60, 0x40}));
}

TEST(VideoBinary, OptionalValuesAreTaggedWithOneByte) {
  // How the real-time configuration carries the two switches of the video section.
  const std::optional<PassthroughMode> no_mode;
  EXPECT_EQ(checked_encoding(no_mode), Bytes{0});
  const std::optional<PassthroughMode> blend{PassthroughMode{PassthroughMode::Blend{{true, 0.5f}}}};
  EXPECT_EQ(checked_encoding(blend), (Bytes{1, 0, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x3F}));
  const std::optional<ClientsidePostProcessingConfig> quality{ClientsidePostProcessingConfig{
      ClientsidePostProcessingSuperSamplingMode::Quality, ClientsidePostProcessingSharpeningMode::Quality}};
  EXPECT_EQ(checked_encoding(quality), (Bytes{1, 2, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(VideoBinary, TextsAndByteListsCarryA64BitLength) {
  const ConfigBuffer config{.codec = CodecType::Hevc, .name = "sps", .buffer = {0, 0, 0, 1, 0x67}};
  Bytes expected = {1,   0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 's', 'p',
                    's', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,   0x67};
  EXPECT_EQ(checked_encoding(config), expected);

  // Appending keeps what the buffer held.
  Bytes out = {0xAA};
  rec::encode_binary(out, CodecType::AV1);
  EXPECT_EQ(out, (Bytes{0xAA, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace video_test
