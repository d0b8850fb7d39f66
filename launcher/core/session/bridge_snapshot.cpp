/*
 * Decodes the head of the bridge file into a BridgeSnapshot without mapping it. readFrom makes one
 * read of at most kSnapshotBytes. read checks the size and the header, then picks each field at
 * its offset in KyvBridge as little-endian bytes. takeFrom folds every failure into none.
 */
#include "core/session/bridge_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "kyv/bridge.hpp"

namespace kyv::launcher {

namespace {

using bridge::KyvBridge;

// Little-endian values at an offset of the bridge header, whatever this machine's byte order.
std::uint32_t u32(std::span<const std::byte> data, std::size_t offset) {
  // Byte i is shifted by 8*i bits, so the bytes 78 56 34 12 give 0x12345678.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= std::uint32_t(std::to_integer<std::uint8_t>(data[offset + i])) << (8 * i);
  return value;
}

std::uint64_t u64(std::span<const std::byte> data, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value |= std::uint64_t(std::to_integer<std::uint8_t>(data[offset + i])) << (8 * i);
  return value;
}

}  // namespace

std::expected<BridgeSnapshot, BridgeSnapshot::BridgeError> BridgeSnapshot::read(
    std::span<const std::byte> data) {
  // The size is checked first, so every field read below stays within the span.
  if (data.size() < bridge::kSnapshotBytes) return std::unexpected(BridgeError::incomplete);
  if (!bridge::header_matches(data.data(), data.size())) return std::unexpected(BridgeError::incompatible);
  // framesDropped ends exactly at kSnapshotBytes, so the size check covers every offset read here.
  static_assert(offsetof(KyvBridge, framesDropped) + sizeof(std::uint64_t) == bridge::kSnapshotBytes);
  BridgeSnapshot snapshot;
  snapshot.connected = u32(data, offsetof(KyvBridge, connected)) != 0;
  snapshot.stopped = u32(data, offsetof(KyvBridge, stopped)) != 0;
  snapshot.framesWritten = u64(data, offsetof(KyvBridge, framesWritten));
  snapshot.framesEncoded = u64(data, offsetof(KyvBridge, framesEncoded));
  snapshot.framesDropped = u64(data, offsetof(KyvBridge, framesDropped));
  return snapshot;
}

std::optional<std::expected<BridgeSnapshot, BridgeSnapshot::BridgeError>> BridgeSnapshot::readFrom(
    const std::filesystem::path& bridgeFile) {
  // Not through a link, and never waiting on something that is not a plain file.
  const int fd = ::open(bridgeFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing file, a link or any path that cannot be opened gives none rather than an error.
  if (fd < 0) return std::nullopt;
  std::array<std::byte, bridge::kSnapshotBytes> head;
  ssize_t n;
  do {
    n = ::read(fd, head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // An empty file or a failed read gives none; a short read goes on to read, which reports it as
  // incomplete.
  if (n <= 0) return std::nullopt;
  return read(std::span(head.data(), static_cast<std::size_t>(n)));
}

std::optional<BridgeSnapshot> BridgeSnapshot::takeFrom(const std::filesystem::path& bridgeFile) {
  const auto head = readFrom(bridgeFile);
  // None when the file gave nothing or its bytes were incomplete or incompatible.
  if (!head || !*head) return std::nullopt;
  return **head;
}

}  // namespace kyv::launcher
