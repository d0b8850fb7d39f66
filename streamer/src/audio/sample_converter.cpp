/*
 * Wraps a two-channel libsamplerate state that resamples each chunk to 48 kHz and scales it to
 * 16-bit, plus the silence test used on the result.
 */
#include "sample_converter.hpp"

#include <samplerate.h>

#include <algorithm>

namespace kyv::audio {

bool is_audible(std::span<const int16_t> samples) {
  return std::ranges::any_of(samples, [](int16_t s) { return s < -32 || s > 32; });
}

std::unique_ptr<SampleConverter> SampleConverter::create(uint32_t input_rate) {
  if (input_rate == 0) return nullptr;
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, 2, &error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<SampleConverter>(new SampleConverter(state, input_rate));
}

SampleConverter::~SampleConverter() {
  src_delete(static_cast<SRC_STATE*>(state_));
}

bool SampleConverter::convert(const float* input, size_t frames, std::vector<int16_t>& out) {
  // Example: 1024 frames at 44100 Hz give ceil(1024 × 48000 / 44100) = 1115 frames plus 64 of
  // slack, so there is room for 1179.
  const size_t capacity = output_capacity(frames, input_rate_);
  resampled_.resize(2 * capacity);
  SRC_DATA data{};
  data.data_in = input;
  data.input_frames = static_cast<long>(frames);
  data.data_out = resampled_.data();
  data.output_frames = static_cast<long>(capacity);
  data.src_ratio = static_cast<double>(kOutputRate) / input_rate_;
  // end_of_input stays 0 so that the resampler keeps its filter state for the next chunk.
  data.end_of_input = 0;
  if (src_process(static_cast<SRC_STATE*>(state_), &data) != 0) {
    out.clear();
    return false;
  }
  // output_frames_gen counts frames, and each frame holds two samples.
  const size_t samples = 2 * static_cast<size_t>(data.output_frames_gen);
  out.resize(samples);
  src_float_to_short_array(resampled_.data(), out.data(), static_cast<int>(samples));
  return true;
}

}  // namespace kyv::audio
