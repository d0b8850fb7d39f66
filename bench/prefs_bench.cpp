// The game's "prefs.json" as the launcher reads and rewrites it for the Normal-hair mode: the
// exact-text reader and its indented rewrite of an object of many members (beside the value tree's,
// which turns numbers into doubles and so cannot serve, as a reference), and the whole edit of a
// Normal-hair Start VR and its clean-up (prepare and restore) on a file. The members come in
// shuffled order, as a game that writes them from a hash table leaves them. E.g.
//   build/native/bench/kyv_prefs_bench --benchmark_filter=ReadAndRewrite/50000
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/exact_json.hpp"
#include "core/environment/normal_hair_preferences.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"

namespace {

namespace fs = std::filesystem;
using kyv::launcher::ExactJson;
using kyv::launcher::NormalHairPreferences;

// A compact object of `members` members, "k" and six digits each, in an order that visits every
// key once but not in sorted order; numbers, strings and literals in turn (about 14 bytes each).
std::string preferences(std::int64_t members) {
  static const char* const kValues[] = {"1.5", "\"High\"", "true", "42", "-0.25e3", "null"};
  // Coprime with every count below (none is divisible by it), so i * step mod members is a permutation.
  constexpr std::int64_t kStep = 7919;
  std::string text = "{";
  text.reserve(static_cast<std::size_t>(members) * 16 + 64);
  for (std::int64_t i = 0; i < members; ++i) {
    const std::string number = std::to_string(i * kStep % members);
    text += i == 0 ? "\"k" : ",\"k";
    text.append(6 - number.size(), '0');
    text += number;
    text += "\":";
    text += kValues[i % 6];
  }
  text += ",\"renderScale\":1.5,\"shaderLOD\":\"Medium\"}";
  return text;
}

void BM_ReadAndRewrite(benchmark::State& state) {
  const std::string text = preferences(state.range(0));
  for (auto _ : state) {
    auto document = ExactJson::parse(text);
    if (!document) state.SkipWithError("the preferences did not parse");
    auto rewritten = document->print(orvo::json::TextWriter::Layout::Indented);
    benchmark::DoNotOptimize(rewritten);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ValueTreeReadAndRewrite(benchmark::State& state) {
  const std::string text = preferences(state.range(0));
  for (auto _ : state) {
    auto tree = orvo::json::parse(text);
    if (!tree) state.SkipWithError("the preferences did not parse");
    auto rewritten = orvo::json::print(*tree, orvo::json::TextWriter::Layout::Indented);
    benchmark::DoNotOptimize(rewritten);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

// Prepare (the user's values saved, the launcher's written) then restore, each reading the whole
// file and writing it atomically.
void BM_PrepareAndRestore(benchmark::State& state) {
  char pattern[] = "/tmp/kyv-prefs-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
  const fs::path folder = pattern;
  const fs::path game = folder / "Game", hairRoot = folder / "NormalHair";
  fs::create_directories(game);
  const std::string text = preferences(state.range(0));
  std::ofstream(game / "prefs.json", std::ios::binary) << text;
  for (auto _ : state) {
    if (!NormalHairPreferences::prepare(game, hairRoot)) state.SkipWithError("prepare failed");
    if (!NormalHairPreferences::restore(game, hairRoot)) state.SkipWithError("restore failed");
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  fs::remove_all(folder);
}

BENCHMARK(BM_ReadAndRewrite)->Arg(50'000)->Arg(100'000)->Arg(750'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueTreeReadAndRewrite)->Arg(50'000)->Arg(750'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareAndRestore)->Arg(50'000)->Arg(750'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
