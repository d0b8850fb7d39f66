/*
 * Tests the three-slot frame hand-over between the runtime and the streamer. The runtime claims a
 * free slot, fills it, then publishes it as ready or abandons it. The streamer takes the newest
 * ready slot and later releases it. Taking also frees older ready slots and counts them in
 * framesDropped, and a claim with no free slot counts a drop as well. is_new_frame decides whether
 * a frame index differs from the last one shown.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kyv/bridge.hpp"

namespace kyv::bridge {
namespace {

class Slots : public ::testing::Test {
 protected:
  void SetUp() override { initialise_header(*bridge); }

  // Puts slot `i` in state `state` holding frame `index`.
  void put(std::size_t i, std::uint32_t state, std::uint64_t index) {
    bridge->slots[i].slotState = state;
    bridge->slots[i].frameIndex = index;
  }
  // Lists the first three slots' states, the count every case row below is written for.
  std::vector<std::uint32_t> states() const {
    return {bridge->slots[0].slotState, bridge->slots[1].slotState, bridge->slots[2].slotState};
  }

  // Contents are undefined until SetUp runs initialise_header.
  std::unique_ptr<KyvBridge> bridge = std::make_unique_for_overwrite<KyvBridge>();
};

TEST_F(Slots, NewestReadySlotIsTakenAndOlderReadyOnesAreFreedAsDropped) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> slots;  // state, frame index
    std::optional<std::size_t> taken;
    std::vector<std::uint32_t> after;
    std::uint64_t dropped;
  };
  // In these rows 2 is the state a slot is taken from, 3 the state it holds once taken, and 1 is
  // left as it is. In the first row, frames 7, 9 and 8 are ready: slot 1 (frame 9) is taken, and
  // slots 0 and 2 are freed, counting 2 dropped.
  const Case cases[] = {
      {"7 9 8 ready", {{2, 7}, {2, 9}, {2, 8}}, 1, {0, 3, 0}, 2},
      {"equal indexes: lower slot wins, the other stays", {{2, 5}, {0, 0}, {2, 5}}, 0, {3, 0, 2}, 0},
      {"none ready", {{0, 0}, {1, 4}, {3, 2}}, std::nullopt, {0, 1, 3}, 0},
      {"older slot being written is left alone", {{1, 3}, {2, 4}, {0, 0}}, 1, {1, 3, 0}, 0},
      {"index compared unsigned", {{2, 1}, {2, ~std::uint64_t{0}}, {2, 2}}, 1, {0, 3, 0}, 2},
  };
  for (const auto& c : cases) {
    // Re-initialises the header so no slot state or counter carries over from the previous case.
    SetUp();
    for (std::size_t i = 0; i < kSlotCount; ++i) put(i, c.slots[i].first, c.slots[i].second);
    EXPECT_EQ(take_newest_ready_slot(*bridge), c.taken) << c.what;
    EXPECT_EQ(states(), c.after) << c.what;
    EXPECT_EQ(bridge->framesDropped, c.dropped) << c.what;
  }
}

TEST_F(Slots, RuntimeClaimsInSlotOrderAndDropsWhenAllAreBusy) {
  EXPECT_EQ(claim_free_slot(*bridge), 0u);
  EXPECT_EQ(claim_free_slot(*bridge), 1u);
  publish_slot(*bridge, 0);
  EXPECT_EQ(claim_free_slot(*bridge), 2u);
  // All three slots are writing or ready, so the claim fails and counts one dropped frame, while
  // framesWritten counts only the one publish.
  EXPECT_EQ(claim_free_slot(*bridge), std::nullopt);
  EXPECT_EQ(bridge->framesDropped, 1u);
  EXPECT_EQ(bridge->framesWritten, 1u);
  abandon_slot(*bridge, 1);
  EXPECT_EQ(states(), (std::vector<std::uint32_t>{kSlotReady, kSlotFree, kSlotWriting}));

  // Slot 0 is the only ready one; once it is released, the claim returns 0 rather than the
  // also-free 1, so claims start from the lowest free index.
  EXPECT_EQ(take_newest_ready_slot(*bridge), 0u);
  release_slot(*bridge, 0);
  EXPECT_EQ(claim_free_slot(*bridge), 0u);
}

TEST(NewFrame, RepeatsAreRejectedAndARestartedNumberingIsAccepted) {
  struct Case {
    std::uint64_t last, index;
    bool accepted;
  };
  // Only an index of 0 or one equal to the last is refused here; a lower index (500 then 1) is
  // accepted, so a restarted runtime's frames are not held back.
  const Case cases[] = {
      {0, 1, true},    // first frame of the run
      {0, 0, false},   // never a real index
      {9, 10, true},   // next frame
      {9, 9, false},   // the same frame again
      {500, 1, true},  // a new runtime process starts again at 1
      {500, 2, true},
  };
  for (auto c : cases) EXPECT_EQ(is_new_frame(c.last, c.index), c.accepted) << c.last << " -> " << c.index;
}

}  // namespace
}  // namespace kyv::bridge
