/*
 * Test audio host that keeps a fixed device list and plays nothing on its own. It returns copies
 * of the device list and keeps the source of the latest playback, and tests pull samples from that
 * source. Errors set by the `fail_` methods are checked before anything else. All state is guarded
 * by `mutex_`.
 */
#include "orvo/audio/null_host.hpp"

namespace orvo_audio {

class NullAudioHost::NullPlayback final : public Playback {
 public:
  explicit NullPlayback(NullAudioHost& host) : host_(host) {}
  // Dropping the playback clears the host's source, so `playing()` turns false. The playback
  // refers to its host, so the host must outlive it.
  ~NullPlayback() override {
    std::lock_guard lock(host_.mutex_);
    host_.playing_.reset();
  }

 private:
  NullAudioHost& host_;
};

orvo::Result<std::vector<DeviceInfo>> NullAudioHost::devices() {
  std::lock_guard lock(mutex_);
  if (devices_error_) return orvo::fail(*devices_error_);
  return devices_;
}

orvo::Result<std::unique_ptr<Playback>> NullAudioHost::play(const AudioDevice& device,
                                                            std::shared_ptr<StreamingSource> source) {
  std::lock_guard lock(mutex_);
  if (play_error_) return orvo::fail(*play_error_);
  // This check stands in for a real output device: the index must be in the list and have output
  // channels. The name is not compared.
  if (device.index >= devices_.size() || devices_[device.index].output_channels == 0)
    return orvo::fail("Audio device \"" + device.name + "\" has no output");
  playing_ = std::move(source);
  return std::make_unique<NullPlayback>(*this);
}

void NullAudioHost::fail_devices(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  devices_error_ = std::move(text);
}

void NullAudioHost::fail_play(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(text);
}

bool NullAudioHost::playing() {
  std::lock_guard lock(mutex_);
  return playing_ != nullptr;
}

// The source is copied under the lock but filled outside it. The host's mutex and the buffer's
// mutex are therefore never held together, and the local `shared_ptr` keeps the source alive if
// the playback is dropped meanwhile.
std::vector<float> NullAudioHost::pull(std::size_t count) {
  std::shared_ptr<StreamingSource> source;
  {
    std::lock_guard lock(mutex_);
    source = playing_;
  }
  if (!source) return {};
  std::vector<float> out(count);
  source->fill(out);
  return out;
}

}  // namespace orvo_audio
