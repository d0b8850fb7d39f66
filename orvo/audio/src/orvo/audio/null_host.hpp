#pragma once

// An audio host of named devices that plays nowhere: the sources it plays are pulled only when
// asked, so that tests see exactly what an output device would have played.

#include <mutex>
#include <optional>
#include <vector>

#include "orvo/audio/devices.hpp"

namespace orvo_audio {

class NullAudioHost final : public AudioHost {
 public:
  explicit NullAudioHost(std::vector<DeviceInfo> devices) : devices_(std::move(devices)) {}

  orvo::Result<std::vector<DeviceInfo>> devices() override;
  orvo::Result<std::unique_ptr<Playback>> play(const AudioDevice& device,
                                               std::shared_ptr<StreamingSource> source) override;

  // Enumeration and playback fail with these texts from now on (none: they work again).
  void fail_devices(std::optional<std::string> text);
  void fail_play(std::optional<std::string> text);

  // Whether a playback is open, and the next `count` samples its source yields (empty when none).
  bool playing();
  std::vector<float> pull(std::size_t count);

 private:
  class NullPlayback;

  std::mutex mutex_;
  std::vector<DeviceInfo> devices_;
  std::optional<std::string> devices_error_;
  std::optional<std::string> play_error_;
  std::shared_ptr<StreamingSource> playing_;
};

}  // namespace orvo_audio
