// Two headsets on one engine, the streamer run as it runs for real (the engine library, the bridge
// file), each headset a simulator on a loopback address of its own, the session listing both as
// trusted with their addresses. What the game is given is read where the game reads it: the bridge.
// With the test game under Wine rendering through the runtime, the whole road: the headset that
// stays keeps getting video when the other leaves, whichever of them had the stream. Without the
// game, the inputs: no button a user held on one headset outlives that headset's turn, and none
// outlives a reconnection. Each test runs in a network namespace of its own (root), so the engine's
// and the headsets' ports meet nothing else of this machine.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kyv/bridge_file.hpp"
#include "kyv/test_support/eventually.hpp"
#include "loopback_support.hpp"
#include "orvo/common/inputs.hpp"
#include "running_simulator.hpp"

namespace kyv::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headset_simulator::testing::RunningSimulator;
using kyv::test::eventually;

const std::string kEyeSize = "960";
// The streamer's start includes the engine's; Wine's first start in a fresh prefix is slower still.
constexpr auto kStartLimit = 120s;
constexpr auto kStepLimit = 15s;

// The bridge's input slots the cases use.
constexpr std::size_t kLeftStickX = 2;
constexpr std::size_t kLeftStickY = 3;
constexpr std::size_t kRightTrigger = 12;
constexpr std::size_t kRightSqueeze = 13;

// One headset: its address, and the distance between its eyes, which tells the game's views apart.
struct Headset {
  const char* name;
  std::uint8_t host;  // 127.0.0.<host>
  float ipd_m;
};
constexpr Headset kA{"headset-a", 1, 0.060f};
constexpr Headset kB{"headset-b", 2, 0.070f};

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

class TwoHeadsets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    // The engine's and the headsets' ports, and the engine's announcements, stay in here.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(kyv::test::run_to_end({"ip", "link", "set", "lo", "up"}, {.output = folder / "ip"}, 30s), 0);
    fs::create_directories(folder / "run");
    prepare_session();
  }

  void TearDown() override {
    headsets.clear();
    if (streamer) streamer->stop();
  }

  // The session as the engine prepares it, with both headsets trusted and reached at their
  // addresses.
  void prepare_session() {
    const fs::path session = folder / "session";
    ASSERT_EQ(
        kyv::test::run_to_end({KYV_STREAMER, KYV_ENGINE_LIBRARY, session.string(), bridge_path().string(),
                               "wifi", "--prepare-only"},
                              {.env = {"KYVVR_EYE_SIZE=" + kEyeSize}, .output = folder / "prepare"}, 60s),
        0)
        << read_file(folder / "prepare.err");
    auto json = nlohmann::json::parse(read_file(session / "session.json"));
    for (const Headset& h : {kA, kB})
      json["client_connections"][h.name] = {{"display_name", h.name},
                                            {"current_ip", nullptr},
                                            {"manual_ips", {address(h)}},
                                            {"trusted", true},
                                            {"connection_state", "Disconnected"}};
    std::ofstream(session / "session.json") << json.dump(2);
  }

  static std::string address(const Headset& h) { return "127.0.0." + std::to_string(h.host); }
  fs::path bridge_path() const { return folder / "run" / "bridge"; }

  // The streamer with the engine library, and its bridge once it is there.
  void start_streamer() {
    streamer = std::make_unique<kyv::test::ChildProcess>(
        std::vector<std::string>{KYV_STREAMER, KYV_ENGINE_LIBRARY, (folder / "session").string(),
                                 bridge_path().string(), "wifi"},
        std::vector<std::string>{"KYVVR_EYE_SIZE=" + kEyeSize,
                                 // No mDNS browsing through a daemon of this machine.
                                 "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kyv-two-headsets-bus"},
        folder / "streamer");
    ASSERT_TRUE(eventually(
        [&] {
          auto opened = bridge::BridgeFile::open(bridge_path().string());
          if (opened) mapped.emplace(std::move(*opened));
          return mapped.has_value() || !streamer->running();
        },
        kStartLimit));
    ASSERT_TRUE(mapped) << streamer->output();
  }

  const bridge::KyvBridge& bridge() const { return mapped->bridge(); }
  bool connected() const { return bridge::atomic(bridge().connected).load() != 0; }
  float input(std::size_t slot) const { return bridge().inputValues[slot]; }
  // The game renders with `h`'s eyes: its views reached the bridge, so it drives the game.
  bool drives(const Headset& h) const {
    return std::abs(bridge().viewPoses[0].p[0] + h.ipd_m / 2) < 1e-6f &&
           std::abs(bridge().viewPoses[1].p[0] - h.ipd_m / 2) < 1e-6f;
  }
  std::size_t disconnections() const { return count_lines(streamer->out(), R"({"event":"disconnected"})"); }

  // `h` comes: a headset that sends only the inputs the test changes.
  RunningSimulator& comes(const Headset& h) {
    headset_simulator::SimulatorOptions options;
    options.listen = {orvo_sockets::IpAddress::v4(127, 0, 0, h.host), 9943};
    options.host_name = options.display_name = h.name;
    options.ipd_m = h.ipd_m;
    options.buttons_each_frame = false;
    options.video_file = folder / (std::string(h.name) + "-" + std::to_string(++arrivals) + ".h264");
    auto& simulator = headsets[h.name];
    simulator.reset();
    simulator = std::make_unique<RunningSimulator>(
        options, std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit));
    return *simulator;
  }
  RunningSimulator& headset(const Headset& h) { return *headsets.at(h.name); }
  // `h` leaves, and the engine has told the streamer.
  void leaves(const Headset& h) {
    const auto before = disconnections();
    ASSERT_TRUE(headset(h).leave());
    headsets.erase(h.name);
    ASSERT_TRUE(eventually([&] { return disconnections() > before; }, kStepLimit)) << streamer->output();
  }

  TempFolder folder{"kyv-two-headsets"};
  std::unique_ptr<kyv::test::ChildProcess> streamer;
  std::optional<bridge::BridgeFile> mapped;
  std::map<std::string, std::unique_ptr<RunningSimulator>> headsets;
  int arrivals = 0;
};

// The test game under Wine renders through the runtime while the headsets come and go: A streams, B
// takes the stream, B leaves and A gets its video back; B comes again and takes it, A (waiting)
// leaves, and B's video goes on. Each time the headset that stays decodes frames that came after
// the other left.
TEST_F(TwoHeadsets, TheHeadsetThatStaysKeepsItsVideoWhenTheOtherLeaves) {
  const fs::path windows = KYV_WINDOWS_BUILD_DIR;
  ASSERT_TRUE(fs::exists(windows / "kyv_test_game.exe")) << "build the mingw preset first";
  VirtualDisplay display(folder.path());
  ASSERT_FALSE(display.name().empty());
  WinePrefix prefix(display.name(), windows / "kyv_test_game.exe");
  ASSERT_TRUE(prefix.ready()) << prefix.boot_log();
  ASSERT_TRUE(prefix.register_runtime(windows / "kyv_openxr.dll", windows / "kyv_openxr.json"));

  auto& a = comes(kA);
  start_streamer();
  ASSERT_TRUE(eventually([&] { return connected() && drives(kA); }, kStartLimit)) << streamer->output();
  auto env = prefix.environment();
  env.push_back("KYVVR_BRIDGE=" + windows_path(bridge_path()));
  env.push_back("KYVVR_EYE_SIZE=" + kEyeSize);
  kyv::test::ChildProcess game({"wine", (windows / "kyv_test_game.exe").string(), "--frames", "0"}, env,
                               folder / "game");
  // What the road did, for a failure's message.
  const auto road = [&] {
    const auto& b = bridge();
    std::ostringstream text;
    text << "runtime attached " << b.runtimeAttached << ", frames written "
         << bridge::atomic(b.framesWritten).load() << ", encoded " << bridge::atomic(b.framesEncoded).load()
         << ", dropped " << bridge::atomic(b.framesDropped).load() << "; the game "
         << (game.running() ? "runs" : "has ended") << "\nstreamer:\n"
         << streamer->output() << "\ngame:\n"
         << game.output();
    return text.str();
  };
  // 30 more frames decoded within the limit: once it runs, the game renders 72 a second.
  const auto decodes = [&](RunningSimulator& h, std::chrono::seconds limit = kStepLimit) {
    const auto before = h.frames_decoded();
    return eventually([&] { return h.frames_decoded() >= before + 30; }, limit);
  };
  ASSERT_TRUE(decodes(a, kStartLimit)) << "A, alone: " << road();

  auto& b = comes(kB);
  ASSERT_TRUE(decodes(b)) << "B, once it took the stream: " << road();
  leaves(kB);
  EXPECT_TRUE(connected()) << "A is still connected";
  ASSERT_TRUE(decodes(a)) << "A, once B had left: " << road();

  auto& b_again = comes(kB);
  ASSERT_TRUE(decodes(b_again)) << "B, once it took the stream again: " << road();
  leaves(kA);
  EXPECT_TRUE(connected()) << "B is still connected";
  EXPECT_TRUE(decodes(b_again)) << "B, once A had left: " << road();
}

// What the game reads of the right controller's trigger and grip at each change of the headset
// that drives it: the new driver's inputs as that headset last reported them, the rest value where
// it reported none, and all at rest when none is connected and after a reconnection; and of the
// left stick, let go after the headset named a controller the engine does not know: at rest.
TEST_F(TwoHeadsets, NoInputOutlivesTheHeadsetThatHeldIt) {
  using Step = std::function<void()>;
  const auto comes_and_drives = [&](Headset h) -> Step {
    return [=, this] {
      comes(h);
      ASSERT_TRUE(eventually([&] { return connected() && drives(h); }, kStepLimit)) << h.name;
    };
  };
  // A change of an input; when `h` drives the game, it is there.
  const auto holds = [&](Headset h, std::uint64_t id, std::size_t slot, float value,
                         bool drives_now) -> Step {
    return [=, this] {
      ASSERT_TRUE(headset(h).change_input(id, value));
      if (drives_now) {
        ASSERT_TRUE(eventually([&] { return input(slot) == value; }, kStepLimit)) << h.name;
      }
    };
  };
  const auto grip = [&](Headset h, float value, bool drives_now = true) {
    return holds(h, orvo::RIGHT_SQUEEZE_VALUE_ID, kRightSqueeze, value, drives_now);
  };
  const auto trigger = [&](Headset h, float value, bool drives_now = true) {
    return holds(h, orvo::RIGHT_TRIGGER_VALUE_ID, kRightTrigger, value, drives_now);
  };
  const auto stick = [&](Headset h, float x, float y, bool drives_now = true) -> Step {
    return [=, &holds] {
      holds(h, orvo::LEFT_THUMBSTICK_X_ID, kLeftStickX, x, drives_now)();
      holds(h, orvo::LEFT_THUMBSTICK_Y_ID, kLeftStickY, y, drives_now)();
    };
  };
  // The headset says its left hand holds a controller the engine does not know.
  const auto names_an_unknown_controller = [&](Headset h) -> Step {
    return [=, this] { ASSERT_TRUE(headset(h).name_controller(orvo::HAND_LEFT_ID, 12345)); };
  };
  const auto leaves = [&](Headset h) -> Step { return [=, this] { this->leaves(h); }; };
  // The game reads these, from now on (once the engine's events of the step have reached it).
  const auto reads = [&](float trigger_value, float grip_value, const char* what) -> Step {
    return [=, this] {
      EXPECT_TRUE(eventually(
          [&] { return input(kRightTrigger) == trigger_value && input(kRightSqueeze) == grip_value; },
          kStepLimit))
          << what << ": trigger " << input(kRightTrigger) << ", grip " << input(kRightSqueeze);
    };
  };
  const auto stick_reads = [&](float x, float y, const char* what) -> Step {
    return [=, this] {
      EXPECT_TRUE(eventually([&] { return input(kLeftStickX) == x && input(kLeftStickY) == y; }, kStepLimit))
          << what << ": stick " << input(kLeftStickX) << ", " << input(kLeftStickY);
    };
  };
  const Step none_connected_and_all_at_rest = [this] {
    EXPECT_FALSE(connected());
    for (std::size_t slot = 0; slot < bridge::kInputCount; ++slot)
      EXPECT_EQ(input(slot), 0.0f) << "slot " << slot << " with no headset connected";
  };
  const auto stays_connected = [this](const char* what) -> Step {
    return [=, this] { EXPECT_TRUE(connected()) << what; };
  };

  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"take-over: the newcomer has pressed nothing, whatever the other still holds or releases",
       {comes_and_drives(kA), grip(kA, 1.0f), comes_and_drives(kB), reads(0.0f, 0.0f, "B took the stream"),
        grip(kA, 0.0f, false), trigger(kB, 1.0f), reads(1.0f, 0.0f, "B pulls its trigger"), leaves(kB),
        reads(0.0f, 0.0f, "A got the stream back, its grip released meanwhile"), leaves(kA)}},
      {"hand-back: the headset that gets the stream back holds what it held",
       {comes_and_drives(kA), grip(kA, 1.0f), comes_and_drives(kB), trigger(kB, 1.0f), leaves(kB),
        reads(0.0f, 1.0f, "A got the stream back"), leaves(kA)}},
      {"a waiting headset leaving: the one that streams keeps driving",
       {comes_and_drives(kA), grip(kA, 1.0f), comes_and_drives(kB), trigger(kB, 1.0f), leaves(kA),
        stays_connected("B still streams"), reads(1.0f, 0.0f, "A left while B streams"), leaves(kB)}},
      {"a stick pushed when its controller is named as one the engine does not know, let go after",
       {comes_and_drives(kA), stick(kA, 1.0f, -1.0f), names_an_unknown_controller(kA),
        stick(kA, 0.0f, 0.0f, false), stick_reads(0.0f, 0.0f, "A let its stick go"), leaves(kA)}},
      {"a reconnect: nothing is held across it",
       {comes_and_drives(kA), trigger(kA, 1.0f), leaves(kA), none_connected_and_all_at_rest,
        comes_and_drives(kA), reads(0.0f, 0.0f, "A connected again")}},
  };
  start_streamer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) {
      step();
      if (HasFatalFailure()) break;
    }
    headsets.clear();
    ASSERT_TRUE(eventually([&] { return !connected(); }, kStepLimit)) << "every headset has gone";
  }
}

}  // namespace
}  // namespace kyv::system_test
