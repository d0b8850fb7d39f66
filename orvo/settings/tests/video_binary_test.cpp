// The packet encoding of the video types that travel in binary messages: the codec of the decoder
// configuration, and the passthrough mode and client-side post-processing of the real-time
// configuration.

// Read as its own section list: a small record with a text and a byte list, for the kinds the
// video types do not use.
#ifdef ORVO_END_RECORD
// clang-format off
ORVO_RECORD(ConfigBuffer)
  ORVO_FIELD(codec, CodecType)
  ORVO_FIELD(name, std::string)
  ORVO_FIELD(buffer, std::vector<std::uint8_t>)
ORVO_END_RECORD
// clang-format on
#else

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvo/record/binary.hpp"
#include "orvo/record/define.hpp"
#include "video_support.hpp"

namespace video_test {

// The file names itself as the section file, so the section headers can read the ConfigBuffer
// record from the ORVO_END_RECORD branch at its top. The record is first declared and then
// defined, and both includes are given the same file and section name.
#define ORVO_SECTION_FILE "video_binary_test.cpp"
#define ORVO_SECTION_NAME config_buffer
#include "orvo/record/declare_section.hpp"
#define ORVO_SECTION_FILE "video_binary_test.cpp"
#define ORVO_SECTION_NAME config_buffer
#include "orvo/record/define_section.hpp"

namespace {

using rec::Bytes;

// Encodes a value and also checks that rec::binary_size, computed without writing, matches the
// number of bytes written. Every encoding test below gets this size check by going through this
// helper.
template <class T>
Bytes checked_encoding(const T& v) {
  Bytes bytes = rec::to_binary(v);
  EXPECT_EQ(rec::binary_size(v), bytes.size()) << "size computed in advance";
  return bytes;
}

// A value-initialized HSV config. The tests rely on it encoding as 48 zero bytes, so one changed
// field shows up as the only non-zero bytes.
HsvChromaKeyConfig hsv_zero() {
  return {};
}

// A choice is written as its declaration position in four little-endian bytes: H264 gives 0 and
// AV1 gives 2. Sharpening Normal gives 1 rather than its number 4. A post-processing config is
// just its two positions back to back.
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

// Blend is position 0, then one byte for premultiplied_alpha, then threshold 0.5f as the
// little-endian float 00 00 00 3F.
TEST(VideoBinary, PassthroughModes) {
  const PassthroughMode blend{PassthroughMode::Blend{{.premultiplied_alpha = true, .threshold = 0.5f}}};
  EXPECT_EQ(checked_encoding(blend), (Bytes{0, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x3F}));

  // The RGB config packs red, green, blue and distance_threshold into one byte each, then
  // feathering as four bytes. That is 8 bytes in all, and 12 once the passthrough position 1 is
  // prepended.
  const RgbChromaKeyConfig rgb{
      .red = 255, .green = 0, .blue = 128, .distance_threshold = 1, .feathering = 0.5f};
  EXPECT_EQ(checked_encoding(rgb), (Bytes{0xFF, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x3F}));
  EXPECT_EQ(checked_encoding(PassthroughMode{PassthroughMode::RgbChromaKey{rgb}}),
            (Bytes{1, 0, 0, 0, 0xFF, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x3F}));

  Bytes hsv = checked_encoding(hsv_zero());
  EXPECT_EQ(hsv, Bytes(48, 0));
  // hue_start_max_deg is the first field written: 1.0f lands at bytes 4..7 as 00 00 80 3F, right
  // after position 2, and the other 44 bytes stay zero.
  HsvChromaKeyConfig first_one = hsv_zero();
  first_one.hue_start_max_deg = 1.0f;
  hsv = checked_encoding(PassthroughMode{PassthroughMode::HsvChromaKey{first_one}});
  ASSERT_EQ(hsv.size(), 52u);
  EXPECT_EQ(Bytes(hsv.begin(), hsv.begin() + 8), (Bytes{2, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(Bytes(hsv.begin() + 8, hsv.end()), Bytes(44, 0));
}

// Floats are written from their bits. NaN 0x7FC00001 appears as 01 00 C0 7F with its payload
// intact, and threshold 3.5f (0x40600000) is written as is.
TEST(VideoBinary, ValuesOutsideTheSliderRangesAndNaNBitsPassUnchanged) {
  const float nan = std::bit_cast<float>(std::uint32_t{0x7FC00001});
  const RgbChromaKeyConfig rgb{.distance_threshold = 0, .feathering = nan};
  EXPECT_EQ(checked_encoding(rgb), (Bytes{0, 0, 0, 0, 0x01, 0x00, 0xC0, 0x7F}));
  const PassthroughMode blend{PassthroughMode::Blend{{.premultiplied_alpha = false, .threshold = 3.5f}}};
  EXPECT_EQ(checked_encoding(blend), (Bytes{0, 0, 0, 0, 0, 0x00, 0x00, 0x60, 0x40}));
}

// An optional writes tag byte 0 when empty, or tag 1 followed by the plain encoding of the value.
// So the optional blend is 1 + 9 bytes, and the optional post-processing config is 1 + 8.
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

// Hevc is position 1. The text "sps" is preceded by its length 3 in eight little-endian bytes, and
// the byte list by its length 5 in eight more, giving 4 + 8 + 3 + 8 + 5 = 28 bytes.
TEST(VideoBinary, TextsAndByteListsCarryA64BitLength) {
  const ConfigBuffer config{.codec = CodecType::Hevc, .name = "sps", .buffer = {0, 0, 0, 1, 0x67}};
  Bytes expected = {1,   0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 's', 'p',
                    's', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,   0x67};
  EXPECT_EQ(checked_encoding(config), expected);

  // Appending keeps what the buffer held.
  Bytes out = {0xAA};
  // encode_binary appends after the existing 0xAA rather than replacing the buffer's contents.
  rec::encode_binary(out, CodecType::AV1);
  EXPECT_EQ(out, (Bytes{0xAA, 2, 0, 0, 0}));
}

// What reading back the encoding of a value gave: the value encoded once more, the bytes the
// reader moved past (a byte follows the encoding and must stay unread), and the shorter prefixes of
// the encoding that did not fail for lack of data.
struct RoundTrip {
  std::string what;
  Bytes encoded;
  // The decoded value encoded again; this stays empty if decoding failed.
  Bytes again;
  // The reader's position after decoding, read from a buffer that has one extra byte after the
  // encoding.
  std::size_t read = 0;
  // Lengths n < encoded.size() whose prefix either decoded or failed with a kind other than
  // EndOfData.
  std::vector<std::size_t> prefixes_not_refused;
};

// The trailing 0xEE makes an over-read visible as read > encoded.size(). Trying every shorter
// prefix checks that truncated input is reported as missing data, not as a bad value or a success.
template <class T>
RoundTrip round_trip(std::string what, const T& v) {
  RoundTrip r;
  r.what = std::move(what);
  r.encoded = rec::to_binary(v);
  Bytes followed = r.encoded;
  followed.push_back(0xEE);
  rec::BinaryReader in(followed);
  if (auto back = rec::decode_binary<T>(in)) r.again = rec::to_binary(*back);
  r.read = in.position();
  for (std::size_t n = 0; n < r.encoded.size(); ++n) {
    auto cut = rec::from_binary<T>(std::span(r.encoded).first(n));
    if (cut || cut.error().kind != rec::BinaryErrorKind::EndOfData) r.prefixes_not_refused.push_back(n);
  }
  return r;
}

// Comparing re-encoded bytes rather than values lets the NaN case pass, since NaN never compares
// equal to itself. It also checks the payload bits survive decoding.
TEST(VideoBinary, ReadingBackGivesTheSameValue) {
  // Re-encoding compares bit for bit, so the NaN payload is checked as well.
  const float nan = std::bit_cast<float>(std::uint32_t{0x7FC00001});
  HsvChromaKeyConfig hsv = hsv_zero();
  hsv.hue_start_max_deg = 1.0f;
  hsv.value_end_min = -3.5f;
  const RgbChromaKeyConfig rgb{
      .red = 255, .green = 7, .blue = 128, .distance_threshold = 200, .feathering = nan};
  const std::vector<RoundTrip> cases = {
      round_trip("codec AV1", CodecType::AV1),
      round_trip("sharpening Quality (number 8)", ClientsidePostProcessingSharpeningMode::Quality),
      round_trip("post-processing Normal/Quality",
                 ClientsidePostProcessingConfig{ClientsidePostProcessingSuperSamplingMode::Normal,
                                                ClientsidePostProcessingSharpeningMode::Quality}),
      round_trip("blend",
                 PassthroughMode{PassthroughMode::Blend{{.premultiplied_alpha = true, .threshold = 3.5f}}}),
      round_trip("rgb chroma key with NaN feathering", PassthroughMode{PassthroughMode::RgbChromaKey{rgb}}),
      round_trip("hsv chroma key", PassthroughMode{PassthroughMode::HsvChromaKey{hsv}}),
      round_trip("no passthrough mode", std::optional<PassthroughMode>{}),
      round_trip("optional hsv chroma key",
                 std::optional<PassthroughMode>{PassthroughMode::HsvChromaKey{hsv}}),
      round_trip("optional post-processing",
                 std::optional<ClientsidePostProcessingConfig>{
                     ClientsidePostProcessingConfig{ClientsidePostProcessingSuperSamplingMode::Quality,
                                                    ClientsidePostProcessingSharpeningMode::Disabled}}),
      round_trip("text and byte list",
                 ConfigBuffer{.codec = CodecType::Hevc, .name = "sps", .buffer = {0, 0, 0, 1, 0x67}}),
      round_trip("empty text and byte list", ConfigBuffer{.codec = CodecType::H264}),
      round_trip("list of codecs", std::vector<CodecType>{CodecType::AV1, CodecType::H264}),
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(c.again, c.encoded) << c.what;
    EXPECT_EQ(c.read, c.encoded.size()) << c.what;
    EXPECT_EQ(c.prefixes_not_refused, std::vector<std::size_t>{}) << c.what;
  }
}

TEST(VideoBinary, CorruptPositionsTagsAndLengthsFail) {
  struct Case {
    const char* what;
    rec::BinaryStatus read;
    rec::BinaryErrorKind kind;
  };
  // Reduces a decode result to a status that keeps only the error, so results of different value
  // types fit in one table.
  const auto status = [](const auto& result) -> rec::BinaryStatus {
    if (result) return {};
    return std::unexpected(result.error());
  };
  // Codec position 0, then a length of 0x7FFFFFFFFFFFFFFF with no data after it. The list case
  // drops the first four bytes and keeps only the length.
  const Bytes huge_length = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // Positions are checked against the declared choices: sharpening Normal's number 4, read as a
  // position, is refused. A bool byte or an optional tag other than 0 or 1 fails with InvalidTag.
  const std::vector<Case> cases = {
      {"codec position 3", status(rec::from_binary<CodecType>(Bytes{3, 0, 0, 0})),
       rec::BinaryErrorKind::InvalidVariantIndex},
      {"passthrough position 3",
       status(rec::from_binary<PassthroughMode>(Bytes{3, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x3F})),
       rec::BinaryErrorKind::InvalidVariantIndex},
      {"sharpening number 4 as a position",
       status(rec::from_binary<ClientsidePostProcessingSharpeningMode>(Bytes{4, 0, 0, 0})),
       rec::BinaryErrorKind::InvalidVariantIndex},
      {"premultiplied alpha 2",
       status(rec::from_binary<PassthroughMode>(Bytes{0, 0, 0, 0, 2, 0x00, 0x00, 0x00, 0x3F})),
       rec::BinaryErrorKind::InvalidTag},
      {"optional tag 2", status(rec::from_binary<std::optional<CodecType> >(Bytes{2, 0, 0, 0, 0})),
       rec::BinaryErrorKind::InvalidTag},
      {"text longer than the data", status(rec::from_binary<ConfigBuffer>(huge_length)),
       rec::BinaryErrorKind::EndOfData},
      {"list longer than the data",
       status(rec::from_binary<std::vector<CodecType> >(Bytes(huge_length.begin() + 4, huge_length.end()))),
       rec::BinaryErrorKind::EndOfData},
  };
  // ASSERT_FALSE ends the test before error() is called on a result that succeeded.
  for (const Case& c : cases) {
    ASSERT_FALSE(c.read) << c.what;
    EXPECT_EQ(c.read.error().kind, c.kind) << c.what << ": " << c.read.error().message;
  }
}

}  // namespace
}  // namespace video_test

#endif
