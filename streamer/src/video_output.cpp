/*
 * Builds this machine's only VideoOutput, an EncoderOutput that wraps an encoder::Encoder made
 * with the x264 session factory and forwards the sink, the eye size, the self test and teardown to
 * it. create_video_output constructs it and runs initialize, and returns null when that fails, so
 * a caller only ever holds an initialized encoder.
 */
#include "video_output.hpp"

#include "encoder.hpp"
#include "exit_codes.hpp"
#include "self_test.hpp"
#include "x264_session.hpp"

namespace kyv::streamer {

namespace {

// This machine's encoder: the platform-neutral Encoder over an x264 session.
class EncoderOutput final : public VideoOutput {
 public:
  EncoderOutput() : encoder_(encoder::x264::create_session) {}

  bool initialize(const EngineApi& api, bridge::KyvBridge& bridge) {
    return encoder_.initialize(api, bridge);
  }
  FrameSink& sink() override { return encoder_; }
  bool hardware_encoder() const override { return encoder::x264::kHardwareEncoder; }
  std::uint32_t eye_size() const override { return encoder_.eye_size(); }
  int run_self_test(bridge::KyvBridge& bridge, std::FILE* out) override {
    // Turns the self test's boolean result into the process exit code.
    return encoder::run_self_test(encoder_, bridge, hardware_encoder(), out) ? kExitOk : kExitSelfTest;
  }
  void teardown() override { encoder_.teardown(); }

 private:
  encoder::Encoder encoder_;
};

}  // namespace

std::unique_ptr<VideoOutput> create_video_output(const EngineApi& api, bridge::KyvBridge& bridge) {
  auto output = std::make_unique<EncoderOutput>();
  if (!output->initialize(api, bridge)) return nullptr;
  return output;
}

}  // namespace kyv::streamer
