/*
 * Picks audio devices for the virtual microphone from a host's device list. A device is chosen
 * either from the table of known virtual cable names, as a sink and source pair, or from a custom
 * setting that gives a name substring or a position. Each lookup calls `host->devices()` afresh.
 * The result is an `AudioDevice` that keeps the host, the device's index in that list and its
 * name, so the host can later open the same device. `new_virtual_microphone_pair` picks the lookup
 * from the settings variant and then sets the sink's direction to Output and the source's to
 * Input.
 */
#include "orvo/audio/devices.hpp"

#include <algorithm>
#include <cctype>
#include <variant>

namespace orvo_audio {

namespace {

using DeviceList = std::vector<DeviceInfo>;

// Each byte is cast to unsigned char before `std::tolower`, because that function is undefined for
// negative values other than EOF. A byte above 127 would otherwise turn negative through a signed
// `char`.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The caller must keep `index < list.size()`. A device whose name could not be read gets the empty
// string, and that empty name is what the host later matches against when it opens the device.
AudioDevice device_at(const std::shared_ptr<AudioHost>& host, const DeviceList& list, std::size_t index,
                      Direction direction) {
  return AudioDevice{
      .host = host, .index = index, .name = list[index].name.value_or(""), .direction = direction};
}

// The first device of one direction whose name contains `part`, letter case kept.
std::optional<std::size_t> find_named(const DeviceList& list, Direction direction, std::string_view part) {
  // The first match in list order wins. A duplex device, with both input and output channels, fits
  // either direction, so the same device can serve as both sink and source.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DeviceInfo& info = list[i];
    const bool fits = direction == Direction::Output ? info.output_channels > 0 : info.input_channels > 0;
    if (!fits || !info.name) continue;
    if (info.name->find(part) != std::string::npos) return i;
  }
  return std::nullopt;
}

}  // namespace

// Besides being the `Automatic` order, the rows' positions are what the named settings pick
// through `sink_name_of(0..4)`. Inserting or reordering a row changes which product each setting
// selects.
const std::vector<std::pair<std::string_view, std::string_view>>& virtual_microphone_pairs() {
  static const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"Virtual Cable 1", "Virtual Cable 2"},
      {"CABLE Input", "CABLE Output"},
      {"VoiceMeeter Input", "VoiceMeeter Output"},
      {"VoiceMeeter Aux Input", "VoiceMeeter Aux Output"},
      {"VoiceMeeter VAIO3 Input", "VoiceMeeter VAIO3 Output"},
  };
  return pairs;
}

orvo::Result<std::pair<AudioDevice, AudioDevice>> microphone_pair_from_sink_name(
    const std::shared_ptr<AudioHost>& host, std::string_view sink_name) {
  const auto& pairs = virtual_microphone_pairs();
  // The sink name must equal a row's first name exactly, so a name outside the table fails before
  // the devices are listed.
  const auto pair =
      std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == sink_name; });
  if (pair == pairs.end()) return orvo::fail("Invalid argument");

  // A sink whose name cannot be read counts as having an empty name, which only an empty sink name
  // would match; the table has none, so skipping it is the same.
  auto list = host->devices();
  if (!list) return std::unexpected(std::move(list.error()));
  // The row's text only has to occur somewhere in the device name, and case must match. For
  // example, "CABLE Input" fits an output named "CABLE Input 16ch" but not "cable input".
  const auto sink = find_named(*list, Direction::Output, sink_name);
  if (!sink) return orvo::fail("VB-CABLE or Voice Meeter not found. Please install or reinstall either one");
  // The source is looked up separately among input devices by the row's second name. It is not
  // tied to the sink's position in the list.
  const auto source = find_named(*list, Direction::Input, pair->second);
  if (!source) return orvo::fail("Matching output microphone not found. Did you rename it?");
  return std::pair(device_at(host, *list, *sink, Direction::Output),
                   device_at(host, *list, *source, Direction::Input));
}

// Both ways of choosing search the whole list, inputs and outputs alike. The index therefore
// counts every device, and the device is marked Output whatever it is;
// `new_virtual_microphone_pair` sets the final direction.
orvo::Result<AudioDevice> device_from_custom_config(const std::shared_ptr<AudioHost>& host,
                                                    const settings::CustomAudioDeviceConfig& config) {
  auto list = host->devices();
  if (!list) return std::unexpected(std::move(list.error()));
  if (const auto* by_name = std::get_if<settings::CustomAudioDeviceConfig::NameSubstring>(&config.value)) {
    // Both the wanted text and each name are lowered, so "cable" finds "CABLE Output". Devices
    // without a name are skipped.
    const std::string wanted = ascii_lower(by_name->value);
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto& name = (*list)[i].name;
      if (name && ascii_lower(*name).find(wanted) != std::string::npos)
        return device_at(host, *list, i, Direction::Output);
    }
    return orvo::fail("Cannot find audio device which name contains \"" + by_name->value + "\"");
  }
  // Any setting other than a name substring is read as an index.
  const std::uint64_t index = std::get<settings::CustomAudioDeviceConfig::Index>(config.value).value;
  // The check runs on the 64-bit value before the cast to `size_t`. A huge index therefore fails
  // here instead of being truncated into range on a narrower `size_t`.
  if (index >= list->size()) return orvo::fail("Cannot find audio device at index " + std::to_string(index));
  return device_at(host, *list, static_cast<std::size_t>(index), Direction::Output);
}

orvo::Result<std::pair<AudioDevice, AudioDevice>> new_virtual_microphone_pair(
    const std::shared_ptr<AudioHost>& host, const settings::MicrophoneDevicesConfig& devices) {
  using Config = settings::MicrophoneDevicesConfig;
  // `Automatic` overwrites this with every row it tries. When no row matches, the error returned
  // is the last row's.
  orvo::Result<std::pair<AudioDevice, AudioDevice>> pair = orvo::fail("No microphones found");
  const auto sink_name_of = [](std::size_t row) { return virtual_microphone_pairs()[row].first; };

  if (std::holds_alternative<Config::Automatic>(devices.value)) {
    for (const auto& [sink_name, source_name] : virtual_microphone_pairs()) {
      pair = microphone_pair_from_sink_name(host, sink_name);
      if (pair) break;
    }
  } else if (std::holds_alternative<Config::VAC>(devices.value)) {
    pair = microphone_pair_from_sink_name(host, sink_name_of(0));
  } else if (std::holds_alternative<Config::VBCable>(devices.value)) {
    pair = microphone_pair_from_sink_name(host, sink_name_of(1));
  } else if (std::holds_alternative<Config::VoiceMeeter>(devices.value)) {
    pair = microphone_pair_from_sink_name(host, sink_name_of(2));
  } else if (std::holds_alternative<Config::VoiceMeeterAux>(devices.value)) {
    pair = microphone_pair_from_sink_name(host, sink_name_of(3));
  } else if (std::holds_alternative<Config::VoiceMeeterVaio3>(devices.value)) {
    pair = microphone_pair_from_sink_name(host, sink_name_of(4));
  } else {
    // The sink and source are resolved one after the other, each with its own listing of devices.
    // The first failure is returned and the other device is not looked up.
    const auto& custom = std::get<Config::Custom>(devices.value).value;
    auto sink = device_from_custom_config(host, custom.sink);
    if (!sink) return std::unexpected(std::move(sink.error()));
    auto source = device_from_custom_config(host, custom.source);
    if (!source) return std::unexpected(std::move(source.error()));
    pair = std::pair(std::move(*sink), std::move(*source));
  }
  // Custom lookups mark both devices Output, so the source's direction is set here. The table
  // lookups already carry these directions.
  if (pair) {
    pair->first.direction = Direction::Output;
    pair->second.direction = Direction::Input;
  }
  return pair;
}

}  // namespace orvo_audio
