#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kyv::audio {

inline constexpr uint32_t kOutputRate = 48000;

// Output room for `frames` input frames at `input_rate`: the exact resampled length rounded up,
// plus 64 frames of slack for the resampler's own rounding.
constexpr size_t output_capacity(size_t frames, uint32_t input_rate) {
  return (frames * kOutputRate + input_rate - 1) / input_rate + 64;
}

// True when any sample lies outside [-32, 32]: quieter output counts as silence.
bool is_audible(std::span<const int16_t> samples);

// Interleaved 32-bit float stereo at the capture rate to interleaved 16-bit stereo at 48 kHz.
// Keeps the resampler's state between chunks, so consecutive chunks join without a seam.
class SampleConverter {
 public:
  // Null when the resampler cannot be created for that rate.
  static std::unique_ptr<SampleConverter> create(uint32_t input_rate);
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  uint32_t input_rate() const { return input_rate_; }

  // Converts `frames` interleaved input frames into `out` (resized to the produced samples, at most
  // output_capacity frames). False on a resampler error; `out` is then empty.
  bool convert(const float* input, size_t frames, std::vector<int16_t>& out);

 private:
  SampleConverter(void* state, uint32_t input_rate) : state_(state), input_rate_(input_rate) {}

  void* state_;
  uint32_t input_rate_;
  std::vector<float> resampled_;
};

}  // namespace kyv::audio
