#pragma once

#include <filesystem>
#include <memory>

#include "audio_pump.hpp"
#include "engine_api.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

// The game-audio capture of this platform for the game whose pid is in `pid_file`; it sends to the
// engine while a headset is connected and keeps audio-status.txt beside the pid file.
std::unique_ptr<AudioPump> create_audio_pump(const EngineApi& api, const bridge::KyvBridge& bridge,
                                             const std::filesystem::path& pid_file);

}  // namespace kyv::streamer
