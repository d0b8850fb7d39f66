// The bridge's protocols between two processes that map the same file, as the streamer and the
// runtime do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "kyv/bridge_file.hpp"
#include "temp_dir.hpp"

namespace kyv::bridge {
namespace {

using testing::TempDir;

// Runs `body` in a child process that maps the bridge at `path`; its result is the exit code.
pid_t spawn(const std::string& path, const std::function<int(KyvBridge&)>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto file = BridgeFile::open(path);
    ::_exit(file ? body(file->bridge()) : 100);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

bool child_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

void spin() {
  for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
}

constexpr std::uint64_t kWrites = 1'000'000;

TEST(TwoProcesses, TrackingReadersNeverSeeAHalfWrittenSample) {
  TempDir dir;
  auto file = BridgeFile::create(dir.file("bridge.bin"));
  ASSERT_TRUE(file.has_value());
  KyvBridge& bridge = file->bridge();

  // The writer stamps every field of the sample with the same number.
  const pid_t writer = spawn(file->path(), [](KyvBridge& b) {
    for (std::uint64_t t = 1; t <= kWrites; ++t) {
      begin_tracking_write(b);
      b.trackingTimestamp = t;
      for (auto& pose : b.devicePoses) {
        for (float& v : pose.q) v = static_cast<float>(t);
        for (float& v : pose.p) v = static_cast<float>(t);
      }
      end_tracking_write(b);
    }
    return 0;
  });

  std::uint64_t good_reads = 0, torn = 0, last = 0;
  bool going_back = false;
  while (child_running(writer) || good_reads == 0) {
    std::uint64_t t = 0;
    KyvPose poses[3];
    if (!read_tracking(bridge,
                       [&] {
                         t = bridge.trackingTimestamp;
                         std::memcpy(poses, bridge.devicePoses, sizeof poses);
                       }) ||
        t == 0) {
      continue;  // busy, or nothing written yet
    }
    ++good_reads;
    going_back |= t < last;
    last = t;
    for (const auto& pose : poses) {
      for (float v : pose.q) torn += v != static_cast<float>(t);
      for (float v : pose.p) torn += v != static_cast<float>(t);
    }
  }
  EXPECT_EQ(exit_code(writer), 0);
  EXPECT_GT(good_reads, 0u);
  EXPECT_EQ(torn, 0u);
  EXPECT_FALSE(going_back);
  EXPECT_EQ(bridge.trackingSequence, 2 * kWrites);
}

// The runtime side in a child publishes numbered frames whose first pixel bytes repeat the frame
// index; the streamer side here takes them. A slot must never be claimed while the streamer holds
// it, and what the streamer takes must be complete.
TEST(TwoProcesses, SlotHandOverKeepsFramesWholeAndCountsEveryFrame) {
  TempDir dir;
  auto file = BridgeFile::create(dir.file("bridge.bin"));
  ASSERT_TRUE(file.has_value());
  KyvBridge& bridge = file->bridge();
  constexpr std::uint64_t kFrames = 20'000;

  const pid_t runtime = spawn(file->path(), [](KyvBridge& b) {
    for (std::uint64_t index = 1; index <= kFrames; ++index) {
      const auto slot = claim_free_slot(b);
      if (!slot) continue;
      std::memcpy(b.slots[*slot].pixels, &index, sizeof index);
      b.slots[*slot].frameIndex = index;
      publish_slot(b, *slot);
    }
    return 0;
  });

  std::uint64_t taken = 0, overwritten = 0, incomplete = 0, last = 0, out_of_order = 0;
  const std::uint64_t sentinel = ~std::uint64_t{0};
  auto take_one = [&] {
    const auto slot = take_newest_ready_slot(bridge);
    if (!slot) return;
    KyvSlot& s = bridge.slots[*slot];
    std::uint64_t stamp;
    std::memcpy(&stamp, s.pixels, sizeof stamp);
    incomplete += stamp != s.frameIndex;
    out_of_order += !is_new_frame(last, s.frameIndex) || s.frameIndex < last;
    last = s.frameIndex;
    std::memcpy(s.pixels, &sentinel, sizeof sentinel);  // we own it: nobody else may write now
    spin();
    std::memcpy(&stamp, s.pixels, sizeof stamp);
    overwritten += stamp != sentinel;
    ++taken;
    release_slot(bridge, *slot);
  };
  while (child_running(runtime)) take_one();
  // A child that ran to its end before this process took anything left its newest frame ready.
  take_one();
  ASSERT_EQ(exit_code(runtime), 0);
  std::uint64_t left_ready = 0;
  for (const auto& s : bridge.slots) left_ready += s.slotState == kSlotReady;

  EXPECT_GT(taken, 0u);
  EXPECT_EQ(overwritten, 0u);
  EXPECT_EQ(incomplete, 0u);
  EXPECT_EQ(out_of_order, 0u);
  // Every frame offered was published or dropped; every published one was taken, superseded
  // (dropped) or is still ready.
  EXPECT_EQ(bridge.framesWritten + (bridge.framesDropped - (bridge.framesWritten - taken - left_ready)),
            kFrames);
}

TEST(TwoProcesses, TwoClaimersNeverHoldTheSameSlot) {
  TempDir dir;
  auto file = BridgeFile::create(dir.file("bridge.bin"));
  ASSERT_TRUE(file.has_value());
  constexpr int kClaims = 50'000;

  auto claimer = [](KyvBridge& b) {
    const std::uint64_t me = static_cast<std::uint64_t>(::getpid());
    int clashes = 0;
    for (int i = 0; i < kClaims; ++i) {
      const auto slot = claim_free_slot(b);
      if (!slot) continue;
      std::memcpy(&b.slots[*slot].sampleTime, &me, sizeof me);
      spin();
      clashes += b.slots[*slot].sampleTime != me;
      abandon_slot(b, *slot);
    }
    return clashes == 0 ? 0 : 1;
  };
  const pid_t a = spawn(file->path(), claimer);
  const pid_t b = spawn(file->path(), claimer);
  EXPECT_EQ(exit_code(a), 0);
  EXPECT_EQ(exit_code(b), 0);
  for (const auto& s : file->bridge().slots) EXPECT_EQ(s.slotState, kSlotFree);
}

}  // namespace
}  // namespace kyv::bridge
