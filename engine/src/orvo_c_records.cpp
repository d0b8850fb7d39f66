/*
 * Converts server core values into the C interface's fixed-layout records, and static_asserts pin
 * their sizes and offsets. Events are flattened into a 96-byte OrvoEvent whose payload is written
 * with memcpy at fixed byte offsets. Button entries do not travel in the event; they go onto a
 * shared queue, and a later get_buttons call takes them off in two steps: a size query, then a
 * copy. Helpers also throttle periodic logs per tag, turn haptic durations in seconds into whole
 * seconds and nanoseconds, and cap wait times.
 */
#include "orvo_c_records.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <variant>

namespace kyv_mac_orvo::c_api {

// The records as hosts of the interface lay them out: little-endian, natural alignment, no packing.
static_assert(sizeof(OrvoPose) == 28 && offsetof(OrvoPose, orientation) == 0 &&
              offsetof(OrvoPose, position) == 16);
static_assert(sizeof(OrvoFov) == 16 && offsetof(OrvoFov, left) == 0 && offsetof(OrvoFov, right) == 4 &&
              offsetof(OrvoFov, up) == 8 && offsetof(OrvoFov, down) == 12);
static_assert(sizeof(OrvoDeviceMotion) == 52 && offsetof(OrvoDeviceMotion, pose) == 0 &&
              offsetof(OrvoDeviceMotion, linear_velocity) == 28 &&
              offsetof(OrvoDeviceMotion, angular_velocity) == 40);
static_assert(sizeof(OrvoButtonEntry) == 16 && alignof(OrvoButtonEntry) == 8 &&
              offsetof(OrvoButtonEntry, id) == 0 && offsetof(OrvoButtonEntry, value) == 8 &&
              sizeof(OrvoButtonValue) == 4 && sizeof(bool) == 1);
static_assert(sizeof(OrvoTargetConfig) == 16 &&
              offsetof(OrvoTargetConfig, target_eye_resolution_height) == 4 &&
              offsetof(OrvoTargetConfig, eye_resolution_width) == 8 &&
              offsetof(OrvoTargetConfig, eye_resolution_height) == 12);
static_assert(sizeof(OrvoDynamicEncoderParams) == 8 && offsetof(OrvoDynamicEncoderParams, framerate) == 4);
static_assert(sizeof(OrvoEvent) == 96 && alignof(OrvoEvent) == 8);
static_assert(std::is_trivially_copyable_v<OrvoEvent> && std::is_trivially_copyable_v<OrvoButtonEntry>);

namespace {

using orvo_server_core::ServerCoreEvent;

// Lets several lambdas act as one visitor: each lambda's call operator is brought into the
// combined type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Byte offsets of the payloads, as the interface defines them.
template <class T>
void put(OrvoEvent& event, std::size_t offset, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  // A byte copy avoids a misaligned or type-punned store into the byte array. The largest write, a
  // 16-byte fov at offset 76, ends at 92.
  std::memcpy(event.bytes + offset, &value, sizeof(T));
}

}  // namespace

OrvoPose pose_to_capi(const orvo::Pose& pose) {
  // Orientation comes first to match the record: the quaternion at offset 0, the position at 16.
  return OrvoPose{
      .orientation = {pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w},
      .position = {pose.position.x, pose.position.y, pose.position.z},
  };
}

OrvoFov fov_to_capi(const orvo::Fov& fov) {
  return OrvoFov{.left = fov.left, .right = fov.right, .up = fov.up, .down = fov.down};
}

OrvoDeviceMotion motion_to_capi(const orvo::DeviceMotion& motion) {
  const auto& l = motion.linear_velocity;
  const auto& a = motion.angular_velocity;
  return OrvoDeviceMotion{
      .pose = pose_to_capi(motion.pose),
      .linear_velocity = {l.x, l.y, l.z},
      .angular_velocity = {a.x, a.y, a.z},
  };
}

std::uint64_t front_batch_size(const ButtonBatches& queue) {
  // An empty queue reports 0, the same as an empty batch.
  return queue.empty() ? 0 : queue.front().size();
}

std::optional<OrvoEvent> event_to_capi(ServerCoreEvent event,
                                       orvo_server_core::Mutex<ButtonBatches>& buttons) {
  OrvoEvent out{};
  // The helper stores the kind's tag and returns true, so each reported branch ends in a single
  // expression.
  const auto kind = [&](OrvoEventKind k) {
    out.kind = static_cast<std::uint8_t>(k);
    return true;
  };
  const bool reported = std::visit(
      Overloaded{
          [](ServerCoreEvent::SetOpenvrProperty&) { return false; },
          [](ServerCoreEvent::GameRenderLatencyFeedback&) { return false; },
          [&](ServerCoreEvent::ClientConnected&) { return kind(ORVO_EVENT_CLIENT_CONNECTED); },
          [&](ServerCoreEvent::ClientDisconnected&) { return kind(ORVO_EVENT_CLIENT_DISCONNECTED); },
          [&](ServerCoreEvent::Battery& e) {
            // Battery data: the 8-byte id at 8, the gauge at 16, and the plugged flag as one byte
            // at 20.
            put(out, 8, e.info.device_id);
            put(out, 16, e.info.gauge_value);
            put(out, 20, static_cast<std::uint8_t>(e.info.is_plugged ? 1 : 0));
            return kind(ORVO_EVENT_BATTERY);
          },
          [&](ServerCoreEvent::PlayspaceSync& e) {
            put(out, 4, e.size.x);
            put(out, 8, e.size.y);
            return kind(ORVO_EVENT_PLAYSPACE_SYNC);
          },
          [&](ServerCoreEvent::Views& e) {
            // Two 28-byte poses at 4 and 32 (4 + 28), then two 16-byte fovs at 60 (32 + 28) and
            // 76.
            put(out, 4, pose_to_capi(e.poses[0]));
            put(out, 32, pose_to_capi(e.poses[1]));
            put(out, 60, fov_to_capi(e.fovs[0]));
            put(out, 76, fov_to_capi(e.fovs[1]));
            return kind(ORVO_EVENT_VIEWS);
          },
          [&](ServerCoreEvent::Tracking& e) {
            put(out, 8, static_cast<std::uint64_t>(e.sample_timestamp.count()));
            return kind(ORVO_EVENT_TRACKING);
          },
          [&](ServerCoreEvent::Buttons& e) {
            // The entries move onto the queue under its lock, and the event only tells the host
            // that a batch is waiting.
            buttons.lock()->push_back(std::move(e.entries));
            return kind(ORVO_EVENT_BUTTONS);
          },
          [&](ServerCoreEvent::RequestIdr&) { return kind(ORVO_EVENT_REQUEST_IDR); },
          [&](ServerCoreEvent::CaptureFrame&) { return kind(ORVO_EVENT_CAPTURE_FRAME); },
          [&](ServerCoreEvent::RestartPending&) { return kind(ORVO_EVENT_RESTART_PENDING); },
          [&](ServerCoreEvent::ShutdownPending&) { return kind(ORVO_EVENT_SHUTDOWN_PENDING); },
      },
      event.value);
  if (!reported) return std::nullopt;
  return out;
}

std::uint64_t get_buttons(orvo_server_core::Mutex<ButtonBatches>& queue, OrvoButtonEntry* out_entries) {
  // The number this thread was last given: the room its buffer has.
  thread_local std::optional<std::uint64_t> room;
  auto batches = queue.lock();
  const std::uint64_t count = front_batch_size(*batches);
  if (out_entries == nullptr) {
    // The size given here is remembered as the room in this thread's buffer.
    room = count;
    return count;
  }
  if (batches->empty()) return 0;
  // Example: a thread was told 3, but the front batch now holds 5. The call gives 0, the batch
  // stays queued and the room stays 3. A thread with no earlier query has no room on record, so
  // its batch is copied without this check.
  if (room && count > *room) return 0;
  // Once a batch is taken, the room is forgotten and the next copy needs a fresh query.
  room.reset();
  const auto batch = std::move(batches->front());
  batches->pop_front();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Only the value's own bytes are written: one byte for a binary button, four for a scalar.
    OrvoButtonEntry& out = out_entries[i];
    out.id = batch[i].path_id;
    std::visit(Overloaded{
                   [&](const orvo_packets::ButtonValue::Binary& binary) { out.value.binary = binary.value; },
                   [&](const orvo_packets::ButtonValue::Scalar& scalar) { out.value.scalar = scalar.value; },
               },
               batch[i].value.value);
  }
  // The count is the number of entries written, the whole batch.
  return count;
}

bool periodic_log_due(TagTimestamps& stamps, const std::string& tag,
                      std::chrono::steady_clock::time_point now) {
  // The first call for a tag only records the time and gives false.
  auto [entry, added] = stamps.try_emplace(tag, now);
  // Example: stamped at t0, a call at t0+0.5 s gives false; at t0+1.2 s it gives true and the
  // stamp becomes t0+1 s. After a long silence the stamp lags behind, so several calls in a row
  // are due until it catches up.
  if (added || entry->second + std::chrono::seconds(1) >= now) return false;
  entry->second += std::chrono::seconds(1);
  return true;
}

std::optional<orvo_packets::Duration> haptics_duration(float seconds) {
  // 2^64 seconds and more do not fit the whole seconds of a duration.
  if (!std::isfinite(seconds) || seconds < 0.0f || seconds >= 18446744073709551616.0f) return std::nullopt;
  const float whole = std::floor(seconds);
  auto secs = static_cast<std::uint64_t>(whole);
  // Example: 1.25 s gives whole 1 and a fraction of 0.25, so nanos is 250000000.
  auto nanos = static_cast<std::uint32_t>(std::lround(static_cast<double>(seconds - whole) * 1e9));
  if (nanos >= 1'000'000'000u) {
    // A rounded fraction that reaches a full second carries into secs, unless secs has no room
    // left.
    if (secs == UINT64_MAX) return std::nullopt;
    ++secs;
    nanos -= 1'000'000'000u;
  }
  return orvo_packets::Duration{.secs = secs, .nanos = nanos};
}

std::chrono::nanoseconds wait_duration(std::uint64_t nanoseconds) {
  // About a hundred years: added to the monotonic clock's present, it cannot overflow.
  constexpr std::uint64_t longest = std::uint64_t{1} << 61;
  // Larger requests, UINT64_MAX among them, become 2^61 ns, which fits the signed 64-bit count.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(nanoseconds, longest)));
}

}  // namespace kyv_mac_orvo::c_api
