// The platform's audio host through RtAudio: its first API that has devices (PulseAudio here, Core
// Audio on the Mac). Only this unit includes RtAudio.

#include <rtaudio/RtAudio.h>
#include <samplerate.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "orvo/audio/devices.hpp"

namespace orvo_audio {

namespace {

// This is only a request: `openStream` takes the frame count by pointer and may change it.
// `render` copes with whatever count the callbacks bring.
constexpr unsigned kBufferFrames = 512;
// The rate converter asks the source for input in chunks of this many frames.
constexpr std::size_t kConverterInputFrames = 256;

// The exception's message becomes the error, with `what` attached as its context.
orvo::Error audio_error(std::string_view what, const std::exception& e) {
  return orvo::Error(std::string(e.what())).context(std::string(what));
}

// Pulls the source on the output's thread; converts the channel count (the device's first channels
// take the source's first; a mono source goes to every channel) and, when the device cannot run at
// the source's rate, the rate.
class RtAudioPlayback final : public Playback {
 public:
  RtAudioPlayback(RtAudio::Api api, std::shared_ptr<StreamingSource> source)
      : audio_(api), source_(std::move(source)) {
    audio_.showWarnings(false);
  }

  // The stream is stopped before it is closed, and exceptions are swallowed because a destructor
  // must not throw. The converter is deleted only after the stream is down, so the callback cannot
  // reach a freed converter.
  ~RtAudioPlayback() override {
    try {
      if (audio_.isStreamRunning()) audio_.stopStream();
      if (audio_.isStreamOpen()) audio_.closeStream();
    } catch (const std::exception&) {
    }
    if (converter_) src_delete(converter_);
  }

  orvo::Result<void> start(const AudioDevice& device) {
    try {
      auto index = find_device(device);
      if (!index) return std::unexpected(std::move(index.error()));
      const RtAudio::DeviceInfo info = audio_.getDeviceInfo(*index);
      if (info.outputChannels == 0) return orvo::fail("Audio device \"" + device.name + "\" has no output");

      const unsigned source_channels = source_->channels();
      // A mono source goes to at most two channels, each a copy of it. Otherwise the output takes
      // as many channels as both sides have. For example, mono on a six-channel device uses 2
      // channels, and stereo on a mono device uses 1, taking the source's first channel.
      out_channels_ = source_channels == 1 ? std::min(info.outputChannels, 2u)
                                           : std::min(info.outputChannels, source_channels);
      unsigned rate = source_->sample_rate();
      const auto& rates = info.sampleRates;
      // An empty rate list is taken to accept any rate. Otherwise the device runs at its preferred
      // rate, or its last listed one. For example, a 48000 Hz source on a 44100 Hz device gives a
      // ratio of 0.91875.
      if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
        rate = info.preferredSampleRate != 0 ? info.preferredSampleRate : rates.back();
        int error = 0;
        // In callback mode, libsamplerate calls `converter_input` whenever it needs more input,
        // with this object as its user data.
        converter_ = src_callback_new(&RtAudioPlayback::converter_input, SRC_SINC_FASTEST,
                                      static_cast<int>(source_channels), &error, this);
        if (converter_ == nullptr)
          return orvo::fail(std::string("Sample rate converter: ") + src_strerror(error));
        ratio_ = static_cast<double>(rate) / static_cast<double>(source_->sample_rate());
      }

      RtAudio::StreamParameters params;
      params.deviceId = *index;
      params.nChannels = out_channels_;
      unsigned frames = kBufferFrames;
      RtAudio::StreamOptions options;
      options.streamName = "Orvo microphone";
      // No input parameters makes the stream output only. The callback gets `this`, which stays
      // put because the playback is always held in a `unique_ptr`.
      audio_.openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &RtAudioPlayback::callback, this,
                        &options);
      audio_.startStream();
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(audio_error("opening audio device \"" + device.name + "\"", e));
    }
  }

 private:
  // The device's index now: the one found at selection, or, when the list changed since, the output
  // of the same name.
  orvo::Result<unsigned> find_device(const AudioDevice& device) {
    // Names of unprobed devices count as empty, so a device saved with an empty name matches the
    // first device whose name cannot be read.
    const unsigned count = audio_.getDeviceCount();
    const auto name_at = [&](unsigned i) {
      const RtAudio::DeviceInfo info = audio_.getDeviceInfo(i);
      return info.probed ? info.name : std::string();
    };
    if (device.index < count && name_at(static_cast<unsigned>(device.index)) == device.name)
      return static_cast<unsigned>(device.index);
    for (unsigned i = 0; i < count; ++i)
      if (name_at(i) == device.name) return i;
    return orvo::fail("Audio device \"" + device.name + "\" is gone");
  }

  // The source never runs dry, since an empty buffer plays silence, so every call supplies a full
  // chunk. The buffer is resized in each call to the source's channel count.
  static long converter_input(void* user, float** data) {
    auto* self = static_cast<RtAudioPlayback*>(user);
    self->converter_in_.resize(kConverterInputFrames * self->source_->channels());
    self->source_->fill(self->converter_in_);
    *data = self->converter_in_.data();
    return static_cast<long>(kConverterInputFrames);
  }

  // Runs on RtAudio's audio thread. Returning 0 keeps the stream running.
  static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtAudioPlayback*>(user);
    self->render(static_cast<float*>(output), frames);
    return 0;
  }

  void render(float* out, unsigned frames) {
    const std::size_t C = source_->channels();
    pulled_.resize(static_cast<std::size_t>(frames) * C);
    if (converter_ != nullptr) {
      // The converter may return fewer frames than asked, or a negative count on error. Frames it
      // did not fill become silence.
      const long got = src_callback_read(converter_, ratio_, frames, pulled_.data());
      std::fill(pulled_.begin() + std::max(got, 0L) * static_cast<long>(C), pulled_.end(), 0.0f);
    } else {
      source_->fill(pulled_);
    }
    // The source is read with its own channel count. Output channel o takes source channel o,
    // which exists because `out_channels_` never exceeds a multi-channel source's count. A mono
    // source's single sample goes to every output channel.
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t o = 0; o < out_channels_; ++o)
        out[f * out_channels_ + o] = pulled_[f * C + (C == 1 ? 0 : o)];
  }

  RtAudio audio_;
  std::shared_ptr<StreamingSource> source_;
  unsigned out_channels_ = 0;
  SRC_STATE* converter_ = nullptr;
  double ratio_ = 1.0;
  std::vector<float> pulled_;
  std::vector<float> converter_in_;
};

class RtAudioHost final : public AudioHost {
 public:
  explicit RtAudioHost(RtAudio::Api api) : api_(api) {}

  // A fresh RtAudio instance on each call lists the devices present now. Unprobed devices keep
  // their channel counts but get no name.
  orvo::Result<std::vector<DeviceInfo>> devices() override {
    try {
      RtAudio audio(api_);
      audio.showWarnings(false);
      std::vector<DeviceInfo> list;
      const unsigned count = audio.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        DeviceInfo entry{.name = std::nullopt,
                         .output_channels = info.outputChannels,
                         .input_channels = info.inputChannels};
        if (info.probed) entry.name = info.name;
        list.push_back(std::move(entry));
      }
      return list;
    } catch (const std::exception& e) {
      return std::unexpected(audio_error("listing audio devices", e));
    }
  }

  orvo::Result<std::unique_ptr<Playback>> play(const AudioDevice& device,
                                               std::shared_ptr<StreamingSource> source) override {
    try {
      // Each playback opens its own RtAudio instance of the host's API. If starting fails, the
      // object is destroyed at once, which closes whatever it had opened.
      auto playback = std::make_unique<RtAudioPlayback>(api_, std::move(source));
      auto started = playback->start(device);
      if (!started) return std::unexpected(std::move(started.error()));
      return std::unique_ptr<Playback>(std::move(playback));
    } catch (const std::exception& e) {
      return std::unexpected(audio_error("opening audio device \"" + device.name + "\"", e));
    }
  }

 private:
  RtAudio::Api api_;
};

}  // namespace

std::shared_ptr<AudioHost> default_audio_host() {
  // The API chosen here is reused for every later listing and playback, so both see the same
  // devices. If probing throws, `UNSPECIFIED` lets each later instance choose its API on its own.
  RtAudio::Api api = RtAudio::UNSPECIFIED;
  try {
    RtAudio probe;  // chooses the first compiled API that has devices
    probe.showWarnings(false);
    api = probe.getCurrentApi();
  } catch (const std::exception&) {
  }
  return std::make_shared<RtAudioHost>(api);
}

}  // namespace orvo_audio
