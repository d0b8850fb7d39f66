#pragma once

// The streamer's video path as start-up, the main loop and shutdown see it: the frame sink, the
// self test and the teardown. video_output.cpp picks the encoder of this platform.

#include <cstdio>
#include <memory>

#include "engine_api.hpp"
#include "frame_sink.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

class VideoOutput {
 public:
  virtual ~VideoOutput() = default;
  virtual FrameSink& sink() = 0;
  // Whether frames are compressed in hardware; reported in streamer-ready.json.
  virtual bool hardware_encoder() const = 0;
  virtual std::uint32_t eye_size() const = 0;
  // Encodes one synthetic frame, prints the result line on `out`; returns the exit code.
  virtual int run_self_test(bridge::KyvBridge& bridge, std::FILE* out) = 0;
  // Completes pending frames and ends the encoder.
  virtual void teardown() = 0;
};

// Creates and prepares the encoder; null when it cannot (it has printed why, where it says so).
std::unique_ptr<VideoOutput> create_video_output(const EngineApi& api, bridge::KyvBridge& bridge);

}  // namespace kyv::streamer
