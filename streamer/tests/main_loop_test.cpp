/*
 * Runs run_main_loop with a scripted engine, a heap bridge and a recording sink, and checks the
 * order inside one pass: engine events first, then haptics, then the newest ready frame. It also
 * checks which conditions end the loop before or during a pass. ScriptedEngine keeps static state,
 * so the fixture resets it for each test.
 */
#include "main_loop.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "engine_fixture.hpp"
#include "exit_codes.hpp"

namespace kyv::streamer {
namespace {

using testing::RecordingSink;
using testing::ScriptedEngine;

class MainLoop : public ::testing::Test {
 protected:
  MainLoop() {
    ScriptedEngine::reset();
    // make_unique_for_overwrite leaves the bridge uninitialised, so the header has to be
    // initialised before any pass reads it.
    bridge::initialise_header(*bridge);
  }
  ~MainLoop() override { std::fclose(out); }

  int run() {
    EventIntake intake(api, *bridge, sink, ids, out);
    HapticForwarder haptics(api, *bridge);
    FrameHandoff frames(*bridge, sink);
    return run_main_loop({&running, bridge.get(), &intake, &haptics, &frames, nullptr, nullptr});
  }
  void ready_frame(std::uint64_t index) {
    bridge->slots[0].frameIndex = index;
    bridge->slots[0].slotState = bridge::kSlotReady;
  }

  EngineApi api = ScriptedEngine::api();
  std::unique_ptr<bridge::KyvBridge> bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
  RecordingSink sink;
  InputIds ids{};
  std::FILE* out = std::tmpfile();
  // This is the flag type a signal handler may clear; clearing it ends the loop.
  volatile std::sig_atomic_t running = 1;
};

TEST_F(MainLoop, AnEngineRequestEndsThePassBeforeHapticsAndFrames) {
  ScriptedEngine::queue(R"({"event":"connected"})");
  ScriptedEngine::queue(R"({"event":"restart"})");
  ready_frame(1);
  bridge::post_haptic(*bridge, {0, 1000, 1.0f, 1.0f});
  EXPECT_EQ(run(), kExitEngineRequest);
  // The restart request ends the pass during event intake, so the ready frame and the posted
  // haptic are never reached.
  EXPECT_EQ(bridge->slots[0].slotState, bridge::kSlotReady);  // frames untouched in that pass
  EXPECT_TRUE(ScriptedEngine::haptics.empty());
  EXPECT_TRUE(sink.submitted.empty());
}

TEST_F(MainLoop, TheStopMarkOrAClearedRunningFlagEndsTheLoopBeforeAnyPass) {
  ready_frame(1);
  bridge->stopped = 1;
  EXPECT_EQ(run(), kExitOk);
  bridge->stopped = 0;
  running = 0;
  EXPECT_EQ(run(), kExitOk);
  // No poll happened in either run, so both stop conditions are checked before any event intake.
  EXPECT_EQ(ScriptedEngine::polls, 0);
  EXPECT_EQ(bridge->slots[0].slotState, bridge::kSlotReady);
}

TEST_F(MainLoop, APassTakesEventsThenHapticsThenTheNewestFrame) {
  ScriptedEngine::queue(R"({"event":"connected"})");
  ready_frame(4);
  bridge::post_haptic(*bridge, {1, 1000, 1.0f, 1.0f});
  // The haptic call sets the stop mark, so exactly one pass runs; its frame is still taken, and
  // encoded because "connected" came earlier in the same pass.
  ScriptedEngine::api_haptics_hook = [&] { bridge->stopped = 1; };
  EXPECT_EQ(run(), kExitOk);
  EXPECT_EQ(sink.submitted, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(ScriptedEngine::haptics.size(), 1u);
  EXPECT_EQ(ScriptedEngine::polls, 2);  // the event, then the empty poll that ends the intake
}

}  // namespace
}  // namespace kyv::streamer
