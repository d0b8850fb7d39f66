/*
 * Turns JSON event lines polled from the engine into bridge state and sink calls. run_pass polls
 * up to kEventsPerPass events into one reused buffer, and apply parses each event and dispatches
 * on its name. Connection events count headsets and set the bridge's connected flag; tracking
 * writes the timestamp and three device poses between the bridge's tracking-write calls; views
 * update each eye's pose and field of view; buttons map engine input ids to input slots. The
 * validators leave bridge values untouched on bad input, except that a failed pose loses its valid
 * flag. A restart or shutdown event stops the pass.
 */
#include "event_intake.hpp"

#include "orvo/common/frame_stamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kyv::streamer {

using bridge::atomic;
using bridge::KyvPose;
using nlohmann::json;

namespace {

// One shared null that every lookup returns by reference when a key or index is absent, so member
// and entry can be chained without checks. It has static storage so those references never dangle.
const json kNull;

// Entry `index` of an array member, or null when the member is no array or too short.
const json& entry(const json& object, const char* key, std::size_t index) {
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array() || found->size() <= index) return kNull;
  return (*found)[index];
}

const json& member(const json& object, const char* key) {
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// The number as a finite 32-bit float.
std::optional<float> finite_float(const json& value) {
  if (!value.is_number()) return std::nullopt;
  // The value is converted through double, so a number beyond float range, for example 1e39,
  // becomes infinity and is refused here.
  const float f = static_cast<float>(value.get<double>());
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// Fills `out` from an array of exactly N finite numbers.
template <std::size_t N>
bool finite_floats(const json& value, float (&out)[N]) {
  if (!value.is_array() || value.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const auto f = finite_float(value[i]);
    if (!f) return false;
    out[i] = *f;
  }
  return true;
}

void print_line(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fputc('\n', out);
}

}  // namespace

InputIds build_input_ids(const EngineApi& api) {
  InputIds ids{};
  // Each id is stored at the slot's own index field; an index no slot names stays 0.
  for (const bridge::InputSlot& slot : bridge::kInputSlots) ids[slot.index] = api.path_id(slot.path);
  return ids;
}

bool update_pose(KyvPose& pose, const json& value) {
  // Cleared first, so every early return leaves the pose invalid while q and p keep their old
  // values.
  pose.valid = 0;
  float q[4], p[3];
  if (!finite_floats(member(value, "q"), q)) return false;
  const float length2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // The squared length must lie in [0.25, 4], a length from 0.5 to 2. For example, q = (0,0,0,2)
  // has length2 4, is accepted, and is stored as (0,0,0,1) after dividing by 2.
  if (!std::isfinite(length2) || length2 < 0.25f || length2 > 4.0f) return false;
  if (!finite_floats(member(value, "p"), p)) return false;
  for (float v : p) {
    if (std::fabs(v) > 10000.0f) return false;
  }
  const float length = std::sqrt(length2);
  for (int i = 0; i < 4; ++i) pose.q[i] = q[i] / length;
  std::memcpy(pose.p, p, sizeof p);
  pose.valid = 1;
  return true;
}

bool update_fov(float (&fov)[4], const json& value) {
  float angles[4];
  if (!finite_floats(value, angles)) return false;
  for (float a : angles) {
    // Every angle's magnitude must stay below 1.56 radians, and then left must be below right and
    // down below up. For example, [-0.8, 0.8, 0.7, -0.7] passes.
    if (!(std::fabs(a) < 1.56f)) return false;
  }
  const float left = angles[0], right = angles[1], up = angles[2], down = angles[3];
  if (!(left < right) || !(down < up)) return false;
  std::memcpy(fov, angles, sizeof angles);
  return true;
}

std::optional<std::uint64_t> parse_input_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // An empty string is refused. Leading zeros are accepted, so "007" gives 7.
  if (text.empty()) return std::nullopt;
  std::uint64_t id = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks for overflow before multiplying: id * 10 + digit fits only when id <= (max - digit) /
    // 10. So 18446744073709551615 is accepted and 18446744073709551616 is refused.
    if (id > (kMax - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

EventIntake::EventIntake(const EngineApi& api, bridge::KyvBridge& bridge, FrameSink& sink,
                         const InputIds& ids, std::FILE* out)
    : api_(api), bridge_(bridge), sink_(sink), ids_(ids), out_(out), buffer_(kEventBufferBytes) {}

IntakeResult EventIntake::run_pass() {
  for (int i = 0; i < kEventsPerPass; ++i) {
    const std::int64_t length = api_.poll(buffer_.data(), buffer_.size());
    // A zero or negative length means no event is waiting and ends the pass early.
    if (length < 1) break;
    // The engine promises length < capacity; never read past what it could have written.
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(length), buffer_.size() - 1);
    if (!apply(buffer_.data(), size)) {
      std::fwrite(buffer_.data(), 1, size, out_);
      std::fputc('\n', out_);
      return IntakeResult::kEngineRequest;
    }
    // Flushed after each applied event, so the lines printed for connection events are written out
    // within the same pass.
    std::fflush(out_);
  }
  return IntakeResult::kContinue;
}

// False for an event that ends the main loop.
bool EventIntake::apply(const char* text, std::size_t length) {
  // Parsing without exceptions turns bad JSON into a discarded value. member returns null for it,
  // so a malformed line is ignored and the pass continues.
  const json event = json::parse(text, text + length, nullptr, /*allow_exceptions=*/false);
  const json& name_value = member(event, "event");
  if (!name_value.is_string()) return true;
  const auto& name = name_value.get_ref<const std::string&>();

  if (name == "connected") {
    ++connections_;
    atomic(bridge_.connected).store(1, std::memory_order_release);
    // Each connection, not only the first, asks the sink for a key frame.
    sink_.request_key_frame();
    print_line(out_, R"({"event":"connected"})");
  } else if (name == "disconnected") {
    // The engine tells each connection's end: a headset is still connected until the last one.
    if (connections_ > 0) --connections_;
    // A disconnect at a count of zero changes nothing; the flag is cleared only when the count
    // reaches zero.
    if (connections_ == 0) atomic(bridge_.connected).store(0, std::memory_order_release);
    print_line(out_, R"({"event":"disconnected"})");
  } else if (name == "tracking") {
    apply_tracking(event);
  } else if (name == "views") {
    apply_views(event);
  } else if (name == "buttons") {
    apply_buttons(event);
  } else if (name == "idr") {
    sink_.request_key_frame();
  } else if (name == "restart" || name == "shutdown") {
    return false;
  }
  return true;
}

void EventIntake::apply_tracking(const json& event) {
  bridge::begin_tracking_write(bridge_);
  const json& timestamp = member(event, "timestamp");
  // A missing, negative or fractional timestamp is stored as 0.
  bridge_.trackingTimestamp = timestamp.is_number_unsigned() ? timestamp.get<std::uint64_t>() : 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // A short array counts its missing entries as unknown, like null.
    const json& pose = entry(event, "poses", i);
    if (pose.is_null()) {
      bridge_.devicePoses[i].valid = 0;
    } else {
      // A present but malformed pose also loses its valid flag, inside update_pose.
      update_pose(bridge_.devicePoses[i], pose);
    }
  }
  bridge::end_tracking_write(bridge_);
  orvo::frame_stamps::note(orvo::frame_stamps::Stage::bridge_sample, bridge_.trackingTimestamp);
}

void EventIntake::apply_views(const json& event) {
  for (std::size_t eye = 0; eye < 2; ++eye) {
    const json& view = entry(event, "views", eye);
    // A missing view is null, so that eye's pose is marked invalid while update_fov leaves its
    // field of view as it was.
    update_pose(bridge_.viewPoses[eye], view);
    update_fov(bridge_.viewFov[eye], member(view, "fov"));
  }
}

void EventIntake::apply_buttons(const json& event) {
  const json& values = member(event, "values");
  if (!values.is_array()) return;
  for (const json& element : values) {
    const auto id = parse_input_id(member(element, "id"));
    if (!id) continue;
    // Every slot with a matching id gets the value, so duplicate ids update several slots. An id
    // that matches no slot changes nothing.
    for (std::size_t k = 0; k < ids_.size(); ++k) {
      if (ids_[k] != *id) continue;
      const json& given = member(element, "value");
      float value = given.is_number() ? static_cast<float>(given.get<double>()) : 0.0f;
      value = std::clamp(value, -1.0f, 1.0f);
      // A NaN passes through clamp unchanged, so it is replaced by 0 here. A number beyond float
      // range becomes an infinity, which clamp has already turned into -1 or 1.
      if (!std::isfinite(value)) value = 0.0f;
      bridge_.inputValues[k] = value;
    }
  }
}

}  // namespace kyv::streamer
