/*
 * Checks how new_virtual_microphone_pair picks a sink and a source from the devices a
 * NullAudioHost lists. It covers the named presets, the automatic search and custom choices by
 * name substring or by index. Each table case gets a fresh host and expects either the exact error
 * text, or both devices' positions, names, directions and shared host. Further tests check that a
 * failed enumeration is passed on unchanged, and that pairing by sink name accepts only the names
 * in virtual_microphone_pairs.
 */
#include "orvo/audio/devices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "orvo/audio/null_host.hpp"

namespace {

using namespace orvo_audio;
using Config = settings::MicrophoneDevicesConfig;
using Custom = settings::CustomAudioDeviceConfig;

// Two output channels and no input channels, so the device can only act as a sink; input below is
// the mirror image.
DeviceInfo output(const char* name) {
  return {.name = name, .output_channels = 2, .input_channels = 0};
}
DeviceInfo input(const char* name) {
  return {.name = name, .output_channels = 0, .input_channels = 2};
}

// A custom configuration whose sink and source each choose a device by its own rule.
Config custom(Custom sink, Custom source) {
  return Config{Config::Custom{{.sink = std::move(sink), .source = std::move(source)}}};
}
Custom by_name(std::string text) {
  return Custom{Custom::NameSubstring{std::move(text)}};
}
Custom by_index(std::uint64_t i) {
  return Custom{Custom::Index{i}};
}

// One table row: the enumeration the host reports, the settings, and either the expected positions
// or the expected error.
struct PairCase {
  const char* name;
  std::vector<DeviceInfo> devices;
  Config config;
  // (sink, source) positions in the enumeration, or the error text.
  std::variant<std::pair<std::size_t, std::size_t>, std::string> expected;
};

TEST(VirtualMicrophonePair, ChosenBySettings) {
  // Positions 0 to 4. Position 0 is an input that contains the sink's name, and position 3 is a
  // nameless output. The expected pairs show that a name which only contains "CABLE Output" is
  // accepted as the source, and that the input at position 0 is passed over for the sink.
  const std::vector<DeviceInfo> cable = {
      input("Monitor of CABLE Input"), output("CABLE Input"), input("Monitor of CABLE Output"),
      DeviceInfo{.name = std::nullopt, .output_channels = 2}, output("VoiceMeeter Input")};
  const std::string no_sink = "VB-CABLE or Voice Meeter not found. Please install or reinstall either one";
  const std::string no_source = "Matching output microphone not found. Did you rename it?";
  // VoiceMeeter finds its sink at position 4 but no source, so it fails with no_source rather than
  // no_sink. With "VoiceMeeter Input" alone, automatic still ends in no_sink, so the error
  // reported is not the VoiceMeeter attempt's. For custom choices a name matches in any letter
  // case and either direction, and an index counts every device, including the nameless one.
  const std::vector<PairCase> cases = {
      {"VB-CABLE by its preset", cable, Config{Config::VBCable{}}, std::pair(1, 2)},
      {"a sink without its source", cable, Config{Config::VoiceMeeter{}}, no_source},
      {"no such sink", cable, Config{Config::VAC{}}, no_sink},
      {"automatic takes the first pair that is there", cable, Config{Config::Automatic{}}, std::pair(1, 2)},
      {"automatic without any pair: the last error",
       {output("VoiceMeeter Input")},
       Config{Config::Automatic{}},
       no_sink},
      {"automatic, nothing at all", {}, Config{Config::Automatic{}}, no_sink},
      {"the sink name is matched with its letter case",
       {output("cable input"), input("CABLE Output")},
       Config{Config::VBCable{}},
       no_sink},
      {"the source must be an input",
       {output("CABLE Input"), output("CABLE Output")},
       Config{Config::VBCable{}},
       no_source},
      {"the sink must be an output",
       {input("CABLE Input"), input("CABLE Output")},
       Config{Config::VBCable{}},
       no_sink},
      {"custom by name ignores letter case and direction", cable,
       custom(by_name("cable input"), by_name("OUTPUT")), std::pair(0, 2)},
      {"custom by index of the whole list", cable, custom(by_index(0), by_index(4)), std::pair(0, 4)},
      {"custom name not found", cable, custom(by_name("speakers"), by_index(0)),
       "Cannot find audio device which name contains \"speakers\""},
      {"custom index past the end", cable, custom(by_index(0), by_index(5)),
       "Cannot find audio device at index 5"},
      {"custom: the sink's error comes first", cable, custom(by_index(9), by_name("x")),
       "Cannot find audio device at index 9"},
  };
  for (const auto& c : cases) {
    // A host per case, so no case sees another case's devices or failures.
    auto host = std::make_shared<NullAudioHost>(c.devices);
    const auto pair = new_virtual_microphone_pair(host, c.config);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(pair) << c.name;
      EXPECT_EQ(pair.error().to_string(), *text) << c.name;
      continue;
    }
    const auto [sink, source] = std::get<std::pair<std::size_t, std::size_t>>(c.expected);
    // The streamed text is only built when the assertion fails, so error() is read only on a
    // failed pair.
    ASSERT_TRUE(pair) << c.name << ": " << pair.error().to_string();
    EXPECT_EQ(pair->first.index, sink) << c.name;
    // A nameless device is compared as the empty string.
    EXPECT_EQ(pair->first.name, c.devices[sink].name.value_or("")) << c.name;
    // The sink is reported as an output even when a custom name picks an input device (position
    // 0), so the direction follows the role.
    EXPECT_EQ(pair->first.direction, Direction::Output) << c.name;
    EXPECT_EQ(pair->second.index, source) << c.name;
    EXPECT_EQ(pair->second.direction, Direction::Input) << c.name;
    // The chosen device holds the same host object the test created.
    EXPECT_EQ(pair->first.host, host);
  }
}

// The host's enumeration error reaches the caller word for word, for a preset as well as for a
// custom choice.
TEST(VirtualMicrophonePair, EnumerationFailureIsTheError) {
  auto host = std::make_shared<NullAudioHost>(std::vector<DeviceInfo>{});
  host->fail_devices("audio server gone");
  for (const Config& config : {Config{Config::VBCable{}}, custom(by_index(0), by_index(0))}) {
    const auto pair = new_virtual_microphone_pair(host, config);
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().to_string(), "audio server gone");
  }
}

// "Speakers" exists as an output, yet pairing by it fails with "Invalid argument" because it is
// not one of the five known sink names.
TEST(VirtualMicrophonePair, OnlyKnownSinkNames) {
  auto host = std::make_shared<NullAudioHost>(std::vector<DeviceInfo>{output("Speakers")});
  const auto pair = microphone_pair_from_sink_name(host, "Speakers");
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().to_string(), "Invalid argument");
  ASSERT_EQ(virtual_microphone_pairs().size(), 5u);
  EXPECT_EQ(virtual_microphone_pairs()[4].second, "VoiceMeeter VAIO3 Output");
}

}  // namespace
