// The road of a frame end to end: a Windows test game under Wine renders through the OpenXR runtime
// DLL into the bridge; kyv-streamer in "--loopback-test" checks and encodes what arrives.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kyv/bridge_file.hpp"
#include "kyv/test_support/eventually.hpp"
#include "loopback_support.hpp"

namespace kyv::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyv::test::eventually;

const char kAttachedLine[] = "[KYV OpenXR] Independent Kyv runtime attached\n";
const char kFirstFrameLine[] = "[KYV OpenXR] First stereo frame submitted\n";
const char kNoBridgeLine[] = "[KYV OpenXR] No private streamer bridge. Start the new streamer first.\n";
const char kPixelMessage[] = "Stereo pixel orientation/channel test failed\n";
const char kTimestampMessage[] = "Video timestamp does not match rendered tracking sample\n";

// The runtime DLL with its manifest, and the test game, of the Windows build.
struct WindowsBuild {
  fs::path game;
  fs::path runtime;
  fs::path manifest;
};

WindowsBuild find_windows_build() {
  const fs::path root = KYV_WINDOWS_BUILD_DIR;
  WindowsBuild build;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "kyv_test_game.exe") build.game = it->path();
    if (it->path().filename() == "kyv_openxr.dll") build.runtime = it->path();
    if (it->path().filename() == "kyv_openxr.json") build.manifest = it->path();
  }
  return build;
}

// Text a Windows program wrote: its C runtime ends lines with "\r\n" on a text-mode stream.
std::string windows_text(const fs::path& path) {
  std::string text = read_file(path);
  std::erase(text, '\r');
  return text;
}

struct LoopbackLine {
  unsigned long long written = 0, encoded = 0, validated = 0;
};

// The streamer's result line, when standard output is exactly that one line.
std::optional<LoopbackLine> parse_loopback_line(const std::string& out) {
  static const std::regex line(
      R"(\{"loopback":true,"framesWritten":(\d+),"encodedFrames":(\d+),"pixelValidated":(\d+)\}\n)");
  std::smatch m;
  if (!std::regex_match(out, m, line)) return std::nullopt;
  return LoopbackLine{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
}

struct Variant {
  std::string name;
  std::vector<std::string> game_args;
  std::string eye_size;
};

struct RunResult {
  int streamer_code = -1;
  std::string streamer_out, streamer_err;
  int game_code = -1;
  std::string game_out, game_err;
  fs::path record;  // the fake engine's call record
};

// One Wine prefix and X display for all runs of one test.
class LoopbackRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STRNE(KYV_STREAMER, "") << "kyv-streamer is not built";
    ASSERT_STRNE(KYV_FAKE_ENGINE, "") << "the fake engine is not built";
    build_ = find_windows_build();
    ASSERT_FALSE(build_.game.empty()) << "kyv_test_game.exe missing in " << KYV_WINDOWS_BUILD_DIR;
    ASSERT_FALSE(build_.runtime.empty()) << "kyv_openxr.dll missing in " << KYV_WINDOWS_BUILD_DIR;
    ASSERT_FALSE(build_.manifest.empty()) << "kyv_openxr.json missing in " << KYV_WINDOWS_BUILD_DIR;
    display_ = std::make_unique<VirtualDisplay>(work_.path());
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    prefix_ = std::make_unique<WinePrefix>(display_->name(), build_.game);
    ASSERT_TRUE(prefix_->ready()) << prefix_->boot_log();
    // The game finds the runtime only as any game would: through the registry and the manifest. It
    // runs from a folder of its own, as a game does: the build folder also holds the DLL, which the
    // DLL search order would find next to the program.
    ASSERT_TRUE(prefix_->register_runtime(build_.runtime, build_.manifest));
    const fs::path game_folder = work_.path() / "game";
    fs::create_directories(game_folder);
    fs::copy_file(build_.game, game_folder / build_.game.filename());
    build_.game = game_folder / build_.game.filename();
  }

  void TearDown() override {
    prefix_.reset();
    display_.reset();
  }

  std::vector<std::string> game_environment(const fs::path& bridge, const std::string& eye_size) const {
    auto env = prefix_->environment();
    env.push_back("KYVVR_BRIDGE=" + windows_path(bridge));
    env.push_back("KYVVR_EYE_SIZE=" + eye_size);
    return env;
  }

  std::unique_ptr<ChildProcess> start_game(const std::vector<std::string>& args, const fs::path& bridge,
                                           const std::string& eye_size, const fs::path& output) const {
    std::vector<std::string> argv{"wine", build_.game.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, game_environment(bridge, eye_size), output);
  }

  int run_game(const std::vector<std::string>& args, const fs::path& bridge, const std::string& eye_size,
               const fs::path& output) const {
    const int code = start_game(args, bridge, eye_size, output)->wait(120s).value_or(-1);
    return test_game_code(code, windows_text(output.string() + ".out"));
  }

  // The streamer in loopback mode, then the game against it; both to their end. `meanwhile` runs
  // with the bridge's path once the game has started.
  RunResult run(const Variant& variant, const std::function<void(const fs::path&)>& meanwhile = {}) {
    const fs::path run = work_.path() / variant.name;
    fs::create_directories(run);
    const fs::path bridge = run / "bridge";
    RunResult result;
    result.record = run / "engine.jsonl";
    ChildProcess streamer(
        {KYV_STREAMER, KYV_FAKE_ENGINE, (run / "session").string(), bridge.string(), "wifi",
         "--loopback-test"},
        {"KYVVR_EYE_SIZE=" + variant.eye_size, "KYV_FAKE_ENGINE_RECORD=" + result.record.string()},
        run / "streamer");
    // A variant may end the streamer before it is ready; the codes below tell.
    eventually([&] { return !streamer.running() || fs::exists(run / "streamer-ready.json"); }, 20s);
    auto game = start_game(variant.game_args, bridge, variant.eye_size, run / "game");
    if (meanwhile) meanwhile(bridge);
    const int game_code = game->wait(120s).value_or(-1);
    result.streamer_code = streamer.wait(90s).value_or(-1);
    result.streamer_out = streamer.out();
    result.streamer_err = streamer.err();
    result.game_out = windows_text(run / "game.out");
    result.game_err = windows_text(run / "game.err");
    result.game_code = test_game_code(game_code, result.game_out);
    return result;
  }

  TempFolder work_{"kyv-loopback"};
  WindowsBuild build_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<WinePrefix> prefix_;
};

std::string describe(const RunResult& r) {
  std::ostringstream text;
  text << "streamer code " << r.streamer_code << "\n--- streamer stdout\n"
       << r.streamer_out << "--- streamer stderr\n"
       << r.streamer_err << "--- game code " << r.game_code << "\n--- game stdout\n"
       << r.game_out << "--- game stderr\n"
       << r.game_err;
  return text.str();
}

// Frames the streamer handed to the engine: decodable H.264 of the stereo size, stamped with the
// loopback sample times.
void expect_encoded_stream(const fs::path& record, unsigned eye_size, unsigned long long validated) {
  const fs::path stream = record.string() + ".h264";
  FILE* probe = ::popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=width,height,nb_read_frames -of csv=p=0 '" +
                         stream.string() + "'")
                            .c_str(),
                        "r");
  ASSERT_NE(probe, nullptr);
  char buffer[256] = {};
  const std::string answer = std::fgets(buffer, sizeof buffer, probe) ? buffer : "";
  ::pclose(probe);
  unsigned width = 0, height = 0;
  unsigned long long frames = 0;
  ASSERT_EQ(std::sscanf(answer.c_str(), "%u,%u,%llu", &width, &height, &frames), 3) << answer;
  EXPECT_EQ(width, 2 * eye_size);
  EXPECT_EQ(height, eye_size);
  EXPECT_GE(frames, 1u);
  // Only frames that passed the checks are encoded. (The result line's encodedFrames may be lower:
  // frames still in flight when it is printed are completed afterwards.)
  EXPECT_LE(frames, validated);

  static const std::regex timestamp(R"("call":"video".*"timestamp":(\d+))");
  std::istringstream lines(read_file(record));
  int videos = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, timestamp)) continue;
    ++videos;
    const unsigned long long t = std::stoull(m[1]);
    EXPECT_TRUE(t > 1'000'000'000ull && (t - 1'000'000'000ull) % 100'000'000ull == 0) << line;
  }
  EXPECT_GE(videos, 1);
}

TEST_F(LoopbackRoad, GoodVariantsPassAndAreEncoded) {
  const Variant variants[] = {
      {"side-by-side-bgra-1280", {"--layout", "side-by-side", "--format", "bgra"}, "1280"},
      {"per-eye-rgba-1280", {"--layout", "per-eye", "--format", "rgba"}, "1280"},
      {"side-by-side-rgba-960", {"--layout", "side-by-side", "--format", "rgba"}, "960"},
      {"per-eye-bgra-960", {"--layout", "per-eye", "--format", "bgra"}, "960"},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
    const RunResult r = run(variant);
    EXPECT_EQ(r.streamer_code, 0) << describe(r);
    const auto line = parse_loopback_line(r.streamer_out);
    ASSERT_TRUE(line) << describe(r);
    EXPECT_GE(line->written, 1u);
    EXPECT_GE(line->encoded, 1u);
    EXPECT_GE(line->validated, 1u);
    // Frames the streamer superseded were never checked, so never more validated than written.
    EXPECT_LE(line->validated, line->written);
    EXPECT_EQ(r.streamer_err, "");
    EXPECT_EQ(r.game_code, 0) << describe(r);
    EXPECT_NE(r.game_err.find(kAttachedLine), std::string::npos) << describe(r);
    EXPECT_NE(r.game_err.find(kFirstFrameLine), std::string::npos) << describe(r);
    expect_encoded_stream(r.record, std::stoul(variant.eye_size), line->validated);
  }
}

TEST_F(LoopbackRoad, BrokenVariantsFailWithTheirCodeAndMessage) {
  struct Broken {
    Variant variant;
    int code;
    const char* message;
  };
  const Broken cases[] = {
      {{"upside-down", {"--fault", "upside-down"}, "1280"}, 9, kPixelMessage},
      {{"red-blue-swapped", {"--fault", "red-blue-swapped", "--format", "rgba"}, "1280"}, 9, kPixelMessage},
      {{"wrong-parity", {"--fault", "wrong-parity", "--layout", "per-eye"}, "1280"}, 9, kPixelMessage},
      {{"right-eye-blank", {"--fault", "right-eye-blank"}, "960"}, 9, kPixelMessage},
      {{"wrong-display-time", {"--fault", "wrong-display-time"}, "1280"}, 10, kTimestampMessage},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.variant.name);
    const RunResult r = run(c.variant);
    EXPECT_EQ(r.streamer_code, c.code) << describe(r);
    EXPECT_EQ(r.streamer_err, c.message) << describe(r);
    const auto line = parse_loopback_line(r.streamer_out);
    ASSERT_TRUE(line) << describe(r);
    EXPECT_GE(line->written, 1u);
    // The failing frame is reported and never encoded; a wrong time still passes the pixel test.
    EXPECT_EQ(line->validated, c.code == 10 ? 1u : 0u);
  }
}

// Frames the runtime cannot place (every slot busy) get no index: the game takes its next index
// from the bridge's count of published frames, so its pattern stays in step with the runtime's.
TEST_F(LoopbackRoad, FramesTheRuntimeCouldNotPlaceDoNotShiftThePattern) {
  uint64_t dropped = 0;
  const RunResult r = run({"all-slots-busy", {"--frames", "20"}, "960"}, [&](const fs::path& path) {
    auto opened = bridge::BridgeFile::open(path.string());
    ASSERT_TRUE(opened);
    bridge::KyvBridge& b = opened->bridge();
    // Hold every slot as if the streamer were busy with it; the runtime then drops its frames.
    for (auto& slot : b.slots) {
      uint32_t free = bridge::kSlotFree;
      ASSERT_TRUE(bridge::atomic(slot.slotState).compare_exchange_strong(free, bridge::kSlotEncoding));
    }
    eventually([&] { return bridge::atomic(b.framesDropped).load() >= 10; }, 30s);
    dropped = bridge::atomic(b.framesDropped).load();
    for (auto& slot : b.slots) bridge::release_slot(b, static_cast<size_t>(&slot - b.slots));
  });
  EXPECT_GE(dropped, 10u) << describe(r);
  EXPECT_EQ(r.streamer_code, 0) << describe(r);
  const auto line = parse_loopback_line(r.streamer_out);
  ASSERT_TRUE(line) << describe(r);
  EXPECT_GE(line->validated, 1u);
  EXPECT_EQ(r.game_code, 0) << describe(r);
}

// A bridge the runtime must refuse: the game's instance creation fails with the runtime's line.
TEST_F(LoopbackRoad, RuntimeRefusesBridgeOfWrongSizeOrVersion) {
  struct Bad {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Bad cases[] = {
      {"one byte short",
       [](const fs::path& path) {
         auto created = bridge::BridgeFile::create(path.string());
         ASSERT_TRUE(created);
         fs::resize_file(path, bridge::kFileSize - 1);
       }},
      {"version 1",
       [](const fs::path& path) {
         auto created = bridge::BridgeFile::create(path.string());
         ASSERT_TRUE(created);
         created->bridge().version = 1;
       }},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = work_.path() / c.name;
    fs::create_directories(run);
    const fs::path path = run / "bridge";
    c.make(path);
    const int code = run_game({}, path, "1280", run / "game");
    const std::string err = windows_text(run / "game.err");
    EXPECT_EQ(code, 3) << err;
    EXPECT_NE(err.find(kNoBridgeLine), std::string::npos) << err;
    EXPECT_NE(err.find("[test game] xrCreateInstance failed: XrResult(-6)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(kAttachedLine), std::string::npos) << err;
    // A refused file is never marked as attached.
    const std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), 384u);
    EXPECT_EQ(bytes.substr(380, 4), std::string(4, '\0'));
  }
}

// The manifest on drive C leads to the DLL beside it only through a library path with a separator,
// as the Khronos loader reads it; a bare name goes through the DLL search order, which does not
// include drive C's root, and is refused. A loaded runtime shows itself by its own refusal of the
// missing bridge.
TEST_F(LoopbackRoad, ManifestLeadsToTheDllBesideItOnlyThroughAPathWithASeparator) {
  const std::string built = read_file(build_.manifest);
  ASSERT_NE(built.find(R"("library_path": ".\\kyv_openxr.dll")"), std::string::npos) << built;
  struct Case {
    const char* library_path;  // as written in the JSON text
    bool loads;
  };
  const Case cases[] = {
      {R"(.\\kyv_openxr.dll)", true},        {"./kyv_openxr.dll", true},
      {R"(C:\\kyv_openxr.dll)", true},       {"kyv_openxr.dll", false},
      {R"(runtime\\kyv_openxr.dll)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library_path);
    std::ofstream(prefix_->drive_c() / "kyv_openxr.json", std::ios::trunc)
        << "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"library_path\": \"" << c.library_path
        << "\"}}\n";
    const fs::path run = work_.path() / "manifest";
    fs::create_directories(run);
    const int code = run_game({}, run / "no-bridge", "1280", run / "game");
    const std::string err = windows_text(run / "game.err");
    if (c.loads) {
      EXPECT_EQ(code, 3) << err;
      EXPECT_NE(err.find(kNoBridgeLine), std::string::npos) << err;
    } else {
      EXPECT_EQ(code, 2) << err;
      EXPECT_NE(err.find("[test game] cannot load "), std::string::npos) << err;
      EXPECT_EQ(err.find("[KYV OpenXR]"), std::string::npos) << err;
    }
  }
}

// Without any game: nothing arrives, and a run that saw nothing does not pass.
TEST(LoopbackWithoutGame, RunThatSawNoFrameFails) {
  TempFolder work("kyv-loopback");
  const fs::path bridge = work.path() / "bridge";
  ChildProcess streamer({KYV_STREAMER, KYV_FAKE_ENGINE, (work.path() / "session").string(), bridge.string(),
                         "wifi", "--loopback-test"},
                        std::vector<std::string>{}, work.path() / "streamer");
  eventually([&] { return !streamer.running() || fs::exists(work.path() / "streamer-ready.json"); }, 20s);
  ASSERT_TRUE(fs::exists(work.path() / "streamer-ready.json")) << streamer.err();
  ::kill(streamer.pid(), SIGTERM);
  EXPECT_EQ(streamer.wait(30s), 6);
  EXPECT_EQ(streamer.out(),
            "{\"loopback\":true,\"framesWritten\":0,\"encodedFrames\":0,\"pixelValidated\":0}\n");
  EXPECT_EQ(streamer.err(), "Loopback test saw no encoded frame\n");
  EXPECT_FALSE(fs::exists(bridge));
}

}  // namespace
}  // namespace kyv::system_test
