// Per-packet costs of the engine's common values: input-path hashing and the recentring maths
// that runs for every tracked device of every tracking packet.
#include <benchmark/benchmark.h>

#include <string>

#include "orvo/common/primitives.hpp"
#include "orvo/common/version.hpp"

namespace {

void BM_HashInputPath(benchmark::State& state) {
  std::string path = "/user/hand/left/input/trigger/value";
  for (auto _ : state) {
    benchmark::DoNotOptimize(path.data());
    benchmark::DoNotOptimize(orvo::hash_string(path));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(path.size()));
}
BENCHMARK(BM_HashInputPath);

void BM_RecentreMotion(benchmark::State& state) {
  const orvo::Pose origin{{0.1f, 0.2f, 0.3f, 0.927f}, {0.5f, 1.6f, -0.2f}};
  orvo::DeviceMotion motion{
      {{0.0f, 0.7071f, 0.0f, 0.7071f}, {0.1f, 1.2f, -0.4f}}, {0.3f, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(motion);
    auto recentred = orvo::inverse(origin) * motion;
    benchmark::DoNotOptimize(recentred);
  }
}
BENCHMARK(BM_RecentreMotion);

}  // namespace

BENCHMARK_MAIN();
