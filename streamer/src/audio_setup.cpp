/*
 * Assembles the capture options from the engine's audio entry and the bridge's connection flag,
 * with a PulseAudioCapture source.
 */
#include "audio_setup.hpp"

#include "game_audio_capture.hpp"
#include "pulse_audio_capture.hpp"

namespace kyv::streamer {

std::unique_ptr<AudioPump> create_audio_pump(const EngineApi& api, const bridge::KyvBridge& bridge,
                                             const std::filesystem::path& pid_file) {
  audio::GameAudioCapture::Options options;
  options.pid_file = pid_file;
  options.send = [audio = api.audio](const uint8_t* data, size_t length) { return audio(data, length); };
  // bridge is captured by reference, so it must outlive the returned pump; api.audio is copied
  // into the send callback.
  options.connected = [&bridge] {
    return bridge::atomic(bridge.connected).load(std::memory_order_relaxed) != 0;
  };
  options.source = std::make_unique<audio::PulseAudioCapture>();
  return std::make_unique<audio::GameAudioCapture>(std::move(options));
}

}  // namespace kyv::streamer
