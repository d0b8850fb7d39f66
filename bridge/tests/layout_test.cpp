/*
 * Checks that initialise_header turns a header full of garbage into one whose only nonzero 32-bit
 * words are a fixed list at fixed offsets. It also checks that the slots start free and empty.
 * header_matches and is_valid_bridge are shown to refuse a short size, the wrong version or a
 * byte-swapped magic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kyv/bridge.hpp"

namespace kyv::bridge {
namespace {

// memcpy reads the word without treating the struct's bytes as a uint32_t object, which a pointer
// cast would do.
std::uint32_t word_at(const KyvBridge& bridge, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&bridge) + offset, sizeof value);
  return value;
}

TEST(BridgeLayout, FreshHeaderHoldsExactlyTheDocumentedNonZeroWords) {
  // The allocation is left uninitialised and the header is filled with 0xAB, so a word that
  // initialise_header fails to write reads back as 0xABABABAB instead of passing as a chance zero.
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  std::memset(bridge.get(), 0xAB, offsetof(KyvBridge, slots[0].pixels));  // garbage must be cleared
  initialise_header(*bridge);

  // Floats are compared by bit pattern, so the sign counts: each minus value differs from its plus
  // value only in the top (IEEE sign) bit.
  const std::uint32_t one = 0x3F800000, fov = 0x3F59999A, minus_fov = 0xBF59999A;
  const std::uint32_t ipd = 0x3D03126F, minus_ipd = 0xBD03126F;
  const std::pair<std::size_t, std::uint32_t> expected[] = {
      {0, 0x4B595631},  {4, 2},                                    // magic, version
      {68, one},        {100, one},       {132, one},              // device orientations w
      {164, one},       {168, minus_ipd}, {196, one}, {200, ipd},  // view poses
      {216, minus_fov}, {220, fov},       {224, fov}, {228, minus_fov},
      {232, minus_fov}, {236, fov},       {240, fov}, {244, minus_fov},
  };
  // Walks every 4-byte header word; a word whose offset is not listed must be 0 (offset 8, for
  // example, wants 0).
  for (std::size_t offset = 0; offset < offsetof(KyvBridge, slots); offset += 4) {
    std::uint32_t want = 0;
    for (auto [at, value] : expected) {
      if (at == offset) want = value;
    }
    EXPECT_EQ(word_at(*bridge, offset), want) << "header offset " << offset;
  }
  const unsigned char first8[] = {0x31, 0x56, 0x59, 0x4b, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bridge.get(), first8, 8), 0);
  for (const auto& slot : bridge->slots) {
    EXPECT_EQ(slot.slotState, kSlotFree);
    EXPECT_EQ(slot.frameIndex, 0u);
    EXPECT_EQ(slot.byteSize, 0u);
  }
  EXPECT_TRUE(is_valid_bridge(bridge.get(), kFileSize));
}

TEST(BridgeLayout, HeaderCheckWantsSizeMagicAndVersion) {
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  initialise_header(*bridge);
  // header_matches takes the size separately from is_valid_bridge's kFileSize; here one byte below
  // kSnapshotBytes is enough to refuse.
  EXPECT_TRUE(header_matches(bridge.get(), kSnapshotBytes));
  EXPECT_FALSE(header_matches(bridge.get(), kSnapshotBytes - 1));
  EXPECT_FALSE(is_valid_bridge(bridge.get(), kFileSize - 1));
  // The magic is still right here and the version is restored before the magic is swapped, so each
  // refusal below has exactly one cause.
  bridge->version = 1;
  EXPECT_FALSE(header_matches(bridge.get(), kFileSize));
  bridge->version = kVersion;
  bridge->magic = 0x3156594B;  // byte-swapped
  EXPECT_FALSE(header_matches(bridge.get(), kFileSize));
}

}  // namespace
}  // namespace kyv::bridge
