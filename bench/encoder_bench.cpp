// The streamer's video path on this machine: sustained frame rate and per-frame latency of the
// encoder with the x264 session at each eye size, and the cost of the BGRA copy and the colour
// conversion. Every figure is printed beside the 72 Hz frame period it has to fit in.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encoder.hpp"
#include "encoder_fixtures.hpp"
#include "recording_engine.hpp"
#include "x264_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kyv::encoder::testing::RecordingEngine;

constexpr double kFramePeriodMs = 1000.0 / 72.0;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Three slots with different content, so consecutive frames differ.
kyv::encoder::testing::BridgeMemory painted_bridge(std::uint32_t eye) {
  auto bridge = kyv::encoder::testing::make_bridge();
  for (std::uint32_t slot = 0; slot < 3; ++slot)
    kyv::encoder::testing::paint_frame(bridge->slots[slot], eye, slot, 0);
  return bridge;
}

// Feeds frames to the encoder, each as soon as fewer than two are in flight (sustained), or one per
// 72 Hz period (paced, as the runtime delivers them). Latency runs from the call of send to the
// engine's video call for that frame.
void encode(benchmark::State& state, bool paced, unsigned threads = 0) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  setenv("KYVVR_EYE_SIZE", std::to_string(eye).c_str(), 1);
  auto bridge = painted_bridge(eye);

  // Sample times are frame numbers, so the output finds its submission time by index.
  // Sized once: the output thread writes into it while frames are submitted. Frames past its end
  // (far more than a run makes) are not measured.
  std::vector<Clock::time_point> submitted;
  std::vector<Clock::time_point> delivered(1 << 16);
  std::vector<char> key_frame(delivered.size());
  submitted.reserve(delivered.size());
  RecordingEngine engine(false, [&](std::uint64_t frame, std::size_t, bool key) {
    if (frame < delivered.size()) {
      delivered[frame] = Clock::now();
      key_frame[frame] = key;
    }
  });
  kyv::encoder::Encoder encoder(
      [threads](kyv::encoder::SessionSize size, kyv::encoder::SessionOutput output) {
        if (threads == 0) return kyv::encoder::x264::create_session(size, std::move(output));
        return kyv::encoder::x264::create_session_with_threads(size, std::move(output), threads);
      });
  if (!encoder.initialize(engine.api(), *bridge)) {
    state.SkipWithError("encoder did not start");
    return;
  }

  // The first frames fill the session's buffer pool and wake its threads; they are not measured.
  for (std::uint64_t warm_up = 0; warm_up < 8; ++warm_up) {
    auto& slot = bridge->slots[warm_up % 3];
    slot.sampleTime = ~std::uint64_t{0};
    encoder.send(slot);
    encoder.complete_frames();
  }
  kyv::bridge::atomic(bridge->framesEncoded).store(0);

  const auto period = std::chrono::nanoseconds(13'888'889);
  const auto start = Clock::now();
  auto next = start;
  for (auto _ : state) {
    if (paced) {
      std::this_thread::sleep_until(next);
      next += period;
    } else {
      while (encoder.frames_in_flight() >= kyv::encoder::kMaxFramesInFlight) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    auto& slot = bridge->slots[submitted.size() % 3];
    slot.sampleTime = submitted.size();
    submitted.push_back(Clock::now());
    encoder.send(slot);
  }
  encoder.complete_frames();
  const auto elapsed = Clock::now() - start;

  std::vector<double> latencies;
  double key_frame_max = 0;
  for (std::size_t frame = 0; frame < std::min(submitted.size(), delivered.size()); ++frame) {
    if (delivered[frame] == Clock::time_point{}) continue;
    latencies.push_back(ms(delivered[frame] - submitted[frame]));
    if (key_frame[frame]) key_frame_max = std::max(key_frame_max, latencies.back());
  }
  const auto encoded = kyv::bridge::atomic(bridge->framesEncoded).load();
  state.counters["fps"] = static_cast<double>(encoded) / std::chrono::duration<double>(elapsed).count();
  state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
  state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
  // Key frames cost the most; their worst latency shows how much of the tail they make.
  state.counters["key_frame_max_ms"] = key_frame_max;
  state.counters["period_ms"] = kFramePeriodMs;
  state.counters["dropped"] = static_cast<double>(kyv::bridge::atomic(bridge->framesDropped).load());
}

void BM_EncodeSustained(benchmark::State& state) {
  encode(state, false);
}
void BM_EncodeAt72Hz(benchmark::State& state) {
  encode(state, true);
}
// 720 frames (10 s of video) as fast as the encoder takes them: a whole process to set beside
// ffmpeg encoding the same frames, already in NV12, with the same x264 parameters (bench/README.md).
void BM_Encode720Frames(benchmark::State& state) {
  encode(state, false);
}
// Sustained and paced with a given number of slice threads: what the session's choice per eye size
// rests on.
void BM_EncodeSustainedThreads(benchmark::State& state) {
  encode(state, false, static_cast<unsigned>(state.range(1)));
}
void BM_EncodeAt72HzThreads(benchmark::State& state) {
  encode(state, true, static_cast<unsigned>(state.range(1)));
}

// The row copy that Encoder::send makes out of the slot, alone.
void BM_BgraCopy(benchmark::State& state) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  auto bridge = painted_bridge(eye);
  const std::size_t row = 8ull * eye;
  std::vector<std::uint8_t> buffer(row * eye);
  for (auto _ : state) {
    kyv::encoder::copy_slot_pixels(bridge->slots[0], buffer.data(), row);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["period_ms"] = kFramePeriodMs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row * eye));
}

// The session's conversion of one frame to NV12, alone.
void BM_BgraToNv12(benchmark::State& state) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  auto bridge = painted_bridge(eye);
  const std::uint32_t width = 2 * eye;
  std::vector<std::uint8_t> y(std::size_t{width} * eye);
  std::vector<std::uint8_t> uv(std::size_t{width} * eye / 2);
  for (auto _ : state) {
    kyv::encoder::x264::convert_bgra_to_nv12(bridge->slots[0].pixels, 8ull * eye, width, eye, y.data(),
                                             static_cast<int>(width), uv.data(), static_cast<int>(width));
    benchmark::DoNotOptimize(uv.data());
  }
  state.counters["period_ms"] = kFramePeriodMs;
}

void eye_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const auto eye : kyv::contract::kEyeSizes) benchmark->Arg(eye);
}

BENCHMARK(BM_EncodeSustained)
    ->Apply(eye_sizes)
    ->ArgName("eye")
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAt72Hz)
    ->Apply(eye_sizes)
    ->ArgName("eye")
    ->Iterations(216)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
void eye_sizes_and_threads(benchmark::internal::Benchmark* benchmark) {
  for (const auto eye : {1280u, 2048u})
    for (const int threads : {2, 4, 6, 8}) benchmark->Args({eye, threads});
}
BENCHMARK(BM_EncodeSustainedThreads)
    ->Apply(eye_sizes_and_threads)
    ->ArgNames({"eye", "threads"})
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAt72HzThreads)
    ->Apply(eye_sizes_and_threads)
    ->ArgNames({"eye", "threads"})
    ->Iterations(216)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode720Frames)
    ->Apply(eye_sizes)
    ->ArgName("eye")
    ->Iterations(720)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgraCopy)->Apply(eye_sizes)->ArgName("eye")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgraToNv12)->Apply(eye_sizes)->ArgName("eye")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
