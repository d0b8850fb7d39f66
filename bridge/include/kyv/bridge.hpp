#pragma once

// The bridge file shared by the streamer, the OpenXR runtime (inside Wine) and the launcher: its
// fixed binary layout, the lock-free protocols on top of it, and the values the programs must agree
// on (version, limits, pixel formats, slot shape, input slots); the names and eye sizes the
// processes share are the contract's (kyv/contract.hpp). Every program includes
// this one header, so none of it can drift between them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "kyv/contract.hpp"
#include "kyv/input_slots.hpp"

namespace kyv::bridge {

inline constexpr std::uint32_t kMagic = 0x4B595631;  // "KYV1", most significant byte first
// The layout's version: in the header, and in the streamer's ready file (contract::kReadyFile) as
// contract::kReadyBridgeVersion.
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kSlotCount = 3;
inline constexpr std::size_t kFileSize = 100'663'800;
// The launcher's snapshot reads only this much of the header.
inline constexpr std::size_t kSnapshotBytes = 56;

// ---- limits -----------------------------------------------------------------------------------

// The file is sized for the largest eye size a run can have (the contract lists them).
inline constexpr std::uint32_t kMaxEyeSize = contract::kLargestEyeSize;
inline constexpr std::uint32_t kBytesPerPixel = 4;
// A slot holds the two eyes side by side.
inline constexpr std::uint32_t kMaxFrameWidth = 2 * kMaxEyeSize;
inline constexpr std::size_t kPixelBytes = std::size_t{kMaxFrameWidth} * kMaxEyeSize * kBytesPerPixel;

// ---- pixel formats ----------------------------------------------------------------------------

// The swapchain formats the runtime offers, as DXGI_FORMAT values. Whatever the game renders in, a
// slot holds BGRA.
inline constexpr std::int64_t kFormatRgba = 28;      // DXGI_FORMAT_R8G8B8A8_UNORM
inline constexpr std::int64_t kFormatRgbaSrgb = 29;  // DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
inline constexpr std::int64_t kFormatBgra = 87;      // DXGI_FORMAT_B8G8R8A8_UNORM
inline constexpr std::int64_t kFormatBgraSrgb = 91;  // DXGI_FORMAT_B8G8R8A8_UNORM_SRGB

// Whether pixels of `format` must have their red and blue bytes exchanged on their way into a slot.
constexpr bool is_rgba_format(std::int64_t format) {
  return format == kFormatRgba || format == kFormatRgbaSrgb;
}

// ---- layout -----------------------------------------------------------------------------------

struct KyvPose {
  float q[4];  // orientation x, y, z, w
  float p[3];  // position in metres
  std::uint32_t valid;
};

enum SlotState : std::uint32_t {
  kSlotFree = 0,
  kSlotWriting = 1,  // runtime fills it
  kSlotReady = 2,
  kSlotEncoding = 3,  // streamer copies it out
};

struct KyvSlot {
  std::uint32_t slotState;  // atomic
  std::uint32_t reserved;
  std::uint64_t frameIndex;
  std::uint64_t sampleTime;  // ns
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;
  std::uint32_t byteSize;
  std::uint8_t pixels[kPixelBytes];  // BGRA, left eye then right eye side by side
};

// What a slot's header says of a frame of one eye size: both eyes side by side, rows without gaps.
struct SlotShape {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t stride;  // bytes per row
  std::uint32_t byteSize;

  friend bool operator==(const SlotShape&, const SlotShape&) = default;
};

constexpr SlotShape slot_shape(std::uint32_t eye_size) {
  const std::uint32_t stride = 2 * eye_size * kBytesPerPixel;
  return {2 * eye_size, eye_size, stride, stride * eye_size};
}

static_assert(slot_shape(kMaxEyeSize).byteSize == kPixelBytes);

// Fields marked atomic are only touched through std::atomic_ref (see atomic() below); the struct
// itself stays plain so that it maps directly onto the file's bytes.
struct KyvBridge {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t connected;          // atomic
  std::uint32_t stopped;            // atomic
  std::uint64_t trackingSequence;   // atomic; odd while the tracking sample is being written
  std::uint64_t trackingTimestamp;  // ns
  std::uint64_t framesWritten;      // atomic
  std::uint64_t framesEncoded;      // atomic
  std::uint64_t framesDropped;      // atomic
  KyvPose devicePoses[3];           // head, left hand, right hand
  KyvPose viewPoses[2];             // left eye, right eye, relative to the head
  float viewFov[2][4];              // per eye: left, right, up, down (radians)
  float inputValues[kInputCount];   // the input slots of input_slots.def
  std::uint64_t hapticSequence;     // atomic
  std::uint32_t hapticHand;         // 0 left, 1 right
  std::uint32_t reserved0;
  std::uint64_t hapticDuration;  // ns
  float hapticFrequency;         // Hz
  float hapticAmplitude;         // 0..1
  std::uint32_t reserved;
  std::uint32_t runtimeAttached;
  KyvSlot slots[kSlotCount];
};

static_assert(std::is_standard_layout_v<KyvBridge> && std::is_trivially_copyable_v<KyvBridge>);
static_assert(sizeof(KyvPose) == 32 && alignof(KyvPose) == 4);
static_assert(offsetof(KyvPose, p) == 16 && offsetof(KyvPose, valid) == 28);
static_assert(sizeof(KyvSlot) == 33'554'472 && alignof(KyvSlot) == 8);
static_assert(offsetof(KyvSlot, reserved) == 4 && offsetof(KyvSlot, frameIndex) == 8);
static_assert(offsetof(KyvSlot, sampleTime) == 16 && offsetof(KyvSlot, width) == 24);
static_assert(offsetof(KyvSlot, height) == 28 && offsetof(KyvSlot, stride) == 32);
static_assert(offsetof(KyvSlot, byteSize) == 36 && offsetof(KyvSlot, pixels) == 40);
static_assert(offsetof(KyvBridge, version) == 4 && offsetof(KyvBridge, connected) == 8);
static_assert(offsetof(KyvBridge, stopped) == 12 && offsetof(KyvBridge, trackingSequence) == 16);
static_assert(offsetof(KyvBridge, trackingTimestamp) == 24 && offsetof(KyvBridge, framesWritten) == 32);
static_assert(offsetof(KyvBridge, framesEncoded) == 40 && offsetof(KyvBridge, framesDropped) == 48);
static_assert(offsetof(KyvBridge, devicePoses) == 56 && offsetof(KyvBridge, viewPoses) == 152);
static_assert(offsetof(KyvBridge, viewFov) == 216 && offsetof(KyvBridge, inputValues) == 248);
static_assert(offsetof(KyvBridge, hapticSequence) == 344 && offsetof(KyvBridge, hapticHand) == 352);
static_assert(offsetof(KyvBridge, reserved0) == 356 && offsetof(KyvBridge, hapticDuration) == 360);
static_assert(offsetof(KyvBridge, hapticFrequency) == 368 && offsetof(KyvBridge, hapticAmplitude) == 372);
static_assert(offsetof(KyvBridge, reserved) == 376 && offsetof(KyvBridge, runtimeAttached) == 380);
static_assert(offsetof(KyvBridge, slots) == 384);
static_assert(offsetof(KyvBridge, slots) + sizeof(KyvSlot) == 33'554'856);
static_assert(offsetof(KyvBridge, slots) + 2 * sizeof(KyvSlot) == 67'109'328);
static_assert(sizeof(KyvBridge) == kFileSize);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free &&
              std::atomic_ref<std::uint32_t>::is_always_lock_free);

// Atomic access to a field of the mapping. The mapping is writable in every program, so a const
// reference is only a promise of this caller not to write.
template <class T>
std::atomic_ref<T> atomic(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field));
}

// The header's values right after creation (magic and version included); bytes beyond the header
// are zero. Used by the creator and by tests.
void initialise_header(KyvBridge& bridge);

// Header check of a reader: exact size, magic and version. The launcher's snapshot check uses
// header_matches() on at least kSnapshotBytes.
bool header_matches(const void* data, std::size_t size);
bool is_valid_bridge(const void* data, std::size_t size);

// ---- slot shape of an eye size ----------------------------------------------------------------

// Writer side (the runtime): the slot's header describes a frame of `eye_size`.
inline void set_slot_shape(KyvSlot& slot, std::uint32_t eye_size) {
  const SlotShape shape = slot_shape(eye_size);
  slot.width = shape.width;
  slot.height = shape.height;
  slot.stride = shape.stride;
  slot.byteSize = shape.byteSize;
}

// Reader side (the streamer): whether a slot holds a frame of the given eye size.
inline bool slot_matches_eye_size(const KyvSlot& slot, std::uint32_t eye_size) {
  return SlotShape{slot.width, slot.height, slot.stride, slot.byteSize} == slot_shape(eye_size);
}

// ---- tracking sample (sequence counter) -------------------------------------------------------

// Writer side (the streamer only). begin_tracking_write makes the counter odd, end_.. even again.
void begin_tracking_write(KyvBridge& bridge);
void end_tracking_write(KyvBridge& bridge);

inline constexpr int kTrackingReadAttempts = 8;

// Reader side: calls copy() between two readings of the counter, at most 8 attempts without pause;
// true once both readings were equal and even.
template <class Copy>
bool read_tracking(const KyvBridge& bridge, Copy&& copy) {
  for (int attempt = 0; attempt < kTrackingReadAttempts; ++attempt) {
    const std::uint64_t before = atomic(bridge.trackingSequence).load(std::memory_order_acquire);
    if (before & 1u) continue;
    copy();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (atomic(bridge.trackingSequence).load(std::memory_order_relaxed) == before) return true;
  }
  return false;
}

// ---- haptic request ---------------------------------------------------------------------------

struct HapticRequest {
  std::uint32_t hand = 0;
  std::uint64_t durationNs = 0;
  float frequency = 0;
  float amplitude = 0;
};

// Writer side (the runtime). The sequence goes odd while the fields are written and even when the
// request is complete, so a reader can never take half of one request and half of another.
void post_haptic(KyvBridge& bridge, const HapticRequest& request);

struct HapticRead {
  std::uint64_t sequence;
  HapticRequest request;
};

// Reader side (the streamer, once per pass): the newest complete request when its sequence differs
// from `last_forwarded`; nullopt when there is none or the writer is busy (the next pass sees it).
std::optional<HapticRead> read_new_haptic(const KyvBridge& bridge, std::uint64_t last_forwarded);

// ---- frame slots ------------------------------------------------------------------------------

// Runtime: claims the first free slot (0, 1, 2) for writing; nullopt and one dropped frame when
// every slot is busy.
std::optional<std::size_t> claim_free_slot(KyvBridge& bridge);
// Runtime: the slot's pixels and header are written; counts it and makes it ready.
void publish_slot(KyvBridge& bridge, std::size_t slot);
// Runtime: gives a claimed slot back unwritten.
void abandon_slot(KyvBridge& bridge, std::size_t slot);

// Streamer: takes the newest ready slot into state 3 and frees (and counts as dropped) every
// strictly older ready slot. nullopt when no slot is ready or the slot was lost to a race.
std::optional<std::size_t> take_newest_ready_slot(KyvBridge& bridge);
// Streamer: frees a slot it holds in state 3.
void release_slot(KyvBridge& bridge, std::size_t slot);

// Whether a taken frame goes on to the encoder, given the index of the last frame accepted (0 before
// the first). A frame with the same index as the last one is a repeat. A smaller index means that a
// new runtime process attached and restarted its numbering at 1: its frames are accepted from then
// on, instead of being dropped until they overtake the previous process's count.
bool is_new_frame(std::uint64_t last_accepted, std::uint64_t frame_index);

void count_dropped(KyvBridge& bridge);

}  // namespace kyv::bridge
