// The engine and the headset simulator on loopback: frames per second the simulator receives and
// the latency from a tracking sample sent to the frame rendered with it received, at eye sizes 960
// and 1280; and the same beside a second headset whose handshake answers come too late (each 2.5 s
// after the engine's message, past the engine's 2 s), which the engine tries again every second:
// the longest gap between two frames at the first headset. The engine runs in a child process as
// the streamer runs it (kyv-engine-driver: a frame encoded for each tracking line); the simulators
// run here. One engine per process, hence the child.
//
// Needs the engine library (built here, or KYV_ENGINE_LIBRARY=path) and TCP port 9943 free on
// 127.0.0.1 and 127.0.0.2, and runs the engine on this machine's loopback (its discovery port and web server
// too): run it by hand, not beside the system tests.
//   build/native/bench/kyv_headset_road_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/process.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto STREAM_TIME = 10s;

std::string engine_library() {
  const char* other = std::getenv("KYV_ENGINE_LIBRARY");
  return other != nullptr ? other : KYV_ENGINE_LIBRARY;
}

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs the engine with the given manual clients beside `run` (the simulators' side) and reports the
// first simulator's figures.
template <class Run>
void road(benchmark::State& state, std::uint32_t eye, const std::vector<std::string>& clients, Run&& run) {
  if (engine_library().empty()) return state.SkipWithError("no engine library");
  const kyv::test::TempFolder folder("kyv-road-bench");

  for (auto _ : state) {
    headset_simulator::SimulatorOptions options;
    options.listen = {orvo_sockets::IpAddress::v4(127, 0, 0, 1), 9943};
    options.max_stream_time = STREAM_TIME;
    headset_simulator::HeadsetSimulator simulator(options);
    if (auto opened = simulator.open(); !opened) return state.SkipWithError(opened.error().message().c_str());

    // mDNS browsing off: nothing of the benchmark reaches this machine's network.
    std::vector<std::string> arguments = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kyv-bench-bus",
                                          KYV_ENGINE_DRIVER,
                                          engine_library(),
                                          (folder / ("session" + std::to_string(eye))).string(),
                                          "--eye-size",
                                          std::to_string(eye),
                                          "--seconds",
                                          std::to_string(std::chrono::seconds(STREAM_TIME).count() + 20),
                                          "--no-prepare"};
    arguments.insert(arguments.end(), clients.begin(), clients.end());
    auto engine = std::async(std::launch::async,
                             [&] { return orvo::run_process("/usr/bin/env", arguments, STREAM_TIME + 60s); });
    auto figures = run(simulator);
    engine.wait();
    if (!figures) return state.SkipWithError(figures.error().detailed().c_str());
    state.SetIterationTime(std::chrono::duration<double>(STREAM_TIME).count());
    state.counters["fps_received"] = figures->frames_per_second();
    state.counters["frames_received"] = static_cast<double>(figures->frames_received);
    state.counters["frames_decoded"] = static_cast<double>(figures->frames_decoded);
    state.counters["unknown_timestamps"] = static_cast<double>(figures->frames_with_unknown_timestamp);
    state.counters["latency_median_ms"] = figures->latency_median() ? ms(*figures->latency_median()) : 0;
    state.counters["latency_p99_ms"] = figures->latency_p99() ? ms(*figures->latency_p99()) : 0;
    state.counters["longest_gap_ms"] = ms(figures->longest_frame_gap);
    state.counters["frame_period_ms"] = 1000.0 / 72.0;
  }
}

void BM_HeadsetRoad(benchmark::State& state) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  road(state, eye, {"--manual-client", "bench", "127.0.0.1"},
       [](headset_simulator::HeadsetSimulator& simulator) { return simulator.run_connection(30s); });
}
BENCHMARK(BM_HeadsetRoad)->Arg(960)->Arg(1280)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HeadsetRoadBesideASlowHandshake(benchmark::State& state) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  road(state, eye, {"--manual-client", "bench", "127.0.0.1", "--manual-client", "slow", "127.0.0.2"},
       [](headset_simulator::HeadsetSimulator& first) {
         headset_simulator::SimulatorOptions options;
         options.listen = {orvo_sockets::IpAddress::v4(127, 0, 0, 2), 9943};
         options.answer_delay = 2500ms;
         headset_simulator::HeadsetSimulator slow(options);
         std::atomic<bool> done = false;
         std::optional<std::jthread> attempts;
         if (slow.open()) {
           attempts.emplace([&] {
             while (!done) (void)slow.run_connection(1s);
           });
         }
         auto figures = first.run_connection(30s);
         done = true;
         slow.stop();
         return figures;
       });
}
BENCHMARK(BM_HeadsetRoadBesideASlowHandshake)
    ->Arg(960)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
