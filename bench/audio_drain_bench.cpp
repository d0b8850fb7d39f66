// Game audio: the capture thread's copy into the ring, and the main loop's drain of one full chunk
// (conversion to 48 kHz 16-bit) at the two common capture rates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "game_audio_tap.hpp"

namespace {

using kyv::audio::AudioRing;
using kyv::audio::CaptureSource;
using kyv::audio::GameAudioTap;

class BenchSource final : public CaptureSource {
 public:
  explicit BenchSource(uint32_t rate) : rate_(rate) {}
  uint32_t start(int, AudioRing&) override { return rate_; }
  void stop() override {}

 private:
  uint32_t rate_;
};

std::vector<float> tone(uint32_t frames) {
  std::vector<float> samples(2 * frames);
  for (uint32_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = 0.5f * std::sin(0.14f * i);
  return samples;
}

// One 10 ms block as the capture callback delivers it, pushed and consumed again.
void RingPush(benchmark::State& state) {
  AudioRing ring;
  const auto block = tone(441);
  std::vector<float> out(2 * 441);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ring.push_interleaved(block.data(), 441));
    ring.pop(out.data(), 441);
  }
}
BENCHMARK(RingPush);

// One 1024-frame chunk through the converter; the argument is the capture rate.
void DrainChunk(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  GameAudioTap tap(std::make_unique<BenchSource>(rate));
  tap.start(1);
  const auto chunk = tone(GameAudioTap::kMaxChunk);
  size_t bytes = 0;
  for (auto _ : state) {
    tap.ring().push_interleaved(chunk.data(), GameAudioTap::kMaxChunk);
    tap.drain([&](std::span<const uint8_t> out, bool) { bytes += out.size(); });
  }
  state.SetItemsProcessed(state.iterations() * GameAudioTap::kMaxChunk);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(DrainChunk)->Arg(44100)->Arg(48000);

}  // namespace

BENCHMARK_MAIN();
