// The session storage's costs per change: the runtime settings derived from the stored ones (every
// SessionLock release and set_values), a save of "session.json" (indented text, atomic write), and
// loading a current file and a file of an older layout (merge with the settings carried over).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/server_io/session_manager.hpp"
#include "orvo/session/conversion.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = orvo::record;

void BM_ToSettings(benchmark::State& state) {
  const auto session = orvo_session::default_session();
  for (auto _ : state) benchmark::DoNotOptimize(orvo_session::to_settings(session));
}
BENCHMARK(BM_ToSettings)->Unit(benchmark::kMillisecond);

void BM_SaveSession(benchmark::State& state) {
  const kyv::test::TempFolder folder("session-bench");
  const auto session = orvo_session::default_session();
  for (auto _ : state)
    benchmark::DoNotOptimize(orvo_server_io::save_session(session, folder / "session.json"));
}
BENCHMARK(BM_SaveSession)->Unit(benchmark::kMillisecond);

void BM_LoadSession(benchmark::State& state) {
  const kyv::test::TempFolder folder("session-bench");
  const bool older = state.range(0) == 1;
  orvo::json::Value tree = rec::to_value(orvo_session::default_session());
  if (older) tree["session_settings"]["video"].erase("adapter_index");
  const std::string text = orvo::json::print(tree, orvo::json::TextWriter::Layout::Indented);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(folder / "session.json", std::ios::binary) << text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(orvo_server_io::load_session(folder / "session.json", folder.path()));
  }
  state.SetLabel(older ? "older layout, merged and saved" : "current");
}
BENCHMARK(BM_LoadSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
