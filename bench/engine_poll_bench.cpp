// The streamer's side of the engine interface: an idle kyv_orvo_poll, which paces the streamer's
// main loop (about 1 ms), and the cost of writing one event line of each busy kind.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "event_line.hpp"
#include "kyv/engine_interface.hpp"
#include "orvo/common/inputs.hpp"

namespace {

using namespace std::chrono_literals;
using Event = orvo_server_core::ServerCoreEvent;

// One engine per process: started on first use, never stopped.
void ensure_engine() {
  static const bool started = [] {
    const std::string folder = (std::filesystem::temp_directory_path() / "kyv-engine-poll-bench").string();
    return kyv_orvo_init(folder.c_str(), folder.c_str());
  }();
  if (!started) std::abort();
}

void BM_IdlePoll(benchmark::State& state) {
  ensure_engine();
  char buffer[65'536];
  for (auto _ : state) benchmark::DoNotOptimize(kyv_orvo_poll(buffer, sizeof buffer));
}
BENCHMARK(BM_IdlePoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::optional<orvo::DeviceMotion> tracked(std::uint64_t, std::chrono::nanoseconds) {
  return orvo::DeviceMotion{
      .pose = {.orientation = {0.1f, 0.7f, 0.05f, 0.7f}, .position = {0.12f, 1.61f, -0.23f}}};
}

void BM_TrackingLine(benchmark::State& state) {
  const Event event{Event::Tracking{123'456'789'012ns}};
  for (auto _ : state) benchmark::DoNotOptimize(kyv_mac_orvo::event_line(event, &tracked));
}
BENCHMARK(BM_TrackingLine);

void BM_ButtonsLine(benchmark::State& state) {
  Event::Buttons buttons;
  for (int k = 0; k < 8; ++k) {
    buttons.entries.push_back(
        {.path_id = orvo::LEFT_TRIGGER_VALUE_ID + k, .value = {orvo_packets::ButtonValue::Scalar{0.1f * k}}});
  }
  const Event event{buttons};
  for (auto _ : state) benchmark::DoNotOptimize(kyv_mac_orvo::event_line(event, &tracked));
}
BENCHMARK(BM_ButtonsLine);

}  // namespace

BENCHMARK_MAIN();
