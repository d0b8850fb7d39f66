#pragma once

// The launcher's reading of the head of the bridge file: connection, stop mark and frame counters.
// The launcher never maps the bridge; it reads these bytes of the file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

namespace kyv::launcher {

struct BridgeSnapshot {
  enum class BridgeError { incomplete, incompatible };

  // The bytes read from the start of the bridge file; more than the head is accepted and ignored.
  static std::expected<BridgeSnapshot, BridgeError> read(std::span<const std::byte> data);
  // Opens the file, reads at most the head in one read and closes it: none when the file cannot be
  // opened or read or gives no byte, otherwise the reading of the bytes it gave.
  static std::optional<std::expected<BridgeSnapshot, BridgeError>> readFrom(
      const std::filesystem::path& bridgeFile);
  // The same with every failure as none.
  static std::optional<BridgeSnapshot> takeFrom(const std::filesystem::path& bridgeFile);

  bool connected = false;
  bool stopped = false;
  std::uint64_t framesWritten = 0;
  std::uint64_t framesEncoded = 0;
  std::uint64_t framesDropped = 0;

  friend bool operator==(const BridgeSnapshot&, const BridgeSnapshot&) = default;
};

}  // namespace kyv::launcher
