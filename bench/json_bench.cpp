// The JSON text layer's two whole-document readers over one large array: `parse` into the value
// tree, and `parse_content` into buffered content, which keeps document order and the position of
// every value (the record layer reads through it wherever it must look ahead). Run one at a time
// under /usr/bin/time -v for their peak memory, e.g.
//   /usr/bin/time -v build/native/bench/orvo_json_bench --benchmark_filter=ParseContent
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "orvo/json/parse.hpp"

namespace {

// "[0,1,2,...,9,0,1,...]": `elements` one-digit numbers, two bytes each.
std::string array_of_digits(std::int64_t elements) {
  std::string text;
  text.reserve(static_cast<std::size_t>(elements) * 2 + 2);
  text += '[';
  for (std::int64_t i = 0; i < elements; ++i) {
    if (i > 0) text += ',';
    text += static_cast<char>('0' + i % 10);
  }
  text += ']';
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = array_of_digits(state.range(0));
  for (auto _ : state) {
    auto tree = orvo::json::parse(text);
    if (!tree) state.SkipWithError("the array did not parse");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ParseContent(benchmark::State& state) {
  const std::string text = array_of_digits(state.range(0));
  for (auto _ : state) {
    auto content = orvo::json::parse_content(text);
    if (!content) state.SkipWithError("the array did not parse");
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// 6,553,600 elements (a 13 MB text): large enough that allocation and copying dominate.
BENCHMARK(BM_Parse)->Arg(6'553'600)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseContent)->Arg(6'553'600)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
