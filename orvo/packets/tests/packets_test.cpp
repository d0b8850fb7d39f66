// Every packet's bytes pinned, so that a change of layout cannot pass unnoticed: the headset client
// reads and writes exactly these. The example byte strings of the protocol come first.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "orvo/common/version.hpp"
#include "orvo/packets/codec.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/packets/stream_headers.hpp"

namespace orvo_packets {
namespace {

namespace values = orvo_protocol_values;

// Little-endian pieces, written independently of the codec.
Bytes le(std::uint64_t v, int width) {
  // Writes the low `width` bytes of `v`, least significant first; for example, le(0x1234, 4) gives
  // 34 12 00 00. Bits above the width are dropped.
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
Bytes u8(std::uint8_t v) {
  return {v};
}
Bytes u32(std::uint32_t v) {
  return le(v, 4);
}
Bytes u64(std::uint64_t v) {
  return le(v, 8);
}
// A float goes on the wire as its raw 32-bit pattern, so negative zero and NaN payloads stay
// distinct.
Bytes f32(float v) {
  return le(std::bit_cast<std::uint32_t>(v), 4);
}
// A text is its byte count as a u64 followed by the bytes, with no terminator: text("hi") is 02,
// seven zero bytes, then 68 69.
Bytes text(const std::string& s) {
  Bytes out = u64(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A duration is 12 bytes: eight of seconds, then four of nanoseconds.
Bytes duration(std::uint64_t secs, std::uint32_t nanos) {
  return cat({u64(secs), u32(nanos)});
}
// Seven floats from seed to seed+6, in the same order pose() fills them: four of orientation, then
// three of position, 28 bytes per pose.
Bytes pose_bytes(float seed) {
  Bytes out;
  for (int i = 0; i < 7; ++i) out = cat({out, f32(seed + static_cast<float>(i))});
  return out;
}
orvo::Pose pose(float seed) {
  return {.orientation = {seed, seed + 1, seed + 2, seed + 3}, .position = {seed + 4, seed + 5, seed + 6}};
}

// One pinned case: its exact expected bytes, plus three checks that close over a value of the
// packet's own type.
struct Pin {
  std::string name;
  Bytes expected;
  std::function<Bytes()> encode;
  std::function<std::size_t()> size;
  // Decodes the bytes and encodes the result again: the same bytes, bit for bit (NaN included).
  std::function<orvo::Result<Bytes>(std::span<const std::uint8_t>)> again;
};

// The lambdas capture `value` by copy, so each Pin holds its own value after pins() returns.
// `again` decodes through decode<T>, so the round trip uses the same type the value was built as.
template <class T>
Pin pin(std::string name, T value, Bytes expected) {
  return {std::move(name), std::move(expected), [value] { return orvo_packets::encode(value); },
          [value] { return orvo_packets::encoded_size(value); },
          [](std::span<const std::uint8_t> bytes) -> orvo::Result<Bytes> {
            auto back = orvo_packets::decode<T>(bytes);
            if (!back) return std::unexpected(back.error());
            return orvo_packets::encode(*back);
          }};
}

using CCP = ClientControlPacket;
using SCP = ServerControlPacket;

// Builds every pinned case. Values shared by several pins are set up first, and their expected
// bytes are assembled from the helpers above rather than from the codec.
std::vector<Pin> pins() {
  // The device id is a 64-bit hash of the path, and it appears in the expected bytes as a plain
  // u64.
  const std::uint64_t head = orvo::hash_string("/user/head");
  // A quiet NaN with its lowest payload bit set. The ViewsConfig pin uses it to show that decoding
  // and re-encoding keeps a float's exact bits, which comparing values cannot show, since NaN
  // never equals itself.
  const float nan = std::bit_cast<float>(0x7FC00001u);
  FaceData face;
  // Only the second gaze is set, so the tracking pin expects a 0 tag for the first gaze, then a 1
  // tag followed by pose_bytes(40).
  face.eye_gazes[1] = pose(40);
  // A single lip weight encodes as tag 1, a u64 count of 1 and the float.
  face.htc_lip_expression = std::vector<float>{0.25f};
  // One device motion, so the bytes carry a count of 1 before the device id, the pose and the two
  // velocity triples. No hand is set, which gives two 0 tags.
  Tracking tracking{.target_timestamp = {3, 7},
                    .device_motions = {{.device_id = head,
                                        .motion = {.pose = pose(1),
                                                   .linear_velocity = {8, 9, 10},
                                                   .angular_velocity = {11, 12, 13}}}},
                    .hand_skeletons = {},
                    .face_data = face};
  // Joint i of the left skeleton uses seed 100+i, and left_bytes below rebuilds the same 26 poses
  // from the helper so the two stay in step.
  HandSkeleton left{};
  for (std::size_t i = 0; i < HAND_JOINTS; ++i) left[i] = pose(100 + static_cast<float>(i));
  Tracking left_hand;
  // Index 0 is the hand the pin calls left. Its bytes are tag 1 and the 26 poses with no count,
  // followed by a 0 tag for the other hand.
  left_hand.hand_skeletons[0] = left;
  Bytes left_bytes;
  for (std::size_t i = 0; i < HAND_JOINTS; ++i)
    left_bytes = cat({left_bytes, pose_bytes(100 + static_cast<float>(i))});

  values::PassthroughModeBlend blend{.premultiplied_alpha = true, .threshold = 0.5f};
  // On the wire, red, green, blue and the distance threshold take one byte each, followed by
  // feathering as a float.
  values::RgbChromaKeyConfig rgb{
      .red = 1, .green = 2, .blue = 3, .distance_threshold = 4, .feathering = 0.5f};
  values::HsvChromaKeyConfig hsv{};
  Bytes hsv_bytes;
  // Pointers to the twelve HSV fields, in the order the wire carries them. The loop gives field i
  // the value i+0.5 and appends the same float to hsv_bytes, so swapping two fields in the layout
  // changes the expected bytes.
  float* hsv_fields[] = {&hsv.hue_start_max_deg,  &hsv.hue_start_min_deg,    &hsv.hue_end_min_deg,
                         &hsv.hue_end_max_deg,    &hsv.saturation_start_max, &hsv.saturation_start_min,
                         &hsv.saturation_end_min, &hsv.saturation_end_max,   &hsv.value_start_max,
                         &hsv.value_start_min,    &hsv.value_end_min,        &hsv.value_end_max};
  for (int i = 0; i < 12; ++i) {
    *hsv_fields[i] = static_cast<float>(i) + 0.5f;
    hsv_bytes = cat({hsv_bytes, f32(static_cast<float>(i) + 0.5f)});
  }

  // The codec keeps every legacy entry as a float, so -123 appears as a float here. Splitting off
  // the hidden bytes happens only in decode_video_streaming_capabilities.
  const VideoStreamingCapabilitiesLegacy legacy{.default_view_resolution = {1832, 1920},
                                                .supported_refresh_rates_plus_extra_data = {72.0f, -123.0f},
                                                .microphone_sample_rate = 48000};
  // Width and height, a u64 count of 2, the two floats, then the sample rate.
  const Bytes legacy_bytes = cat({u32(1832), u32(1920), u64(2), f32(72.0f), f32(-123.0f), u32(48000)});
  // Used by the IPv6 pin, which expects kind index 1 and sixteen bytes in network order, where the
  // IPv4 pin has kind 0 and four bytes.
  const auto fe80 = *IpAddress::parse("fe80::1");

  // All these bytes follow the same layout rules. A variant is a u32 index, an optional is a 0 or
  // 1 tag byte, and a sequence or text is a u64 count, all little-endian. For example, half a
  // second is 0 seconds and 500,000,000 = 0x1DCD6500 nanoseconds, so 00 65 CD 1D follows variant 4
  // and eight zero bytes. A tracking with nothing tracked is 27 zeros: a 12-byte duration, an
  // 8-byte count and seven 0 tags (two hands, two gazes and three more face values).
  return {
      // The protocol's own examples.
      pin("server KeepAlive", SCP{SCP::KeepAlive{}}, {0x03, 0x00, 0x00, 0x00}),
      pin("server StartStream", SCP{SCP::StartStream{}}, {0x00, 0x00, 0x00, 0x00}),
      pin("server prediction average of 0.5 s", SCP{SCP::ServerPredictionAverage{{0, 500'000'000}}},
          {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0xCD, 0x1D}),
      pin("PlayspaceSync without an area", CCP{CCP::PlayspaceSync{}}, {0x00, 0x00, 0x00, 0x00, 0x00}),
      pin("PlayspaceSync of 2 by 3", CCP{CCP::PlayspaceSync{Vec2{2.0f, 3.0f}}},
          {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40}),
      pin("Buttons: path 5 at Scalar 0.5",
          CCP{CCP::Buttons{{ButtonEntry{.path_id = 5, .value = {ButtonValue::Scalar{0.5f}}}}}},
          {0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F}),
      pin("Reserved \"ab\"", CCP{CCP::Reserved{"ab"}},
          {0x0A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62}),
      pin("video header at 1.25 s, key frame",
          VideoPacketHeader{.timestamp = {1, 250'000'000}, .is_idr = true},
          {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xB2, 0xE6, 0x0E, 0x01}),
      pin("tracking with nothing tracked", Tracking{}, Bytes(27, 0x00)),
      pin("tracking with the left hand only", left_hand,
          cat({duration(0, 0), u64(0), u8(1), left_bytes, u8(0), Bytes(5, 0x00)})),
      pin("audio header", EmptyHeader{}, {}),
      pin("real-time: blend, premultiplied, threshold 0.5",
          RealTimeConfig{.passthrough = PassthroughMode{PassthroughMode::Blend{blend}}},
          {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x00}),
      pin("real-time: nothing on", RealTimeConfig{}, {0x00, 0x00}),

      // Every other message and header.
      pin("client RequestIdr", CCP{CCP::RequestIdr{}}, u32(1)),
      pin("client KeepAlive", CCP{CCP::KeepAlive{}}, u32(2)),
      pin("client StreamReady", CCP{CCP::StreamReady{}}, u32(3)),
      pin("client ViewsConfig",
          CCP{CCP::ViewsConfig{ViewsConfig{
              .ipd_m = 0.063f, .fov = {{{-0.9f, 0.8f, 0.7f, -0.6f}, {nan, -0.0f, 0.2f, -0.3f}}}}}},
          cat({u32(4), f32(0.063f), f32(-0.9f), f32(0.8f), f32(0.7f), f32(-0.6f), f32(nan), f32(-0.0f),
               f32(0.2f), f32(-0.3f)})),
      pin("client Battery",
          CCP{CCP::Battery{BatteryInfo{.device_id = head, .gauge_value = 0.75f, .is_plugged = true}}},
          cat({u32(5), u64(head), f32(0.75f), u8(1)})),
      pin("client VideoErrorReport", CCP{CCP::VideoErrorReport{}}, u32(6)),
      pin("client Buttons: a binary value",
          CCP{CCP::Buttons{{ButtonEntry{.path_id = 9, .value = {ButtonValue::Binary{true}}}}}},
          cat({u32(7), u64(1), u64(9), u32(0), u8(1)})),
      pin("client ActiveInteractionProfile",
          CCP{CCP::ActiveInteractionProfile{{.device_id = head, .profile_id = 77}}},
          cat({u32(8), u64(head), u64(77)})),
      pin("client Log", CCP{CCP::Log{{.level = LogSeverity::Debug, .message = "hi"}}},
          cat({u32(9), u32(3), text("hi")})),
      pin("client ReservedBuffer", CCP{CCP::ReservedBuffer{{1, 2, 3}}}, cat({u32(11), u64(3), {1, 2, 3}})),
      pin("server DecoderConfig",
          SCP{SCP::DecoderConfig{{.codec = values::CodecType::Hevc, .config_buffer = {0, 0, 0, 1, 0x40}}}},
          cat({u32(1), u32(1), u64(5), {0, 0, 0, 1, 0x40}})),
      pin("server Restarting", SCP{SCP::Restarting{}}, u32(2)),
      pin("server Reserved", SCP{SCP::Reserved{"x"}}, cat({u32(5), text("x")})),
      pin("server ReservedBuffer", SCP{SCP::ReservedBuffer{{0, 0}}}, cat({u32(6), u64(2), {0, 0}})),
      pin("connection accepted",
          ClientConnectionResult{
              ClientConnectionResult::ConnectionAccepted{{.client_protocol_id = 20,
                                                          .display_name = "Quest",
                                                          .server_ip = IpAddress::v4(10, 0, 0, 1),
                                                          .streaming_capabilities = legacy}}},
          cat({u32(0), u64(20), text("Quest"), u32(0), {10, 0, 0, 1}, u8(1), legacy_bytes})),
      pin("connection accepted over IPv6, no capabilities",
          ClientConnectionResult{ClientConnectionResult::ConnectionAccepted{{.client_protocol_id = 1,
                                                                             .display_name = "",
                                                                             .server_ip = fe80,
                                                                             .streaming_capabilities = {}}}},
          cat({u32(0),
               u64(1),
               text(""),
               u32(1),
               {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
               u8(0)})),
      pin("client standby", ClientConnectionResult{ClientConnectionResult::ClientStandby{}}, u32(1)),
      pin("haptics",
          Haptics{.device_id = head, .duration = {0, 5'000'000}, .frequency = 160.0f, .amplitude = 0.5f},
          cat({u64(head), duration(0, 5'000'000), f32(160.0f), f32(0.5f)})),
      pin("client statistics", ClientStatistics{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}},
          cat({duration(1, 2), duration(3, 4), duration(5, 6), duration(7, 8), duration(9, 10),
               duration(11, 12), duration(13, 14)})),
      pin("tracking with the head, a right gaze and lip weights", tracking,
          cat({duration(3, 7), u64(1),  u64(head), pose_bytes(1), f32(8), f32(9),    f32(10),
               f32(11),        f32(12), f32(13),   u8(0),         u8(0),  u8(0),     u8(1),
               pose_bytes(40), u8(0),   u8(0),     u8(1),         u64(1), f32(0.25f)})),
      pin("stream configuration", StreamConfigPacket{.session = "{}", .negotiated = "{\"wired\":true}"},
          cat({text("{}"), text("{\"wired\":true}")})),
      pin("real-time: RGB chroma key",
          RealTimeConfig{.passthrough = PassthroughMode{PassthroughMode::RgbChromaKey{rgb}}},
          cat({u8(1), u32(1), {1, 2, 3, 4}, f32(0.5f), u8(0)})),
      pin("real-time: HSV chroma key and post-processing",
          RealTimeConfig{.passthrough = PassthroughMode{PassthroughMode::HsvChromaKey{hsv}},
                         .clientside_post_processing =
                             ClientsidePostProcessingConfig{
                                 .super_sampling = values::ClientsidePostProcessingSuperSamplingMode::Quality,
                                 .sharpening = values::ClientsidePostProcessingSharpeningMode::Normal}},
          cat({u8(1), u32(2), hsv_bytes, u8(1), u32(2), u32(1)})),
  };
}

// For each pin, the encoding must match, encoded_size must count exactly those bytes, and decoding
// the expected bytes then encoding the result must give them back. ASSERT_TRUE returns from the
// whole test, so a failed decode leaves the remaining pins unchecked.
TEST(Packets, EveryPacketsBytesArePinned) {
  for (const Pin& p : pins()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.encode(), p.expected);
    EXPECT_EQ(p.size(), p.expected.size());
    auto again = p.again(p.expected);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, p.expected);
  }
}

// Two extra bytes follow a server KeepAlive. decode ignores them, and decode_prefix moves the span
// past the 4-byte index so that 2 bytes remain.
TEST(Packets, AMessageIsReadFromTheStartAndWhatFollowsIsLeft) {
  Bytes frame = {0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  EXPECT_EQ(decode<SCP>(frame).value(), SCP{SCP::KeepAlive{}});
  std::span<const std::uint8_t> rest(frame);
  ASSERT_TRUE(decode_prefix<SCP>(rest));
  EXPECT_EQ(rest.size(), 2u);
}

TEST(Packets, DecodingErrorsAreWordedAsTheProtocolWordsThem) {
  using Decode = std::function<orvo::Result<void>(std::span<const std::uint8_t>)>;
  // Turns a type into a decoder that keeps only success or the error. std::type_identity carries
  // the type into the generic lambda without building a value of it.
  auto as = [](auto type) -> Decode {
    using T = typename decltype(type)::type;
    return [](std::span<const std::uint8_t> bytes) -> orvo::Result<void> {
      auto r = decode<T>(bytes);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  const Decode client = as(std::type_identity<CCP>{});
  const Decode server = as(std::type_identity<SCP>{});
  const Decode hello = as(std::type_identity<ClientConnectionResult>{});
  struct Case {
    const char* name;
    Decode decode;
    Bytes bytes;
    std::string error;
  };
  // Variant 0, protocol id 20 and the name "Q". The server address comes next, so the following
  // u32 is its kind.
  const Bytes accepted_head = cat({u32(0), u64(20), text("Q")});
  // In the variant errors, each bound is the variant's count, so 12 means client indices 0 to 11;
  // the address kind instead names its two variants. The two length cases declare far more items
  // than the data holds, and they fail as an unexpected end that names the struct being read.
  const Case cases[] = {
      {"client message 12", client, u32(12),
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"server message 7", server, u32(7), "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"first message 2", hello, u32(2), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"button value 2", client, cat({u32(7), u64(1), u64(5), u32(2)}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"log severity 4", client, cat({u32(9), u32(4)}),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"codec 3", server, cat({u32(1), u32(3)}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"address kind 2", hello, cat({accepted_head, u32(2)}),
       "invalid value: integer `2`, expected `V4` or `V6`"},
      {"bool 2", client, cat({u32(5), u64(1), f32(1.0f), u8(2)}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"optional tag 2", client, cat({u32(0), u8(2)}), "tag for enum is not valid, found 2"},
      {"text that is not UTF-8", client, cat({u32(10), u64(2), {0xC3, 0x28}}),
       "string is not valid utf8: invalid utf-8 sequence from index 0"},
      {"duration past 64 bits of seconds", server,
       cat({u32(4), u64(std::numeric_limits<std::uint64_t>::max()), u32(1'000'000'000)}),
       "overflow deserializing Duration"},
      {"text longer than the data", hello, cat({u32(0), u64(20), u64(1ull << 62), {'Q'}}),
       "io error: unexpected end of data, expected struct ClientConnectionResultConnectionAccepted with 4 "
       "elements, "
       "read 1"},
      {"more buttons than bytes", client, cat({u32(7), u64(1ull << 60), u64(5)}),
       "io error: unexpected end of data, expected struct ButtonEntry with 2 elements, read 1"},
      {"an empty frame", client, {}, "io error: unexpected end of data"},
  };
  // ASSERT_FALSE stops the test at the first case that decodes, so later cases go unchecked.
  for (const Case& c : cases) {
    auto r = c.decode(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Packets, DurationsWithNanosecondsOfASecondOrMoreCarry) {
  // 1 s plus 1,500,000,000 ns carries to 2.5 s. The maximum seconds, too many for nanoseconds,
  // give nanoseconds::max(), and 1250 ms splits into 1 s and 250,000,000 ns.
  EXPECT_EQ(to_chrono(Duration{1, 1'500'000'000}), std::chrono::milliseconds(2500));
  EXPECT_EQ(to_chrono(Duration{std::numeric_limits<std::uint64_t>::max(), 0}),
            std::chrono::nanoseconds::max());
  EXPECT_EQ(duration_of(std::chrono::milliseconds(1250)), (Duration{1, 250'000'000}));
  // Seconds at the top of the range still decode while the nanoseconds do not reach a second more.
  const Bytes top = cat({u32(4), u64(std::numeric_limits<std::uint64_t>::max()), u32(999'999'999)});
  // Maximum seconds with 999,999,999 ns is accepted. The error case above uses 1,000,000,000 ns,
  // whose carry passes 64 bits.
  EXPECT_TRUE(decode<SCP>(top));
}

}  // namespace
}  // namespace orvo_packets
