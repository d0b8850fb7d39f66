// The launcher's reading of the bridge head, over byte cases and files.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/session/bridge_snapshot.hpp"
#include "kyv/bridge.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using Error = BridgeSnapshot::BridgeError;

// A bridge head as the streamer writes it, little-endian, with values put at their offsets.
struct Head {
  // kSnapshotBytes zero bytes; the constructor adds only magic and version, so a default Head
  // reads as BridgeSnapshot{}.
  std::vector<std::byte> bytes = std::vector<std::byte>(bridge::kSnapshotBytes);

  Head() {
    put32(offsetof(bridge::KyvBridge, magic), bridge::kMagic);
    put32(offsetof(bridge::KyvBridge, version), bridge::kVersion);
  }
  Head& put32(std::size_t offset, std::uint32_t value) {
    // Little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = std::byte(value >> (8 * i));
    return *this;
  }
  Head& put64(std::size_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[offset + i] = std::byte(value >> (8 * i));
    return *this;
  }
  Head& resize(std::size_t size) {
    // Shrinking cuts bytes off; growing fills the new bytes with 0x5A, which must not change what
    // is read.
    bytes.resize(size, std::byte{0x5A});
    return *this;
  }
};

TEST(BridgeSnapshot, ReadsTheHeadOrRefusesIt) {
  constexpr std::size_t kConnected = offsetof(bridge::KyvBridge, connected);
  constexpr std::size_t kStopped = offsetof(bridge::KyvBridge, stopped);
  constexpr std::size_t kWritten = offsetof(bridge::KyvBridge, framesWritten);
  constexpr std::size_t kEncoded = offsetof(bridge::KyvBridge, framesEncoded);
  constexpr std::size_t kDropped = offsetof(bridge::KyvBridge, framesDropped);
  // 2^63 + 5: the top bit is set, so the counters must be read as unsigned 64-bit values.
  constexpr std::uint64_t kHigh = (std::uint64_t{1} << 63) + 5;
  using Outcome = std::expected<BridgeSnapshot, Error>;

  struct Case {
    const char* name;
    Head head;
    Outcome expected;
  };
  // A cut head is incomplete; extra bytes after the head are ignored; a changed version or magic
  // is incompatible; a connection value of 2 still reads as connected; values at offsets 16 and 24
  // leave the snapshot as it is.
  const Case cases[] = {
      {"fresh bridge", Head(), BridgeSnapshot{}},
      {"empty read", Head().resize(0), std::unexpected(Error::incomplete)},
      {"55 bytes", Head().resize(55), std::unexpected(Error::incomplete)},
      {"56 bytes", Head().put32(kConnected, 1), BridgeSnapshot{true, false, 0, 0, 0}},
      {"more than the head", Head().put32(kStopped, 1).resize(384), BridgeSnapshot{false, true, 0, 0, 0}},
      {"version 1", Head().put32(4, 1), std::unexpected(Error::incompatible)},
      {"wrong magic", Head().put32(0, 0x4B595632), std::unexpected(Error::incompatible)},
      {"magic in the other byte order", Head().put32(0, 0x3156594B), std::unexpected(Error::incompatible)},
      {"connection flag 2", Head().put32(kConnected, 2), BridgeSnapshot{true, false, 0, 0, 0}},
      {"counters above 2^63",
       Head()
           .put64(kWritten, kHigh)
           .put64(kEncoded, ~std::uint64_t{0})
           .put64(kDropped, std::uint64_t{1} << 63),
       BridgeSnapshot{false, false, kHigh, ~std::uint64_t{0}, std::uint64_t{1} << 63}},
      {"tracking sample not read", Head().put64(16, ~std::uint64_t{0}).put64(24, 7), BridgeSnapshot{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // read() gets the raw bytes, whatever their length.
    EXPECT_EQ(BridgeSnapshot::read(c.head.bytes), c.expected);
  }
}

TEST(BridgeSnapshot, TakenFromAFileOnlyWhenItHoldsAWholeHead) {
  testing::TempFolder temp;
  Head head;
  head.put64(offsetof(bridge::KyvBridge, framesEncoded), 42);
  // The head as a string: bridge.bin gets 1000 zero bytes after it, and short.bin only its first
  // 40 bytes.
  const std::string whole(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size());
  testing::writeFile(temp / "bridge.bin", whole + std::string(1000, '\0'));
  testing::writeFile(temp / "short.bin", whole.substr(0, 40));
  // A link to the valid file, which must be refused although its target reads fine.
  fs::create_symlink(temp / "bridge.bin", temp / "link.bin");

  // takeFrom() yields a snapshot only for a file holding a whole head: the link, the short file
  // and the missing file yield nothing.
  const auto snapshot = BridgeSnapshot::takeFrom(temp / "bridge.bin");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->framesEncoded, 42u);
  EXPECT_FALSE(BridgeSnapshot::takeFrom(temp / "short.bin"));
  EXPECT_FALSE(BridgeSnapshot::takeFrom(temp / "link.bin"));
  EXPECT_FALSE(BridgeSnapshot::takeFrom(temp / "missing.bin"));

  // The session's monitor keeps its last reading when the file gives nothing, and drops it when the
  // file gives bytes that are not a head.
  testing::writeFile(temp / "empty.bin", "");
  // readFrom() gives nothing for a missing, empty or linked file, an error for the short one, and
  // the snapshot for the valid one.
  EXPECT_FALSE(BridgeSnapshot::readFrom(temp / "missing.bin").has_value());
  EXPECT_FALSE(BridgeSnapshot::readFrom(temp / "empty.bin").has_value());
  EXPECT_FALSE(BridgeSnapshot::readFrom(temp / "link.bin").has_value());
  EXPECT_EQ(BridgeSnapshot::readFrom(temp / "short.bin"),
            std::optional(std::expected<BridgeSnapshot, Error>(std::unexpected(Error::incomplete))));
  EXPECT_EQ(BridgeSnapshot::readFrom(temp / "bridge.bin"),
            std::optional(std::expected<BridgeSnapshot, Error>(*snapshot)));
}

}  // namespace
}  // namespace kyv::launcher
