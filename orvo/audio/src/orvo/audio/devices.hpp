#pragma once

// The computer's audio devices as the engine sees them: an audio host lists its devices and plays a
// source on one of them, and the settings choose the pair of virtual devices that carries the
// headset's microphone to other programs (the engine plays into the sink, they record the source).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/audio/sample_buffer.hpp"
#include "orvo/common/error.hpp"
#include "orvo/settings/audio.hpp"

namespace orvo_audio {

namespace settings = orvo_session::settings;

// One device of a host's enumeration. A device whose name cannot be read has none.
struct DeviceInfo {
  std::optional<std::string> name;
  unsigned output_channels = 0;
  unsigned input_channels = 0;
};

// Plays while it lives.
class Playback {
 public:
  virtual ~Playback() = default;
};

class AudioHost;

enum class Direction : std::uint8_t { Output, Input };

// A device of a host: its place in the host's enumeration, its name when it had one, and the
// direction the engine uses it in.
struct AudioDevice {
  std::shared_ptr<AudioHost> host;
  std::size_t index = 0;
  std::string name;
  Direction direction = Direction::Output;
};

// The platform's audio host (an audio library's default host here; a host of named devices that
// plays nowhere in tests).
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every device, inputs and outputs, in the host's order.
  virtual orvo::Result<std::vector<DeviceInfo>> devices() = 0;
  // Starts pulling `source` on an output device, converting its rate and channel count to the
  // device's.
  virtual orvo::Result<std::unique_ptr<Playback>> play(const AudioDevice& device,
                                                       std::shared_ptr<StreamingSource> source) = 0;
};

inline orvo::Result<std::unique_ptr<Playback>> play(const AudioDevice& device,
                                                    std::shared_ptr<StreamingSource> source) {
  return device.host->play(device, std::move(source));
}

// The platform's default host (RtAudio's first API that has devices: PulseAudio here).
std::shared_ptr<AudioHost> default_audio_host();

// Sink device names of known virtual cable products, each with the name of its source device; the
// order is the order in which `Automatic` tries them.
const std::vector<std::pair<std::string_view, std::string_view>>& virtual_microphone_pairs();

// (sink, source) of the virtual microphone the settings choose; the sink plays, the source records.
orvo::Result<std::pair<AudioDevice, AudioDevice>> new_virtual_microphone_pair(
    const std::shared_ptr<AudioHost>& host, const settings::MicrophoneDevicesConfig& devices);

// The output device whose name contains `sink_name` (letter case kept) and the input device whose
// name contains its pair's source name. `sink_name` is one of `virtual_microphone_pairs`.
orvo::Result<std::pair<AudioDevice, AudioDevice>> microphone_pair_from_sink_name(
    const std::shared_ptr<AudioHost>& host, std::string_view sink_name);

// A device of the whole enumeration chosen by a name substring (letter case ignored) or position.
orvo::Result<AudioDevice> device_from_custom_config(const std::shared_ptr<AudioHost>& host,
                                                    const settings::CustomAudioDeviceConfig& config);

}  // namespace orvo_audio
