/*
 * Checks the packet forms of the streaming handshake: capabilities whose flags arrive as JSON text
 * hidden among refresh-rate floats, the stream configuration packet, the real-time configuration
 * control message and the JSON forms of the reserved client packet. The tests are table-driven.
 * Each compares a decoded value against an expectation built from defaults, or an error text word
 * for word.
 */
#include "orvo/packets/stream_config.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "orvo/common/logging.hpp"
#include "orvo/protocol_values/video_passthrough.hpp"
#include "orvo/record/record.hpp"

namespace orvo_packets {
namespace {

namespace values = orvo_protocol_values;

// Hidden bytes as the client sends them: each byte as a negative float, with a fraction the
// decoder must cut off.
std::vector<float> hide(std::string_view text) {
  std::vector<float> out;
  // Adding 0.75 before negating puts each byte strictly between two integers: 'A' (65) becomes
  // -65.75, so a decoder that rounded instead of truncating would read 66.
  for (unsigned char c : text) out.push_back(-(static_cast<float>(c) + 0.75f));
  return out;
}

// The resolution and sample rate set here are the ones each expected value copies in before
// comparing.
VideoStreamingCapabilitiesLegacy legacy(std::vector<float> entries) {
  return {.default_view_resolution = {1832, 1920},
          .supported_refresh_rates_plus_extra_data = std::move(entries),
          .microphone_sample_rate = 48000};
}

// Each case gives the legacy float list, the rates expected back in order, and a setter that turns
// default capabilities into the expected ones.
TEST(Capabilities, RatesAndHiddenFlags) {
  auto flags_json = hide(R"({"encoder_av1":false,"prefer_hdr":true})");
  std::vector<float> mixed = {72.0f};
  // Splits the hidden text after its tenth byte and puts the rate 120 between the halves, so the
  // decoder must join hidden bytes across rates and still return only 72 and 120 as rates.
  mixed.insert(mixed.end(), flags_json.begin(), flags_json.begin() + 10);
  mixed.push_back(120.0f);
  mixed.insert(mixed.end(), flags_json.begin() + 10, flags_json.end());

  const VideoStreamingCapabilities defaults{};
  struct Case {
    const char* name;
    std::vector<float> entries;
    std::vector<float> rates;
    std::function<void(VideoStreamingCapabilities&)> expected_flags;
  };
  // Besides flags, the cases fix how values are judged. An integer 1 is no bool, while an integer
  // 2 is a valid gamma. A gamma is clamped into [MIN_ENCODING_GAMMA, MAX_ENCODING_GAMMA] even when
  // it overflows a float. An unknown key is ignored, and text that is no JSON object leaves every
  // flag at its default instead of failing.
  const Case cases[] = {
      {"rates alone, every flag at its default", {72.0f, 90.0f}, {72.0f, 90.0f}, [](auto&) {}},
      {"flags among the rates",
       mixed,
       {72.0f, 120.0f},
       [](auto& c) {
         c.encoder_av1 = false;
         c.prefer_hdr = true;
       }},
      {"a number is no bool", hide(R"({"prefer_10bit":1})"), {}, [](auto&) {}},
      {"an integer gamma",
       hide(R"({"preferred_encoding_gamma":2})"),
       {},
       [](auto& c) { c.preferred_encoding_gamma = 2.0f; }},
      {"every flag",
       hide(R"({"supports_foveated_encoding":false,"encoder_high_profile":false,"encoder_10_bits":false,)"
            R"("encoder_av1":false,"multimodal_protocol":true,"prefer_10bit":true,"prefer_full_range":false,)"
            R"("preferred_encoding_gamma":2.2,"prefer_hdr":true,"unknown":[1]})"),
       {},
       [](auto& c) {
         c.supports_foveated_encoding = c.encoder_high_profile = c.encoder_10_bits = c.encoder_av1 = false;
         c.multimodal_protocol = c.prefer_10bit = c.prefer_hdr = true;
         c.prefer_full_range = false;
         c.preferred_encoding_gamma = 2.2f;
       }},
      {"a gamma past what a float holds is clamped",
       hide(R"({"preferred_encoding_gamma":1e300})"),
       {},
       [](auto& c) { c.preferred_encoding_gamma = MAX_ENCODING_GAMMA; }},
      {"a gamma below the range is clamped",
       hide(R"({"preferred_encoding_gamma":-3})"),
       {},
       [](auto& c) { c.preferred_encoding_gamma = MIN_ENCODING_GAMMA; }},
      {"not JSON", hide("{nope"), {}, [](auto&) {}},
      {"JSON that is no object", hide("[true]"), {}, [](auto&) {}},
      {"zero, negative zero and NaN are rates",
       {0.0f, -0.0f, std::nanf("")},
       {0.0f, -0.0f, std::nanf("")},
       [](auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto caps = decode_video_streaming_capabilities(legacy(c.entries));
    ASSERT_TRUE(caps) << caps.error().message();
    ASSERT_EQ(caps->supported_refresh_rates.size(), c.rates.size());
    // Comparing bit patterns keeps -0.0 apart from 0.0 and lets a NaN match itself, which == on
    // floats would not.
    for (std::size_t i = 0; i < c.rates.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(caps->supported_refresh_rates[i]),
                std::bit_cast<std::uint32_t>(c.rates[i]));
    // The expectation starts from defaults plus the two values legacy() sets, and then the case's
    // setter applies its flags.
    VideoStreamingCapabilities expected = defaults;
    expected.default_view_resolution = {1832, 1920};
    expected.microphone_sample_rate = 48000;
    c.expected_flags(expected);
    caps->supported_refresh_rates.clear();  // compared bit for bit above (NaN is not equal to itself)
    EXPECT_EQ(*caps, expected);
  }
}

TEST(Capabilities, HiddenBytesThatAreNotUtf8Fail) {
  struct Case {
    std::vector<float> entries;
    std::string error;
  };
  // -255.9 truncates to 255, a byte UTF-8 never uses, and -256 and -300 give the same error. In
  // the last case -123.5 is a valid single byte, so the bad sequence starts at index 1.
  const Case cases[] = {
      {{-195.0f, -40.0f}, "invalid utf-8 sequence from index 0"},  // C3 28
      {{-255.9f}, "invalid utf-8 sequence from index 0"},          // 255, as every larger one
      {{-256.0f}, "invalid utf-8 sequence from index 0"},
      {{-300.0f}, "invalid utf-8 sequence from index 0"},
      {{-123.5f, -195.0f}, "invalid utf-8 sequence from index 1"},
  };
  for (const Case& c : cases) {
    auto caps = decode_video_streaming_capabilities(legacy(c.entries));
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().message(), c.error);
  }
  // -0.5 gives the byte 0, which is text.
  EXPECT_TRUE(decode_video_streaming_capabilities(legacy({-0.5f})));
}

// The negotiated text is compact JSON with keys in declaration order and floats written with a
// fraction (72.0, 1.0), and parsing it back must give the same values.
TEST(StreamConfig, NegotiatedValuesAsTheProtocolWritesThem) {
  const NegotiatedStreamingConfig negotiated{.view_resolution = {1920, 1832},
                                             .refresh_rate_hint = 72.0f,
                                             .game_audio_sample_rate = 48000,
                                             .enable_foveated_encoding = false,
                                             .use_multimodal_protocol = false,
                                             .use_full_range = true,
                                             .encoding_gamma = 1.0f,
                                             .enable_hdr = false,
                                             .wired = false};
  const std::string text =
      R"({"view_resolution":[1920,1832],"refresh_rate_hint":72.0,"game_audio_sample_rate":48000,)"
      R"("enable_foveated_encoding":false,"use_multimodal_protocol":false,"use_full_range":true,)"
      R"("encoding_gamma":1.0,"enable_hdr":false,"wired":false})";
  // Any declared record stands for the session here; the session's own layout is its module's.
  const orvo::LogEntry session{.severity = orvo::LogSeverity::Info, .content = "s"};
  const StreamConfigPacket packet = encode_stream_config(orvo::record::to_compact_text(session), negotiated);
  EXPECT_EQ(packet.session, R"({"severity":"Info","content":"s"})");
  EXPECT_EQ(packet.negotiated, text);
  EXPECT_EQ(orvo::record::from_text<NegotiatedStreamingConfig>(text).value(), negotiated);
}

TEST(RealTimeConfig, AsItsControlMessage) {
  RealTimeConfig config;
  config.passthrough = values::PassthroughMode{
      values::PassthroughMode::Blend{{.premultiplied_alpha = true, .threshold = 0.5f}}};
  // By the packet encoding's rules, the eleven bytes read as 1 for a present option, then the u32
  // position 0, the bool byte 1, 0.5f as 00 00 00 3F, and a last 00 for a second option left
  // empty. The default config sends only the two empty-option bytes.
  const ServerControlPacket message = encode_real_time_config(config);
  const auto* buffer = std::get_if<ServerControlPacket::ReservedBuffer>(&message.value);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->value, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x00}));

  EXPECT_EQ(
      std::get<ServerControlPacket::ReservedBuffer>(encode_real_time_config(RealTimeConfig{}).value).value,
      (Bytes{0x00, 0x00}));
}

// input_ids comes back sorted without repeats, so [9,7,9] gives 7 and 9. An extra member is
// skipped, and the variant's data may also be an array of its fields in order.
TEST(ReservedPacket, JsonForms) {
  struct Case {
    const char* json;
    std::vector<std::uint64_t> input_ids;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {R"({"CustomInteractionProfile":{"device_id":42,"input_ids":[7,9]}})", {7, 9}, ""},
      {R"({"CustomInteractionProfile":{"input_ids":[9,7,9],"device_id":42,"extra":1}})", {7, 9}, ""},
      {R"({"CustomInteractionProfile":[42,[9,7]]})", {7, 9}, ""},
      {R"({"CustomInteractionProfile":{"device_id":42}})",
       {},
       "missing field `input_ids` at line 1 column 44"},
      {R"({"CustomInteractionProfile":{"device_id":1,"device_id":2,"input_ids":[]}})",
       {},
       "duplicate field `device_id` at line 1 column 54"},
      {R"({"Other":{}})",
       {},
       "unknown variant `Other`, expected `CustomInteractionProfile` at line 1 column 8"},
      {R"("CustomInteractionProfile")",
       {},
       "invalid type: unit variant, expected struct variant at line 1 column 26"},
      {R"({"CustomInteractionProfile":42})",
       {},
       "invalid type: integer `42`, expected struct variant "
       "ReservedClientControlPacket::CustomInteractionProfile at "
       "line 1 column 30"},
  };
  for (const Case& c : cases) {
    auto packet = read_reserved_packet(c.json);
    // An empty input_ids marks a case that must fail, so no success case can expect an empty list.
    if (c.input_ids.empty()) {
      ASSERT_FALSE(packet) << c.json;
      EXPECT_EQ(packet.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(packet) << c.json << ": " << packet.error().message();
    const auto& profile =
        std::get<ReservedClientControlPacket::CustomInteractionProfile>(packet->value).value;
    EXPECT_EQ(profile.device_id, 42u);
    EXPECT_EQ(std::vector<std::uint64_t>(profile.input_ids.begin(), profile.input_ids.end()), c.input_ids);
  }
}

}  // namespace
}  // namespace orvo_packets
