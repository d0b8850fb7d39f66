// The whole road of a video frame, timed stage by stage: the test game under Wine renders through
// the OpenXR runtime into the bridge, kyv-streamer encodes each frame and hands it to the engine
// library, which streams it over loopback to the headset simulator running in this process.
//
// Every program notes when a frame reached each stage of its road, keyed by the frame's sample time
// (orvo/common/frame_stamps.hpp; the game writes the same stamps itself). The stamps are joined by
// that key, so each figure is a difference of two stamps of the same frame: nothing is timed by
// guess. Per stage the median and the 99th percentile over the frames that reached it after the
// first two seconds; beside them the frames per second the simulator received, the game's own rate
// and motion to photon (the sample sent to the frame received, and to the frame decoded).
//
// Needs the Windows build (runtime DLL and test game), Wine, Xvfb, the engine library and TCP port
// 9943 free on loopback; runs the engine on this machine's loopback. By hand:
//   cmake --build --preset mingw && cmake --build --preset native --target kyv_whole_road_bench
//   build/native/bench/kyv_whole_road_bench [--benchmark_filter=WholeRoad/1280]
// KYV_ROAD_SECONDS sets how long the game renders (12 s by default, 10 s of them counted).

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headset_simulator/simulator.hpp"
#include "loopback_support.hpp"
#include "orvo/common/frame_stamps.hpp"
#include "stream_probe.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace stamps = orvo::frame_stamps;
using stamps::Stage;

constexpr std::size_t STAGE_COUNT = static_cast<std::size_t>(Stage::decoded) + 1;
constexpr std::int64_t WARM_UP_NS = 2'000'000'000;

// Stamps of one frame by stage; a stage noted twice for one sample time (two frames rendered with
// one sample) makes the frame ambiguous, and it is left out.
struct FrameStamps {
  std::array<std::optional<std::int64_t>, STAGE_COUNT> at;
  bool ambiguous = false;
};

using Road = std::map<std::uint64_t, FrameStamps>;

void add(Road& road, Stage stage, std::uint64_t sample, std::int64_t at) {
  auto& slot = road[sample].at[static_cast<std::size_t>(stage)];
  if (slot) {
    road[sample].ambiguous = true;
    return;
  }
  slot = at;
}

// Every "<stage> <sample> <ns>" line of the stamp files of the streamer, the engine and the game.
void read_stamp_files(Road& road, const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::string name;
    std::uint64_t sample = 0;
    std::int64_t at = 0;
    while (in >> name >> sample >> at) {
      if (auto stage = stamps::stage_named(name)) add(road, *stage, sample, at);
    }
  }
}

struct Span {
  const char* name;
  Stage from;
  Stage to;
};

// The stages as the road passes them; each a difference of two stamps of one frame.
constexpr Span SPANS[] = {
    {"tracking to bridge", Stage::sample_sent, Stage::bridge_sample},
    {"sample age at render", Stage::bridge_sample, Stage::wait_end},
    {"game wait", Stage::wait_start, Stage::wait_end},
    {"game render", Stage::wait_end, Stage::render_end},
    {"xrEndFrame copy", Stage::render_end, Stage::end_frame_end},
    {"bridge hand-off", Stage::end_frame_end, Stage::handoff_done},
    {"  of which waiting", Stage::end_frame_end, Stage::handoff_taken},
    {"  of which conversion", Stage::convert_start, Stage::convert_end},
    {"encoder queue", Stage::convert_end, Stage::encode_start},
    {"encode", Stage::encode_start, Stage::encode_end},
    {"to the engine", Stage::encode_end, Stage::engine_call},
    {"engine send queue", Stage::engine_call, Stage::send_start},
    {"socket (shards written)", Stage::send_start, Stage::send_end},
    {"reception", Stage::send_end, Stage::received},
    {"decode", Stage::received, Stage::decoded},
    {"motion to photon (received)", Stage::sample_sent, Stage::received},
    {"motion to photon (decoded)", Stage::sample_sent, Stage::decoded},
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string counter_name(const char* span) {
  std::string name;
  for (const char* c = span; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += static_cast<char>(std::tolower(*c));
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The session prepared by the streamer, with the simulator as a trusted client at 127.0.0.1.
bool prepare_session(const fs::path& session, const std::string& eye, const fs::path& run) {
  const auto prepared =
      kyv::test::run_to_end({KYV_STREAMER, KYV_ENGINE_LIBRARY, session.string(), (run / "bridge").string(),
                             "wifi", "--prepare-only"},
                            {.env = {"KYVVR_EYE_SIZE=" + eye}, .output = run / "prepare"}, 60s);
  if (prepared != 0) return false;
  auto json = nlohmann::json::parse(text_of(session / "session.json"), nullptr, false);
  if (json.is_discarded()) return false;
  json["client_connections"]["headset.simulator"] = {{"display_name", "Headset simulator"},
                                                     {"current_ip", nullptr},
                                                     {"manual_ips", {"127.0.0.1"}},
                                                     {"trusted", true},
                                                     {"connection_state", "Disconnected"}};
  std::ofstream(session / "session.json") << json.dump(2);
  return true;
}

struct WineSetup {
  kyv::system_test::TempFolder work{"kyv-road"};
  kyv::system_test::VirtualDisplay display{work.path()};
  std::unique_ptr<kyv::system_test::WinePrefix> prefix;
  bool registered = false;
  WineSetup() {
    if (display.name().empty()) return;
    const fs::path windows = KYV_WINDOWS_BUILD_DIR;
    prefix = std::make_unique<kyv::system_test::WinePrefix>(display.name(), windows / "kyv_test_game.exe");
    registered =
        prefix->ready() && prefix->register_runtime(windows / "kyv_openxr.dll", windows / "kyv_openxr.json");
  }
};

int road_seconds() {
  const char* text = std::getenv("KYV_ROAD_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 12;
  return std::clamp(seconds, 4, 600);
}

void WholeRoad(benchmark::State& state) {
  const std::string eye = std::to_string(state.range(0));
  const fs::path windows = KYV_WINDOWS_BUILD_DIR;
  if (!fs::exists(windows / "kyv_test_game.exe") || !fs::exists(windows / "kyv_openxr.dll"))
    return state.SkipWithError("the Windows build (test game and runtime DLL) is missing");
  static WineSetup setup;
  if (!setup.registered) return state.SkipWithError("no X display or Wine prefix, or no runtime registered");

  for (auto _ : state) {
    const fs::path run = setup.work.path() / ("eye-" + eye);
    const fs::path stamp_folder = run / "stamps";
    fs::remove_all(run);
    fs::create_directories(stamp_folder);
    if (!prepare_session(run / "session", eye, run))
      return state.SkipWithError("the session was not prepared");
    (void)stamps::take_all();

    headset_simulator::SimulatorOptions options;
    options.listen = {orvo_sockets::IpAddress::v4(127, 0, 0, 1), 9943};
    options.video_file = run / "received.h264";
    std::promise<void> streaming;
    options.on_streaming = [&](const std::string&) { streaming.set_value(); };
    headset_simulator::HeadsetSimulator simulator(options);
    if (auto opened = simulator.open(); !opened) return state.SkipWithError(opened.error().message().c_str());
    auto connection = std::async(std::launch::async, [&] { return simulator.run_connection(60s); });

    // The engine is reached at the simulator's address: no mDNS browsing through the machine's daemon.
    kyv::test::ChildProcess streamer(
        {KYV_STREAMER, KYV_ENGINE_LIBRARY, (run / "session").string(), (run / "bridge").string(), "wifi"},
        {"KYVVR_EYE_SIZE=" + eye, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kyv-road-bus",
         std::string(stamps::ENVIRONMENT_VARIABLE) + "=" + stamp_folder.string()},
        run / "streamer");
    if (streaming.get_future().wait_for(60s) != std::future_status::ready) {
      simulator.stop();
      return state.SkipWithError(("the engine did not stream: " + streamer.err()).c_str());
    }

    auto env = setup.prefix->environment();
    env.push_back("KYVVR_BRIDGE=" + kyv::system_test::windows_path(run / "bridge"));
    env.push_back("KYVVR_EYE_SIZE=" + eye);
    const int frames = road_seconds() * 72;
    const auto game = kyv::test::run_to_end(
        {"wine", (windows / "kyv_test_game.exe").string(), "--frames", std::to_string(frames), "--stamps",
         kyv::system_test::windows_path(stamp_folder / "game.txt")},
        {.env = env, .output = run / "game"}, std::chrono::seconds(road_seconds() * 10 + 60));
    simulator.stop();
    auto figures = connection.get();
    ::kill(streamer.pid(), SIGTERM);
    streamer.wait(60s);
    if (game != 0) return state.SkipWithError(("the game failed: " + text_of(run / "game.err")).c_str());
    if (!figures) return state.SkipWithError(figures.error().detailed().c_str());

    Road road;
    for (const auto& r : stamps::take_all()) add(road, r.stage, r.sample_time, r.at);
    read_stamp_files(road, stamp_folder);

    // The counted window: from two seconds after the first frame received to the last.
    std::optional<std::int64_t> first, last;
    for (const auto& [sample, frame] : road) {
      if (const auto& at = frame.at[static_cast<std::size_t>(Stage::received)]) {
        first = std::min(first.value_or(*at), *at);
        last = std::max(last.value_or(*at), *at);
      }
    }
    if (!first) return state.SkipWithError("no frame was received");
    const std::int64_t from = *first + WARM_UP_NS;
    std::uint64_t received = 0, ambiguous = 0;
    std::vector<std::vector<double>> spans(std::size(SPANS));
    for (const auto& [sample, frame] : road) {
      const auto& at_received = frame.at[static_cast<std::size_t>(Stage::received)];
      if (!at_received || *at_received < from) continue;
      ++received;
      if (frame.ambiguous) {
        ++ambiguous;
        continue;
      }
      for (std::size_t i = 0; i < std::size(SPANS); ++i) {
        const auto& a = frame.at[static_cast<std::size_t>(SPANS[i].from)];
        const auto& b = frame.at[static_cast<std::size_t>(SPANS[i].to)];
        if (a && b) spans[i].push_back(static_cast<double>(*b - *a) / 1e6);
      }
    }
    const double window_s = static_cast<double>(*last - from) / 1e9;
    std::fprintf(
        stderr,
        "\neye %s: %.2f frames per second received over %.1f s (%llu frames, %llu sharing a sample)\n",
        eye.c_str(), window_s > 0 ? static_cast<double>(received - 1) / window_s : 0.0, window_s,
        static_cast<unsigned long long>(received), static_cast<unsigned long long>(ambiguous));
    std::fprintf(stderr, "%-30s %9s %9s %7s\n", "stage", "median ms", "p99 ms", "frames");
    for (std::size_t i = 0; i < std::size(SPANS); ++i) {
      const double median = percentile(spans[i], 50), p99 = percentile(spans[i], 99);
      std::fprintf(stderr, "%-30s %9.2f %9.2f %7zu\n", SPANS[i].name, median, p99, spans[i].size());
      state.counters[counter_name(SPANS[i].name) + "_med"] = median;
      state.counters[counter_name(SPANS[i].name) + "_p99"] = p99;
    }
    const std::string game_out = text_of(run / "game.out");
    std::smatch rate;
    if (std::regex_search(game_out, rate, std::regex(R"(after the first \d+ frames: ([0-9.]+) per second)")))
      state.counters["game_fps"] = std::stod(rate[1]);
    state.counters["fps_received"] = window_s > 0 ? static_cast<double>(received - 1) / window_s : 0;
    state.counters["unknown_timestamps"] = static_cast<double>(figures->frames_with_unknown_timestamp);
    state.counters["frames_decoded"] = static_cast<double>(figures->frames_decoded);
    const std::string probed = kyv::encoder::testing::probe_decoded(run / "received.h264");
    std::fprintf(stderr, "ffprobe (width,height,frames): %s", probed.c_str());
    state.SetIterationTime(window_s);
  }
}
BENCHMARK(WholeRoad)->Arg(960)->Arg(1280)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The headset simulator in this process notes its stamps too; they are taken in memory.
  const kyv::test::TempFolder folder("kyv-road-stamps");
  ::setenv(stamps::ENVIRONMENT_VARIABLE, folder.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
