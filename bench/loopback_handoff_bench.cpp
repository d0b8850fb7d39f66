// The hand-off of a frame from the OpenXR runtime to the encoder, as the loopback test runs it.
//
// HandOff: from the runtime's store that marks a slot ready to the encoder accepting the frame
// (pixels converted out of the slot, frame submitted to the x264 session), with the streamer's
// frame watch taking it as in the normal mode. "send_ms" is the encoder's share (conversion and
// submission); the rest is the wait until the watch looks and the slot choice and checks. Beside it
// one memcpy of the frame out of the same slot, taken after each hand-off (to_memcpy: the medians'
// ratio).
//
// SubmissionUnderWine: the runtime's cost per frame in xrEndFrame (read-back through the staging
// texture, scaling and the copy into the bridge) at each eye size, and the test game's frame rate
// (frames it rendered over the wall time of its frame loop once its first 72 frames are past, and
// with them, beside the 72 Hz it is paced at),
// measured by the test game under Wine against the streamer's loopback test. Needs the Windows
// build, Wine and Xvfb; one run of 720 published frames (10 s) per eye size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "encoder.hpp"
#include "encoder_fixtures.hpp"
#include "frame_handoff.hpp"
#include "frame_watch.hpp"
#include "kyv/test_support/eventually.hpp"
#include "loopback.hpp"
#include "loopback_support.hpp"
#include "recording_engine.hpp"
#include "x264_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kyv::streamer::LoopbackTest;
namespace fs = std::filesystem;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The encoder as the loop's sink, noting when each frame was accepted.
class TimedSink final : public kyv::streamer::FrameSink {
 public:
  explicit TimedSink(kyv::encoder::Encoder& encoder) : encoder_(encoder) {}
  void submit(const kyv::bridge::KyvSlot& slot) override {
    const auto start = Clock::now();
    encoder_.send(slot);
    accepted_at = Clock::now();
    send_ms += ms(accepted_at - start);
    accepted.fetch_add(1, std::memory_order_release);
  }
  void request_key_frame() override { encoder_.request_key_frame(); }

  std::atomic<std::uint64_t> accepted{0};
  Clock::time_point accepted_at;
  double send_ms = 0;

 private:
  kyv::encoder::Encoder& encoder_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void HandOff(benchmark::State& state) {
  const auto eye = static_cast<std::uint32_t>(state.range(0));
  setenv("KYVVR_EYE_SIZE", std::to_string(eye).c_str(), 1);
  auto bridge = kyv::encoder::testing::make_bridge();
  for (std::uint32_t slot = 0; slot < 3; ++slot)
    kyv::encoder::testing::paint_frame(bridge->slots[slot], eye, slot, 0);
  LoopbackTest::mark_headset_present(*bridge);

  kyv::encoder::testing::RecordingEngine engine(false);
  kyv::encoder::Encoder encoder(kyv::encoder::x264::create_session);
  if (!encoder.initialize(engine.api(), *bridge)) {
    state.SkipWithError("encoder did not start");
    return;
  }
  TimedSink sink(encoder);
  kyv::streamer::FrameHandoff handoff(*bridge, sink);
  kyv::streamer::FrameWatch watch(handoff, *bridge);
  // One memcpy of the frame, taken after each hand-off: what the hand-off is set beside.
  std::vector<std::uint8_t> copy(kyv::bridge::slot_shape(eye).byteSize);
  std::vector<double> handoffs, copies;

  std::uint64_t index = 0;
  for (auto _ : state) {
    // Each frame meets an idle encoder, as paced frames do.
    encoder.complete_frames();
    ++index;
    auto& slot = bridge->slots[index % 3];
    slot.frameIndex = index;
    slot.sampleTime = index;
    const auto ready = Clock::now();
    kyv::bridge::publish_slot(*bridge, index % 3);
    while (sink.accepted.load(std::memory_order_acquire) < index) std::this_thread::yield();
    const double handed = ms(sink.accepted_at - ready);
    state.SetIterationTime(handed / 1000.0);
    handoffs.push_back(handed);
    const auto copy_start = Clock::now();
    std::memcpy(copy.data(), slot.pixels, copy.size());
    benchmark::DoNotOptimize(copy.data());
    copies.push_back(ms(Clock::now() - copy_start));
  }
  watch.stop();
  state.counters["send_ms"] = sink.send_ms / static_cast<double>(index);
  state.counters["handoff_p50_ms"] = percentile(handoffs, 0.5);
  state.counters["handoff_p99_ms"] = percentile(handoffs, 0.99);
  state.counters["memcpy_p50_ms"] = percentile(copies, 0.5);
  state.counters["to_memcpy"] = percentile(handoffs, 0.5) / percentile(copies, 0.5);
}
void EyeSizes(benchmark::internal::Benchmark* b) {
  for (const auto eye : kyv::contract::kEyeSizes) b->Arg(eye);
}

BENCHMARK(HandOff)->Apply(EyeSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// One display and prefix for every eye size.
struct WineSetup {
  kyv::system_test::TempFolder work{"kyv-bench"};
  kyv::system_test::VirtualDisplay display{work.path()};
  std::unique_ptr<kyv::system_test::WinePrefix> prefix;
  WineSetup() {
    if (!display.name().empty())
      prefix = std::make_unique<kyv::system_test::WinePrefix>(
          display.name(), fs::path(KYV_WINDOWS_BUILD_DIR) / "kyv_test_game.exe");
  }
};

void SubmissionUnderWine(benchmark::State& state) {
  const std::string eye = std::to_string(state.range(0));
  const fs::path windows = KYV_WINDOWS_BUILD_DIR;
  if (!fs::exists(windows / "kyv_test_game.exe") || !fs::exists(windows / "kyv_openxr.dll")) {
    state.SkipWithError("the Windows build (test game and runtime DLL) is missing");
    return;
  }
  static WineSetup setup;
  static const bool registered =
      setup.prefix && setup.prefix->ready() &&
      setup.prefix->register_runtime(windows / "kyv_openxr.dll", windows / "kyv_openxr.json");
  if (!registered) {
    state.SkipWithError("no X display or Wine prefix, or the runtime could not be registered");
    return;
  }
  static const std::regex cost(
      R"(xrEndFrame ms: median ([0-9.]+) p90 ([0-9.]+) mean ([0-9.]+) frames (\d+))");
  static const std::regex rate(R"(rendered \d+ frames in [0-9.]+ s: ([0-9.]+) per second)");
  static const std::regex steady(R"(after the first \d+ frames: ([0-9.]+) per second)");
  for (auto _ : state) {
    const fs::path run = setup.work.path() / ("eye-" + eye);
    fs::create_directories(run);
    kyv::test::ChildProcess streamer({KYV_STREAMER, KYV_FAKE_ENGINE, (run / "session").string(),
                                      (run / "bridge").string(), "wifi", "--loopback-test"},
                                     {"KYVVR_EYE_SIZE=" + eye}, run / "streamer");
    kyv::test::eventually([&] { return !streamer.running() || fs::exists(run / "streamer-ready.json"); },
                          std::chrono::seconds(20));
    auto env = setup.prefix->environment();
    env.push_back("KYVVR_BRIDGE=" + kyv::system_test::windows_path(run / "bridge"));
    env.push_back("KYVVR_EYE_SIZE=" + eye);
    kyv::test::run_to_end({"wine", (windows / "kyv_test_game.exe").string(), "--frames", "720"},
                          {.env = env, .output = run / "game"}, std::chrono::seconds(300));
    streamer.wait(std::chrono::seconds(90));
    const std::string out = kyv::system_test::read_file(run / "game.out");
    std::smatch m, r, st;
    if (!std::regex_search(out, m, cost) || !std::regex_search(out, r, rate) ||
        !std::regex_search(out, st, steady)) {
      state.SkipWithError(("no cost or rate line from the game: " + out).c_str());
      return;
    }
    state.counters["game_fps"] = std::stod(st[1]);
    state.counters["game_fps_with_start"] = std::stod(r[1]);
    state.counters["target_fps"] = 72;
    state.SetIterationTime(std::stod(m[1]) / 1000.0);
    state.counters["median_ms"] = std::stod(m[1]);
    state.counters["p90_ms"] = std::stod(m[2]);
    state.counters["mean_ms"] = std::stod(m[3]);
    state.counters["frames"] = std::stod(m[4]);
  }
}
BENCHMARK(SubmissionUnderWine)
    ->Apply(EyeSizes)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
