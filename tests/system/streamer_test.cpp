// kyv-streamer as its parent sees it: exit codes, files, output lines and the calls the engine
// receives. Cases that only need an engine run against the engine library and against the fake
// engine; cases that play engine events from a script, or read the calls back, need the fake one.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "kyv/bridge_file.hpp"
#include "kyv/test_support/eventually.hpp"
#include "loopback_support.hpp"

namespace kyv::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyv::test::eventually;
using nlohmann::json;

// The exact text expected on standard error when the argument count is wrong.
const std::string kUsage =
    "Usage: kyv-streamer <adapter.dylib> <session-dir> <bridge-file> <wifi|usb> "
    "[--self-test | --loopback-test | --audio-pid-file path]\n";

// The streamer's own lines: the engine library also writes its log lines ("12:34:56.789 [LABEL]
// message") to both streams.
std::string streamer_lines(const std::string& text) {
  // Matches the engine library's time-stamped prefix, such as "12:34:56.789 [NET] ". Lines that
  // start this way are dropped so that only the streamer's own lines are compared.
  static const std::regex engine_line(R"(^\d\d:\d\d:\d\d\.\d{3} \[[^\]]+\] )");
  std::istringstream in(text);
  std::string kept;
  // Every kept line gets a "\n" back, so a final line without one gains a newline.
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, engine_line)) kept += line + "\n";
  }
  return kept;
}

enum class Engine { kFake, kLibrary };

// Lets GoogleTest print the parameter as readable text in failure messages.
void PrintTo(Engine engine, std::ostream* out) {
  *out << (engine == Engine::kFake ? "the fake engine" : "the engine library");
}

class StreamerTest : public ::testing::Test {
 protected:
  // The run folder is created up front so that tests can assert it stays empty when the streamer
  // fails early.
  explicit StreamerTest(Engine engine) : engine_(engine) { fs::create_directory(run_dir()); }

  bool fake() const { return engine_ == Engine::kFake; }
  std::string library() const { return fake() ? KYV_FAKE_ENGINE : KYV_ENGINE_LIBRARY; }

  fs::path run_dir() const { return folder.path() / "run"; }
  fs::path bridge_path() const { return run_dir() / "bridge.bin"; }
  fs::path session() const { return folder.path() / "pairing" / "session"; }
  fs::path record() const { return folder.path() / "record"; }

  // Opening with std::ofstream truncates, so each call replaces the previous script.
  void script(const std::string& text) { std::ofstream(folder.path() / "script") << text; }

  // Passed to both engines. The fake one reads its script and record paths from these variables,
  // and the eye size of 960 drives the frame and session sizes checked below.
  std::vector<std::string> env() const {
    return {"KYV_FAKE_ENGINE_SCRIPT=" + (folder.path() / "script").string(),
            "KYV_FAKE_ENGINE_RECORD=" + record().string(), "KYVVR_EYE_SIZE=960"};
  }
  std::vector<std::string> args(std::vector<std::string> extra = {},
                                const std::string& transport = "wifi") const {
    return args_with(library(), std::move(extra), transport);
  }
  // Argument order is streamer, engine library, session folder, bridge file, transport, then any
  // extra options.
  std::vector<std::string> args_with(const std::string& library, std::vector<std::string> extra = {},
                                     const std::string& transport = "wifi") const {
    std::vector<std::string> all = {KYV_STREAMER, library, session().string(), bridge_path().string(),
                                    transport};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  // Waits up to 30 s. A timeout or a failed launch becomes -1, which no expected exit code
  // matches.
  int run(const std::vector<std::string>& argv) {
    return kyv::test::run_to_end(argv, {.env = env(), .output = folder.path() / "streamer"}, 30s)
        .value_or(-1);
  }
  std::string out() const { return streamer_lines(read_file(folder.path() / "streamer.out")); }
  std::string err() const { return streamer_lines(read_file(folder.path() / "streamer.err")); }

  // The engine calls recorded so far (fake engine).
  std::vector<json> calls() const {
    // One JSON object per record line. A missing record file gives an empty list, and a malformed
    // line throws from json::parse.
    std::vector<json> all;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) all.push_back(json::parse(line));
    return all;
  }
  std::vector<json> calls(const std::string& name) const {
    std::vector<json> some;
    for (auto& call : calls()) {
      if (call["call"] == name) some.push_back(call);
    }
    return some;
  }
  // Whether the engine was asked to prepare the session.
  bool prepared() const {
    // The fake engine shows preparation as a "prepare" call in its record. The engine library
    // shows it as a session.json written into the session folder.
    return fake() ? !calls("prepare").empty() : fs::exists(session() / "session.json");
  }

  TempFolder folder{"kyv-streamer-test"};

 private:
  Engine engine_;
};

// Against the engine library and the fake engine.
class Streamer : public StreamerTest, public ::testing::WithParamInterface<Engine> {
 protected:
  Streamer() : StreamerTest(GetParam()) {}
};

// Each TEST_P runs twice, named EngineLibrary and FakeEngine.
INSTANTIATE_TEST_SUITE_P(Engines, Streamer, ::testing::Values(Engine::kLibrary, Engine::kFake),
                         [](const auto& info) {
                           return info.param == Engine::kFake ? "FakeEngine" : "EngineLibrary";
                         });

// Against the fake engine: scripted events, recorded calls.
class FakeEngineStreamer : public StreamerTest {
 protected:
  FakeEngineStreamer() : StreamerTest(Engine::kFake) {}
};

TEST_P(Streamer, ThreeArgumentsPrintTheUsageAndCreateNothing) {
  const std::vector<std::string> three = {KYV_STREAMER, library(), session().string(),
                                          bridge_path().string()};
  // Exit code 2 comes with the usage text alone: no bridge, session folder or engine record is
  // created.
  EXPECT_EQ(run(three), 2);
  EXPECT_EQ(err(), kUsage);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(fs::is_empty(run_dir()));
  EXPECT_FALSE(fs::exists(session()));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(FakeEngineStreamer, AnEngineThatCannotBeBoundEndsWithCode3BeforeAnyCall) {
  // An engine that lacks the audio entry point is refused with code 3 both with --prepare-only and
  // without it, before any engine call is recorded.
  EXPECT_EQ(run(args_with(KYV_FAKE_ENGINE_WITHOUT_AUDIO, {"--prepare-only"}, "usb")), 3);
  EXPECT_EQ(err(),
            std::string("Engine library ") + KYV_FAKE_ENGINE_WITHOUT_AUDIO + " lacks kyv_orvo_audio\n");
  EXPECT_EQ(run(args_with(KYV_FAKE_ENGINE_WITHOUT_AUDIO)), 3);
  EXPECT_FALSE(fs::exists(record()));  // prepare was never called
  EXPECT_TRUE(fs::is_empty(run_dir()));

  // A library path that cannot be loaded also gives code 3, and the message names the path.
  EXPECT_EQ(run(args_with((folder.path() / "missing.so").string())), 3);
  EXPECT_NE(err().find("missing.so"), std::string::npos);
}

TEST_F(FakeEngineStreamer, PrepareOnlyCallsPrepareAloneAndReportsItsResult) {
  EXPECT_EQ(run(args({"--prepare-only"}, "usb")), 0);
  const auto all = calls();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["call"], "prepare");
  // The "usb" transport reaches the engine as wired: true.
  EXPECT_EQ(all[0]["wired"], true);
  EXPECT_EQ(all[0]["session"], session().string());
  EXPECT_FALSE(fs::exists(session()));  // the streamer creates no folder in this mode
  EXPECT_TRUE(fs::is_empty(run_dir()));

  script("prepare false\n");
  // A failing prepare in --prepare-only mode ends with code 7.
  EXPECT_EQ(run(args({"--prepare-only"})), 7);
}

TEST_P(Streamer, AnExistingBridgePathOrLinkIsRefusedAndLeftAsItWas) {
  const fs::path target = folder.path() / "precious";
  std::ofstream(target) << "do not touch";
  for (bool link : {false, true}) {
    // On a symlink, fs::remove deletes the link and leaves the target in place, so each pass
    // starts without a bridge path.
    fs::remove(bridge_path());
    if (link) {
      fs::create_symlink(target, bridge_path());
    } else {
      std::ofstream(bridge_path()) << "old bridge";
    }
    // Code 4: the existing file or link is neither followed nor overwritten, and the engine is
    // never prepared.
    EXPECT_EQ(run(args()), 4);
    EXPECT_EQ(err(), "Create isolated bridge (existing paths are refused): File exists\n");
    EXPECT_EQ(read_file(bridge_path()), link ? "do not touch" : "old bridge");
    EXPECT_EQ(fs::is_symlink(bridge_path()), link);
    EXPECT_FALSE(fs::exists(run_dir() / "streamer-ready.json"));
    EXPECT_FALSE(prepared());
  }
}

TEST_F(FakeEngineStreamer, AnEngineThatFailsToStartEndsWithCode7AndNoBridge) {
  struct Case {
    const char* script;
    std::vector<std::string> extra;
    const char* last_call;
  };
  const Case cases[] = {
      {"prepare false\n", {}, "prepare"},
      {"enable_audio false\n", {"--audio-pid-file", "game.pid"}, "enable_audio"},
      {"init false\n", {}, "init"},
  };
  for (const auto& c : cases) {
    // Clearing the record keeps calls() to the calls of this case alone.
    fs::remove(record());
    script(c.script);
    EXPECT_EQ(run(args(c.extra)), 7) << c.script;
    EXPECT_EQ(err(), "Engine start failed: kyv_orvo_" + std::string(c.last_call) + "(" + session().string() +
                         ") returned false\n")
        << c.script;
    EXPECT_FALSE(fs::exists(bridge_path())) << c.script;
    EXPECT_FALSE(fs::exists(run_dir() / "streamer-ready.json")) << c.script;
    const auto all = calls();
    ASSERT_FALSE(all.empty());
    // The run stops at the failing step: no start or stop call is recorded after it.
    EXPECT_EQ(all.back()["call"], c.last_call) << c.script;  // neither start nor stop follow
  }
}

// A file system that cannot hold the whole bridge: the streamer must not report ready on a file whose
// first store would kill the game with SIGBUS. It says which step failed on which path and leaves
// nothing behind.
TEST_P(Streamer, ABridgeWithoutRoomFailsStartUpNamingStepAndPath) {
  struct Case {
    const char* name;
    std::vector<std::string> launcher;  // runs the streamer under the limit
    bool small_file_system;
    const char* reason;
  };
  const Case cases[] = {
      {"file-size limit", {"prlimit", "--fsize=1048576", "--"}, false, "File too large"},
      {"nearly full file system", {}, true, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.small_file_system) {
      // This test process's own mount namespace: the small file system is seen by it and the
      // streamer it starts, and goes with them.
      if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs root for a mount namespace";
      // Marking all mounts private keeps the tmpfs mounted below from spreading to the host's
      // namespace.
      ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
      ASSERT_EQ(::mount("tmpfs", run_dir().c_str(), "tmpfs", 0, "size=16m"), 0);
    }
    std::vector<std::string> argv = c.launcher;
    for (const auto& arg : args()) argv.push_back(arg);
    EXPECT_EQ(run(argv), 4);
    EXPECT_EQ(err(), "Cannot reserve space for bridge " + bridge_path().string() +
                         " (100663800 bytes): " + c.reason + "\n");
    EXPECT_TRUE(fs::is_empty(run_dir())) << "neither a bridge nor a ready file";
    EXPECT_FALSE(prepared());
    // Removes the tmpfs so that the temporary folder below it can be deleted.
    if (c.small_file_system) ::umount(run_dir().c_str());
  }
}

// The launcher waits for the ready file: a run that cannot write it ends and says why.
TEST_F(FakeEngineStreamer, AReadyFileThatCannotBeWrittenEndsTheRun) {
  // A directory at the ready-file path makes the write fail with EISDIR. The run ends with code 4
  // after the engine has started, so a stop call is expected.
  fs::create_directory(run_dir() / "streamer-ready.json");
  EXPECT_EQ(run(args()), 4);
  EXPECT_EQ(err(),
            "Cannot write ready file " + (run_dir() / "streamer-ready.json").string() + ": Is a directory\n");
  EXPECT_FALSE(fs::exists(bridge_path()));
  EXPECT_EQ(calls("stop").size(), 1u) << "the started engine is stopped";
  EXPECT_EQ(calls().back()["call"], "stop");
}

// Run A's bridge was removed by hand and run B started on the same path: A's end leaves B's bridge.
TEST_F(FakeEngineStreamer, AStoppingRunRemovesOnlyTheBridgeItCreated) {
  // The long sleep in the script keeps the first run from ending on its own while the second one
  // starts.
  script("sleep 60000\n");
  ChildProcess first(args(), env(), folder.path() / "first");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir() / "streamer-ready.json"); }, 10s));
  // Removing both files by hand lets the second run create its own bridge at the same path, since
  // existing paths are refused.
  fs::remove(bridge_path());
  fs::remove(run_dir() / "streamer-ready.json");
  ChildProcess second(args(), env(), folder.path() / "second");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir() / "streamer-ready.json"); }, 10s));

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.wait(10s), 0);
  // This mapping stays open through the second run's shutdown, so its stopped flag can still be
  // read after the file is removed.
  auto mapped = bridge::BridgeFile::open(bridge_path());
  ASSERT_TRUE(mapped.has_value()) << "the second run's bridge is still there";
  // The first run's exit did not mark the second run's bridge as stopped.
  EXPECT_EQ(bridge::atomic(mapped->bridge().stopped).load(), 0u);

  ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
  EXPECT_EQ(second.wait(10s), 0);
  EXPECT_EQ(bridge::atomic(mapped->bridge().stopped).load(), 1u);
  EXPECT_FALSE(fs::exists(bridge_path()));
  EXPECT_EQ(first.err() + second.err(), "");
}

TEST_F(FakeEngineStreamer, AShutdownEventEndsTheRunWithCode8) {
  script(R"({"event":"connected"}
{"event" : "shutdown"}
{"event":"disconnected"}
)");
  EXPECT_EQ(run(args()), 8);
  // Events are echoed as written, spacing included, up to and including the shutdown. The
  // disconnected event after it is never printed.
  EXPECT_EQ(out(), "{\"event\":\"connected\"}\n{\"event\" : \"shutdown\"}\n");
  EXPECT_FALSE(fs::exists(bridge_path()));
  EXPECT_EQ(calls("stop").size(), 1u);
  EXPECT_EQ(calls("poll").size(), 2u);
}

// A whole normal run: the files the launcher waits for, the bridge as the runtime sees it, events
// and haptics crossing it, then SIGTERM.
TEST_F(FakeEngineStreamer, NormalRunServesTheBridgeUntilSigterm) {
  script(R"js({"event":"connected"}
{"event":"tracking","timestamp":5000,"poses":[{"q":[0,0,0,2],"p":[0,1.6,0]},null,null]}
{"event":"buttons","values":[{"id":"$id(/user/hand/right/input/a/click)","value":1}]}
)js");
  // An unknown option does not stop the run.
  ChildProcess streamer(args({"--unknown-option"}, "wifi"), env(), folder.path() / "streamer");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir() / "streamer-ready.json"); }, 10s));

  struct stat info {};
  ASSERT_EQ(::stat(bridge_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100'663'800);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  char header[8] = {};
  std::ifstream(bridge_path(), std::ios::binary).read(header, sizeof header);
  EXPECT_EQ(std::string(header, 8), std::string("\x31\x56\x59\x4b\x02\x00\x00\x00", 8));
  ASSERT_EQ(::stat(session().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(run_dir() / "streamer-ready.json"), R"({"bridgeVersion":2,"hardwareEncoder":false})");
  // No audio status file is written when --audio-pid-file was not given.
  EXPECT_FALSE(fs::exists(run_dir() / "audio-status.txt"));

  auto mapped = bridge::BridgeFile::open(bridge_path());
  ASSERT_TRUE(mapped.has_value());
  bridge::KyvBridge& b = mapped->bridge();
  // Waiting for the button event means the earlier connected and tracking events have been applied
  // too.
  ASSERT_TRUE(eventually([&] { return b.inputValues[19] == 1.0f; }, 10s));
  EXPECT_EQ(bridge::atomic(b.connected).load(), 1u);
  EXPECT_EQ(b.trackingSequence, 2u);
  EXPECT_EQ(b.trackingTimestamp, 5000u);
  // The quaternion sent as [0,0,0,2] is read back with w equal to 1.
  EXPECT_EQ(b.devicePoses[0].q[3], 1.0f);
  EXPECT_EQ(b.devicePoses[0].p[1], 1.6f);

  // The engine record checks hand, duration and amplitude against the values posted here.
  bridge::post_haptic(b, {1, 50'000'000, 120.0f, 0.5f});
  ASSERT_TRUE(eventually([&] { return !calls("haptics").empty(); }, 10s));
  const auto haptic = calls("haptics")[0];
  EXPECT_EQ(haptic["hand"], 1);
  EXPECT_EQ(haptic["duration"], 50'000'000);
  EXPECT_EQ(haptic["amplitude"], 0.5);

  // A frame as the runtime publishes it reaches the engine, encoded, stamped with its sample time.
  const auto slot = publish_frame(b, 1920, 960, 1, 1'234'567'890);
  ASSERT_TRUE(slot.has_value());
  ASSERT_TRUE(eventually([&] { return bridge::atomic(b.framesEncoded).load() == 1; }, 10s));
  const auto video = calls("video");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0]["timestamp"], 1'234'567'890);
  EXPECT_EQ(video[0]["key_frame"], true);
  EXPECT_EQ(calls("config").size(), 1u);
  // After encoding, the streamer hands the slot back as free.
  EXPECT_EQ(b.slots[*slot].slotState, bridge::kSlotFree);
  const fs::path probe = folder.path() / "ffprobe";
  // ffprobe confirms that the recorded stream decodes as H.264 at the published size.
  ASSERT_EQ(
      kyv::test::run_to_end({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                             "-of", "csv=p=0", record().string() + ".h264"},
                            {.output = probe}, 30s),
      0);
  EXPECT_EQ(read_file(probe.string() + ".out"), "h264,1920,960\n");

  ASSERT_EQ(::kill(streamer.pid(), SIGTERM), 0);
  EXPECT_EQ(streamer.wait(10s), 0);
  // The streamer set stopped before removing the file, and the value is still visible through the
  // open mapping.
  EXPECT_EQ(bridge::atomic(b.stopped).load(), 1u);  // seen through the mapping we still hold
  EXPECT_FALSE(fs::exists(bridge_path()));
  EXPECT_EQ(calls("stop").size(), 1u);
  EXPECT_EQ(calls().back()["call"], "stop");
  EXPECT_EQ(streamer.out(), "{\"event\":\"connected\"}\n");
  EXPECT_EQ(streamer.err(), "");
}

// Against the engine library: the session it prepares, a session it refuses, and a whole run.
class EngineLibraryStreamer : public StreamerTest {
 protected:
  EngineLibraryStreamer() : StreamerTest(Engine::kLibrary) {}
  // Throws if session.json is missing or is not JSON.
  json session_file() const { return json::parse(read_file(session() / "session.json")); }
};

TEST_F(EngineLibraryStreamer, PrepareOnlyWritesTheStreamingSession) {
  EXPECT_EQ(run(args({"--prepare-only"}, "usb")), 0);
  const json prepared = session_file();
  // The view resolution follows KYVVR_EYE_SIZE=960 from env().
  const json& view = prepared["session_settings"]["video"]["transcoding_view_resolution"]["Absolute"];
  EXPECT_EQ(view["width"], 960);
  EXPECT_EQ(view["height"]["content"], 960);
  EXPECT_EQ(prepared["client_connections"]["client.wired"]["trusted"], true);
  EXPECT_EQ(prepared["session_settings"]["connection"]["client_discovery"]["enabled"], false);
  EXPECT_TRUE(fs::is_empty(run_dir()));

  EXPECT_EQ(run(args({"--prepare-only"}, "wifi")), 0);
  // Preparing again for wifi removes the wired client entry that the usb run added.
  EXPECT_FALSE(session_file()["client_connections"].contains("client.wired"));
}

TEST_F(EngineLibraryStreamer, ASessionThatIsNotJsonEndsTheStartWithCode7AndStaysAsItWas) {
  fs::create_directories(session());
  std::ofstream(session() / "session.json") << "{not json";
  EXPECT_EQ(run(args()), 7);
  EXPECT_EQ(err(), "Engine start failed: kyv_orvo_prepare(" + session().string() + ") returned false\n");
  // The refused session file is left byte for byte as it was, and no bridge or ready file is made.
  EXPECT_EQ(read_file(session() / "session.json"), "{not json");
  EXPECT_TRUE(fs::is_empty(run_dir()));
}

// The engine starts on the prepared session, serves the bridge and stops on SIGTERM, keeping the
// wired headset it was prepared for.
TEST_F(EngineLibraryStreamer, NormalRunStartsAndStopsTheEngine) {
  ChildProcess streamer(args({}, "usb"), env(), folder.path() / "streamer");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir() / "streamer-ready.json"); }, 10s));
  EXPECT_EQ(read_file(run_dir() / "streamer-ready.json"), R"({"bridgeVersion":2,"hardwareEncoder":false})");
  ASSERT_EQ(::kill(streamer.pid(), SIGTERM), 0);
  EXPECT_EQ(streamer.wait(20s), 0);
  EXPECT_FALSE(fs::exists(bridge_path()));
  EXPECT_EQ(streamer_lines(streamer.err()), "");
  const json after = session_file();
  const json& wired = after["client_connections"]["client.wired"];
  EXPECT_EQ(wired["trusted"], true);
  // After the stop, the wired client is still trusted and is recorded as disconnected.
  EXPECT_EQ(wired["connection_state"], "Disconnected");
}

TEST_F(FakeEngineStreamer, AudioPidFileWithoutItsPathRunsWithoutAudio) {
  script("sleep 100\n{\"event\":\"shutdown\"}\n");
  // A trailing --audio-pid-file with no path is ignored. The run goes on without audio until the
  // scripted shutdown gives code 8.
  EXPECT_EQ(run(args({"--audio-pid-file"})), 8);
  EXPECT_TRUE(calls("enable_audio").empty());
  EXPECT_FALSE(fs::exists(run_dir() / "audio-status.txt"));
  EXPECT_FALSE(fs::exists(folder.path() / "audio-status.txt"));
}

}  // namespace
}  // namespace kyv::system_test
