// The record layer's one codec over type descriptions: a tracking value through the packet form
// (per device and packet), and the whole video section through text (per session load or save).
#include <benchmark/benchmark.h>

#include <string>

#include "orvo/common/primitives.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/record.hpp"
#include "orvo/settings/defaults.hpp"

namespace {

namespace rec = orvo::record;

// One fixed device motion shared by the encode and decode benchmarks, so both work on the same
// value.
const orvo::DeviceMotion motion{
    {{0.0f, 0.7071f, 0.0f, 0.7071f}, {0.1f, 1.2f, -0.4f}}, {0.3f, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f}};

void BM_MotionToPacket(benchmark::State& state) {
  rec::Bytes out;
  out.reserve(64);
  for (auto _ : state) {
    // Emptied before each encode so every iteration writes one packet into an empty buffer; its
    // room was reserved once, outside the timed loop.
    out.clear();
    rec::encode_binary(out, motion);
    // Keeps the encoded bytes observable so the encode is not optimized away.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MotionToPacket);

void BM_MotionFromPacket(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  const rec::Bytes bytes = rec::to_binary(motion);
  for (auto _ : state) {
    auto back = rec::from_binary<orvo::DeviceMotion>(bytes);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_MotionFromPacket);

void BM_VideoSectionToIndentedText(benchmark::State& state) {
  const auto video = orvo_session::settings::session_settings_default().video;
  for (auto _ : state) benchmark::DoNotOptimize(rec::to_indented_text(video));
}
BENCHMARK(BM_VideoSectionToIndentedText);

void BM_VideoSectionFromText(benchmark::State& state) {
  // The text comes from the same defaults' writer, so the parse reads exactly what a save
  // produces.
  const std::string text = rec::to_indented_text(orvo_session::settings::session_settings_default().video);
  for (auto _ : state) {
    auto back = rec::from_text<orvo_session::settings::VideoConfigDefault>(text);
    benchmark::DoNotOptimize(back);
  }
  // Throughput is iterations times text length: 1000 iterations of a 2000-byte text report
  // 2,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VideoSectionFromText);

}  // namespace

BENCHMARK_MAIN();
