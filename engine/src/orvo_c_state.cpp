/*
 * Keeps the older C interface's process-wide state, each value behind its own ranked lock, and
 * runs the exported functions' work on it. `initialize` stores a fresh server core context and the
 * receiver of its events. The context operations run under the slot's read lock through
 * `with_context`, and they do nothing when the slot is empty. `poll_event` turns events into
 * records and queues button batches, which `get_buttons` then hands over. `restart` and `shutdown`
 * take the context out under the write lock and end it only after that lock is released.
 */
#include "orvo_c_state.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "engine.hpp"
#include "orvo/common/log.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/tracking/tracking_manager.hpp"
#include "orvo_c_records.hpp"
#include "orvo_c_session.hpp"

namespace kyv_mac_orvo::c_api {

namespace {

using orvo_server_core::LockRank;
using orvo_server_core::Mutex;
using orvo_server_core::RwLock;
using orvo_server_core::ServerCoreContext;

constexpr std::string_view kTarget = "orvo_server_core::c_api";

// The four values, created empty on first use and never destroyed: a context still stored at exit
// is not shut down by the exit.
RwLock<std::unique_ptr<ServerCoreContext>>& SERVER_CORE_CONTEXT() {
  static auto* context = new RwLock<std::unique_ptr<ServerCoreContext>>(LockRank::CApiContext);
  return *context;
}

Mutex<std::optional<orvo_server_core::CoreEventReceiver>>& EVENTS_RECEIVER() {
  static auto* receiver =
      new Mutex<std::optional<orvo_server_core::CoreEventReceiver>>(LockRank::CApiEventsReceiver);
  return *receiver;
}

Mutex<ButtonBatches>& BUTTONS_QUEUE() {
  static auto* queue = new Mutex<ButtonBatches>(LockRank::CApiButtonsQueue);
  return *queue;
}

Mutex<TagTimestamps>& LATEST_TAG_TIMESTAMPS() {
  static auto* timestamps = new Mutex<TagTimestamps>(LockRank::CApiTagTimestamps);
  return *timestamps;
}

// Runs `body` with the context under the slot's read lock; `without` when there is none.
template <class R, class F>
R with_context(R without, F&& body) {
  const auto slot = SERVER_CORE_CONTEXT().read();
  // An empty slot returns `without`, so each caller chooses what "no context" reports: 0 for the
  // void operations, false for the queries. The read guard stays held while `body` runs, so
  // `take_context` and `initialize` wait for running operations before they remove the context.
  if (!*slot) return without;
  return body(**slot);
}

std::unique_ptr<ServerCoreContext> take_context() {
  auto slot = SERVER_CORE_CONTEXT().write();
  // Swaps in null under the write lock and returns the old context, so the caller destroys or
  // restarts it after the guard has gone out of scope.
  return std::exchange(*slot, nullptr);
}

}  // namespace

void initialize_environment(const std::filesystem::path& config_folder,
                            const std::filesystem::path& log_folder) {
  orvo::Layout layout;
  layout.config_dir = config_folder;
  layout.log_dir = log_folder;
  // A failure is only logged; the caller gets no result to check.
  if (auto stored = orvo_server_core::initialize_environment(std::move(layout)); !stored)
    orvo::log::error(kTarget, "{}", stored.error());
}

void initialize_logging(const std::optional<std::filesystem::path>& session_log,
                        const std::optional<std::filesystem::path>& crash_log) {
  if (auto installed = orvo_server_core::init_logging(session_log, crash_log, debug_groups()); !installed)
    orvo::log::error(kTarget, "{}", installed.error());
}

OrvoTargetConfig initialize() {
  // `create` yields the context together with the receiver of its events; both replace the
  // previous pair.
  auto [context, receiver] = ServerCoreContext::create();
  std::unique_ptr<ServerCoreContext> old;
  {
    auto slot = SERVER_CORE_CONTEXT().write();
    old = std::exchange(*slot, std::move(context));
  }
  // Shut down with no lock held: the other functions go on with the new context meanwhile.
  old.reset();
  *EVENTS_RECEIVER().lock() = std::move(receiver);
  // Read from the session manager, not from the new context.
  return target_config();
}

void start_connection() {
  // The lambda returns 0 only to give `with_context` a result type; the value is discarded.
  with_context(0, [](ServerCoreContext& context) {
    context.start_connection();
    return 0;
  });
}

bool poll_event(OrvoEvent& out, std::uint64_t timeout_ns) {
  // Held while waiting: pollers take turns. The batches' lock is taken inside (receiver first).
  auto receiver = EVENTS_RECEIVER().lock();
  if (!*receiver) return false;
  // `wait_duration` keeps a very large timeout, e.g. UINT64_MAX, within what the clock can add to
  // the present.
  auto event = (*receiver)->recv_timeout(wait_duration(timeout_ns));
  if (!event) return false;
  const auto record = event_to_capi(std::move(*event), BUTTONS_QUEUE());
  // A kind the interface does not report is taken from the channel and gives false.
  if (!record) return false;
  out = *record;
  return true;
}

std::uint64_t get_buttons(OrvoButtonEntry* out_entries) {
  return c_api::get_buttons(BUTTONS_QUEUE(), out_entries);
}

bool periodic_log_due(const std::string& tag) {
  // The tag map's lock is held for the whole check and update, so two threads with the same tag
  // cannot both be told to log at once.
  return periodic_log_due(*LATEST_TAG_TIMESTAMPS().lock(), tag, std::chrono::steady_clock::now());
}

bool get_device_motion(std::uint64_t device_id, std::uint64_t sample_timestamp_ns, OrvoDeviceMotion& out) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto motion = context.get_device_motion(device_id, nanoseconds(sample_timestamp_ns));
    if (!motion) return false;
    out = motion_to_capi(*motion);
    return true;
  });
}

bool get_hand_skeleton(std::uint8_t hand, std::uint64_t sample_timestamp_ns, OrvoPose* out_joints) {
  return with_context(false, [&](ServerCoreContext& context) {
    // Only the lowest bit counts: 0, 2, … select the left hand and 1, 3, … the right.
    const auto which = (hand & 1) == 0 ? orvo_server_core::HandType::Left : orvo_server_core::HandType::Right;
    const auto skeleton = context.get_hand_skeleton(which, nanoseconds(sample_timestamp_ns));
    if (!skeleton) return false;
    // `out_joints` must have room for `skeleton->size()` poses, and every one of them is written.
    for (std::size_t i = 0; i < skeleton->size(); ++i) out_joints[i] = pose_to_capi((*skeleton)[i]);
    return true;
  });
}

void send_haptics(std::uint64_t device_id, float duration_s, float frequency, float amplitude) {
  // An invalid duration drops the pulse before the context is looked up; e.g. -1 s or NaN sends
  // nothing.
  const auto duration = haptics_duration(duration_s);
  if (!duration) return;
  with_context(0, [&](ServerCoreContext& context) {
    context.send_haptics(orvo_packets::Haptics{
        .device_id = device_id, .duration = *duration, .frequency = frequency, .amplitude = amplitude});
    return 0;
  });
}

void set_video_config_nals(std::uint8_t codec, std::vector<std::uint8_t> bytes) {
  using orvo_protocol_values::CodecType;
  // 0 selects H.264, 1 selects HEVC, and any other value selects AV1.
  const CodecType type = codec == 0 ? CodecType::H264 : codec == 1 ? CodecType::Hevc : CodecType::AV1;
  with_context(0, [&](ServerCoreContext& context) {
    context.set_video_config_nals(std::move(bytes), type);
    return 0;
  });
}

void send_video_nal(std::uint64_t timestamp_ns, std::vector<std::uint8_t> bytes, bool is_idr) {
  with_context(0, [&](ServerCoreContext& context) {
    context.send_video_nal(nanoseconds(timestamp_ns), std::move(bytes), is_idr);
    return 0;
  });
}

bool get_dynamic_encoder_params(OrvoDynamicEncoderParams& out) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto params = context.get_dynamic_encoder_params();
    if (!params) return false;
    out = OrvoDynamicEncoderParams{.bitrate_bps = params->bitrate_bps, .framerate = params->framerate};
    return true;
  });
}

void report_composed(std::uint64_t timestamp_ns, std::uint64_t offset_ns) {
  with_context(0, [&](ServerCoreContext& context) {
    context.report_composed(nanoseconds(timestamp_ns), nanoseconds(offset_ns));
    return 0;
  });
}

void report_present(std::uint64_t timestamp_ns, std::uint64_t offset_ns) {
  with_context(0, [&](ServerCoreContext& context) {
    context.report_present(nanoseconds(timestamp_ns), nanoseconds(offset_ns));
    return 0;
  });
}

bool duration_until_next_vsync(std::uint64_t& out_ns) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto duration = context.duration_until_next_vsync();
    if (!duration) return false;
    out_ns = static_cast<std::uint64_t>(duration->count());
    return true;
  });
}

void restart() {
  // Without a context nothing happens; otherwise the server core restarts the taken context after
  // the slot's write lock has been released.
  if (auto context = take_context()) ServerCoreContext::restart(std::move(context));
}

void shutdown() {
  // Destroying the taken context outside the slot's lock shuts it down; an empty slot makes this a
  // no-op.
  take_context().reset();
}

}  // namespace kyv_mac_orvo::c_api
