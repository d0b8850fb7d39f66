#pragma once

#include <cstdint>

#include "engine_api.hpp"
#include "frame_sink.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

// Once per pass: takes the newest ready slot and gives it to the sink when a headset is connected
// and the frame is new; otherwise counts it as dropped. The slot is freed in every case.
class FrameHandoff {
 public:
  FrameHandoff(bridge::KyvBridge& bridge, FrameSink& sink) : bridge_(bridge), sink_(sink) {}
  void run_pass();

 private:
  bridge::KyvBridge& bridge_;
  FrameSink& sink_;
  std::uint64_t last_accepted_ = 0;
};

// Once per pass: forwards the runtime's newest complete haptic request to the engine, once.
class HapticForwarder {
 public:
  HapticForwarder(const EngineApi& api, const bridge::KyvBridge& bridge) : api_(api), bridge_(bridge) {}
  void run_pass();

 private:
  const EngineApi& api_;
  const bridge::KyvBridge& bridge_;
  std::uint64_t last_forwarded_ = 0;
};

// The frame sink while no encoder is attached: checks that each frame matches the eye size and
// counts it.
class CheckingSink final : public FrameSink {
 public:
  explicit CheckingSink(std::uint32_t eye_size) : eye_size_(eye_size) {}
  void submit(const bridge::KyvSlot& slot) override;
  void request_key_frame() override { ++key_frame_requests_; }

  std::uint64_t accepted() const { return accepted_; }
  std::uint64_t mismatched() const { return mismatched_; }
  std::uint64_t key_frame_requests() const { return key_frame_requests_; }

 private:
  std::uint32_t eye_size_;
  std::uint64_t accepted_ = 0;
  std::uint64_t mismatched_ = 0;
  std::uint64_t key_frame_requests_ = 0;
};

}  // namespace kyv::streamer
