/*
 * Checks the parsers of adb's text output against tables of inputs and their exact optional
 * results, and attaches each input to any failure message. PrintTo lets gtest show a Device field
 * by field when a comparison fails.
 */
#include "orvo/adb/parse.hpp"

#include <gtest/gtest.h>

#include "orvo/adb/commands.hpp"

namespace orvo_adb::parse {

// gtest finds this overload by argument-dependent lookup because it sits in Device's namespace.
// Optional strings print as their value or "-", and the other optional fields print as an integer
// or "-".
void PrintTo(const Device& d, std::ostream* os) {
  auto text = [](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string>>)
      return v.value_or("-");
    else
      return v ? std::to_string(static_cast<int>(*v)) : std::string("-");
  };
  *os << text(d.serial) << " state " << text(d.connection_state) << " " << text(d.product) << " "
      << text(d.model) << " " << text(d.device) << " " << text(d.transport_type);
}

}  // namespace orvo_adb::parse

namespace {

using namespace orvo_adb::parse;
using State = AdbConnectionState;

TEST(ParseDevice, LinesAsAdbPrintsThem) {
  struct Case {
    std::string_view line;
    std::optional<Device> device;
  };
  // The expected devices take product, model, device and transport type from successive words
  // after the state, whatever their keys. In the first line transport_id:1 is the fourth word and
  // gives 1. With usb:1-1 first, the fourth word is device:eureka, which gives no transport type.
  const Case cases[] = {
      {"emulator-5554          device product:sdk_x86 model:Pixel_7 device:emu64xa transport_id:1",
       Device{"emulator-5554", State::Device, "sdk_x86", "Pixel_7", "emu64xa", 1}},
      // The USB location before the product shifts every value by one; only serial and state count.
      {"2G0YC1ZF8B0KXY         device usb:1-1 product:eureka model:Quest_3 device:eureka transport_id:2",
       Device{"2G0YC1ZF8B0KXY", State::Device, "1-1", "eureka", "Quest_3", std::nullopt}},
      {"2G0YC1ZF8B0KXY         unauthorized usb:1-1 transport_id:3",
       Device{"2G0YC1ZF8B0KXY", State::Unauthorized, "1-1", "3", std::nullopt, std::nullopt}},
      {"2G0YC1ZF8B0KXY         offline transport_id:3",
       Device{"2G0YC1ZF8B0KXY", State::Offline, "3", std::nullopt, std::nullopt, std::nullopt}},
      {"(no serial number)     no permissions (user in plugdev group; are your udev rules wrong?); see "
       "[http://developer.android.com/tools/device.html] usb:1-1 transport_id:4",
       Device{std::nullopt, State::NoPermissions, "1-1", "4", std::nullopt, std::nullopt}},
      // "no permissions" without the bracketed explanation: no state, the whole rest parsed on.
      {"2G0YC1ZF8B0KXY         no permissions a:1 b:2 c:3 d:0",
       Device{"2G0YC1ZF8B0KXY", std::nullopt, std::nullopt, std::nullopt, "1", 2}},
      // A state word with nothing after it has no space to split at: no state.
      {"2G0YC1ZF8B0KXY         device",
       Device{"2G0YC1ZF8B0KXY", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"2G0YC1ZF8B0KXY         sleeping x:1",
       Device{"2G0YC1ZF8B0KXY", std::nullopt, "1", std::nullopt, std::nullopt, std::nullopt}},
      {"2G0YC1ZF8B0KXY         device a:b:c noColon t:4 transport_id:9",
       Device{"2G0YC1ZF8B0KXY", State::Device, "b", std::nullopt, "4", std::nullopt}},
      // Shorter than the 22-byte serial column.
      {"2G0YC1ZF8B0KXY device", std::nullopt},
      {"", std::nullopt},
      // The column would end inside a two-byte character.
      {"serial-with-x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 device t:1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_device(c.line), c.device) << c.line;
  }
}

TEST(ParseDevice, EveryStateWord) {
  const std::pair<std::string_view, State> words[] = {
      {"authorizing", State::Authorizing},
      {"bootloader", State::Bootloader},
      {"connecting", State::Connecting},
      {"detached", State::Detached},
      {"device", State::Device},
      {"host", State::Host},
      {"offline", State::Offline},
      {"recovery", State::Recovery},
      {"rescue", State::Rescue},
      {"sideload", State::Sideload},
      {"unauthorized", State::Unauthorized},
  };
  for (const auto& [word, state] : words) EXPECT_EQ(parse_connection_state(word), state) << word;
  // Matching is exact: a capitalised, padded, two-word or empty word gives no state.
  for (const auto word : {"Device", "no permissions", "device ", ""}) {
    EXPECT_EQ(parse_connection_state(word), std::nullopt) << word;
  }
}

TEST(ParseWords, PairsTransportTypesAndPorts) {
  EXPECT_EQ(parse_pair("model:Quest_3"), "Quest_3");
  // The value runs from the first colon to the next colon or the end, so "key:" gives an empty
  // value and a word without a colon gives none.
  EXPECT_EQ(parse_pair("a:b:c"), "b");
  EXPECT_EQ(parse_pair("key:"), "");
  EXPECT_EQ(parse_pair("plain"), std::nullopt);

  EXPECT_EQ(parse_transport_type("transport_id:0"), 0);
  EXPECT_EQ(parse_transport_type("transport_id:3"), 3);
  // Only ids 0 to 3 pass. A larger, negative, non-numeric or missing value gives no type.
  for (const auto word : {"transport_id:4", "transport_id:256", "transport_id:x",
                          "transport_id:", "transport_id", "transport_id:-1"}) {
    EXPECT_EQ(parse_transport_type(word), std::nullopt) << word;
  }

  EXPECT_EQ(parse_port("tcp:9943"), 9943);
  EXPECT_EQ(parse_port("tcp:65535"), 65535);
  // The port must be decimal after "tcp:" and fit in 16 bits, so 65536, a bare number, an inner
  // space and hex all fail.
  for (const auto word : {"tcp:65536", "tcp:", "9943", "tcp:99 43", "tcp:0x10"}) {
    EXPECT_EQ(parse_port(word), std::nullopt) << word;
  }
}

TEST(ParseForwardedPorts, Lines) {
  EXPECT_EQ(parse_forwarded_ports("2G0YC1ZF8B0KXY tcp:9943 tcp:9943"),
            (ForwardedPorts{"2G0YC1ZF8B0KXY", 9943, 9943}));
  // Leading blanks are skipped, runs of spaces or tabs separate the fields, and any word after the
  // third is ignored.
  EXPECT_EQ(parse_forwarded_ports("  emulator-5554\ttcp:9944   tcp:19944 extra"),
            (ForwardedPorts{"emulator-5554", 9944, 19944}));
  for (const auto line : {"", "serial tcp:9943", "serial localabstract:x tcp:1", "serial tcp:1 tcp:nope"}) {
    EXPECT_EQ(parse_forwarded_ports(line), std::nullopt) << line;
  }
}

TEST(SplitLines, EndsAndCarriageReturns) {
  // One \r before each \n is dropped and empty middle lines are kept. A final newline adds no
  // empty last line, so "a\r\r\n" keeps one \r.
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_lines("a\r\r\n"), (std::vector<std::string_view>{"a\r"}));
  EXPECT_TRUE(split_lines("").empty());
}

TEST(PackageNames, OnlyAndroidPackageNamesPass) {
  for (const auto name : {"orvo.client", "orvo.client.stable", "com.Example_1.app2", "a.b"}) {
    EXPECT_TRUE(orvo_adb::is_package_name(name)) << name;
  }
  // Each dot-separated segment must start with a letter and hold only ASCII letters, digits and
  // underscores, with at least two segments. Semicolons, spaces, quotes, $, &, newlines and
  // hyphens all fail.
  for (const auto name : {"", "orvo", "orvo.", ".orvo.client", "orvo..client", "orvo.1client", "orvo._x",
                          "orvo.client;reboot", "orvo.client reboot", "orvo.client&&id", "orvo.client\n",
                          "$(reboot).x", "orvo.cli'ent", "orvo.clïent", "orvo-client.x"}) {
    EXPECT_FALSE(orvo_adb::is_package_name(name)) << name;
  }
}

}  // namespace
