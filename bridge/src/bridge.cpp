/*
 * Implements the bridge's protocols on the mapped KyvBridge: header setup and checks, sequence
 * counters for the tracking sample and haptic requests, and the four-state slot cycle. The runtime
 * claims a free slot by compare-exchange, fills it and publishes it ready. The streamer takes the
 * newest ready slot into encoding, frees older ready ones as dropped, and releases its slot after
 * copying. Pixel and slot header fields are plain stores, ordered by the release store and acquire
 * load of slotState.
 */
#include "kyv/bridge.hpp"

#include <cstring>

namespace kyv::bridge {

namespace {

// Each eye's field of view reaches 0.85 rad to either side and up and down; each eye sits 0.032 m
// left or right of the head.
constexpr float kFov = 0.85f;
constexpr float kHalfIpd = 0.032f;

void identity(KyvPose& pose) {
  pose = {};
  pose.q[3] = 1.0f;
}

}  // namespace

void initialise_header(KyvBridge& bridge) {
  // Starts past the 8 bytes of magic and version, which are written last, and clears the 376 bytes
  // up to the slots.
  std::memset(reinterpret_cast<unsigned char*>(&bridge) + 8, 0, offsetof(KyvBridge, slots) - 8);
  for (auto& slot : bridge.slots) {
    // Only each slot's 40-byte header is cleared; the pixels are left untouched.
    std::memset(&slot, 0, offsetof(KyvSlot, pixels));
  }
  // Magic and version together in one store, so a reader never sees the magic without the version.
  const std::uint64_t magic_and_version = kMagic | (std::uint64_t{kVersion} << 32);
  std::memcpy(&bridge.magic, &magic_and_version, sizeof magic_and_version);
  for (auto& pose : bridge.devicePoses) identity(pose);
  for (auto& pose : bridge.viewPoses) identity(pose);
  bridge.viewPoses[0].p[0] = -kHalfIpd;
  bridge.viewPoses[1].p[0] = kHalfIpd;
  for (auto& fov : bridge.viewFov) {
    fov[0] = -kFov;
    fov[1] = kFov;
    fov[2] = kFov;
    fov[3] = -kFov;
  }
}

// Reads only the first 8 bytes, copied out so no alignment of `data` is assumed, but still
// requires kSnapshotBytes so a short snapshot is refused.
bool header_matches(const void* data, std::size_t size) {
  if (data == nullptr || size < kSnapshotBytes) return false;
  std::uint32_t magic_version[2];
  std::memcpy(magic_version, data, sizeof magic_version);
  return magic_version[0] == kMagic && magic_version[1] == kVersion;
}

bool is_valid_bridge(const void* data, std::size_t size) {
  return size == kFileSize && header_matches(data, size);
}

void begin_tracking_write(KyvBridge& bridge) {
  atomic(bridge.trackingSequence).fetch_add(1, std::memory_order_seq_cst);
}

void end_tracking_write(KyvBridge& bridge) {
  atomic(bridge.trackingSequence).fetch_add(1, std::memory_order_release);
}

void post_haptic(KyvBridge& bridge, const HapticRequest& request) {
  atomic(bridge.hapticSequence).fetch_add(1, std::memory_order_seq_cst);
  bridge.hapticHand = request.hand;
  bridge.hapticDuration = request.durationNs;
  // Frequency and amplitude travel as one 8-byte store.
  float pair[2] = {request.frequency, request.amplitude};
  std::memcpy(&bridge.hapticFrequency, pair, sizeof pair);
  atomic(bridge.hapticSequence).fetch_add(1, std::memory_order_seq_cst);
}

// Works like read_tracking but returns early when the counter equals `last_forwarded`. For
// example, with last_forwarded 4 and one new post, the counter reads 6 and the request is returned
// with sequence 6.
std::optional<HapticRead> read_new_haptic(const KyvBridge& bridge, std::uint64_t last_forwarded) {
  for (int attempt = 0; attempt < kTrackingReadAttempts; ++attempt) {
    const std::uint64_t before = atomic(bridge.hapticSequence).load(std::memory_order_acquire);
    if (before == last_forwarded) return std::nullopt;
    if (before & 1u) continue;  // a request is being written
    HapticRead read{before, {}};
    read.request.hand = bridge.hapticHand;
    read.request.durationNs = bridge.hapticDuration;
    read.request.frequency = bridge.hapticFrequency;
    read.request.amplitude = bridge.hapticAmplitude;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (atomic(bridge.hapticSequence).load(std::memory_order_relaxed) == before) return read;
  }
  return std::nullopt;
}

void count_dropped(KyvBridge& bridge) {
  atomic(bridge.framesDropped).fetch_add(1, std::memory_order_relaxed);
}

// Slots are tried in order 0, 1, 2, so the lowest free one wins.
std::optional<std::size_t> claim_free_slot(KyvBridge& bridge) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    std::uint32_t expected = kSlotFree;
    if (atomic(bridge.slots[i].slotState).compare_exchange_strong(expected, kSlotWriting)) return i;
  }
  count_dropped(bridge);
  return std::nullopt;
}

void publish_slot(KyvBridge& bridge, std::size_t slot) {
  atomic(bridge.framesWritten).fetch_add(1, std::memory_order_relaxed);
  atomic(bridge.slots[slot].slotState).store(kSlotReady, std::memory_order_release);
}

void abandon_slot(KyvBridge& bridge, std::size_t slot) {
  atomic(bridge.slots[slot].slotState).store(kSlotFree, std::memory_order_release);
}

// Example: with slots ready at frame indices 7 and 9, the slot holding 9 is taken, and 7 is freed
// and counted as dropped.
std::optional<std::size_t> take_newest_ready_slot(KyvBridge& bridge) {
  std::optional<std::size_t> chosen;
  std::uint64_t newest = 0;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (atomic(bridge.slots[i].slotState).load(std::memory_order_acquire) != kSlotReady) continue;
    const std::uint64_t index = bridge.slots[i].frameIndex;
    if (!chosen || index > newest) {
      chosen = i;
      newest = index;
    }
  }
  if (!chosen) return std::nullopt;

  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (i == *chosen) continue;
    auto state = atomic(bridge.slots[i].slotState);
    // A slot with an equal index is not dropped, so two ready slots with the same index both stay
    // ready.
    if (state.load(std::memory_order_acquire) != kSlotReady || bridge.slots[i].frameIndex >= newest) continue;
    std::uint32_t expected = kSlotReady;
    if (state.compare_exchange_strong(expected, kSlotFree)) count_dropped(bridge);
  }

  std::uint32_t expected = kSlotReady;
  // Fails, giving nullopt, if the chosen slot stopped being ready after the scan.
  if (!atomic(bridge.slots[*chosen].slotState).compare_exchange_strong(expected, kSlotEncoding)) {
    return std::nullopt;
  }
  return chosen;
}

void release_slot(KyvBridge& bridge, std::size_t slot) {
  atomic(bridge.slots[slot].slotState).store(kSlotFree, std::memory_order_release);
}

// Only an exact repeat is refused. With last 500, index 501 or a restarted 1 both pass, while 500
// does not.
bool is_new_frame(std::uint64_t last_accepted, std::uint64_t frame_index) {
  return frame_index != last_accepted;
}

}  // namespace kyv::bridge
