#pragma once

// Where the main loop hands the frames it takes from the bridge: the H.264 encoder in the real
// streamer, a checking counter until then and in tests.

#include "kyv/bridge.hpp"

namespace kyv::streamer {

using bridge::KyvSlot;

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called with a slot the main loop holds in state 3; copies the pixels before returning, since
  // the slot is freed right after.
  virtual void submit(const KyvSlot& slot) = 0;
  // The headset connected or asked for a key frame: the next frame submitted must be one.
  virtual void request_key_frame() = 0;
};

}  // namespace kyv::streamer
