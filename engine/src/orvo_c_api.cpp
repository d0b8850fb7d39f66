// The engine library's older C interface (the `orvo_` functions): a host runs the server core
// directly through it. Its state is its own (c_api_state.hpp), apart from the engine of the
// `kyv_orvo_` functions. The functions report only through their results; pointers, texts and
// buffer sizes are the caller's to get right, and no exception leaves them.

// The declarations, so that every definition below is checked against the interface's one list.
#include "kyv/orvo_c_api.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "c_text.hpp"
#include "engine.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/text/utf8.hpp"
#include "orvo/common/version.hpp"
#include "orvo/server_core/c_api_state.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/tracking_manager.hpp"
#include "orvo_c_records.hpp"
#include "orvo_c_session.hpp"

namespace {

using kyv_mac_orvo::nanoseconds;
using orvo_server_core::ServerCoreContext;
using orvo_server_core::c_api::BUTTONS_QUEUE;
using orvo_server_core::c_api::EVENTS_RECEIVER;
using orvo_server_core::c_api::LASTEST_TAG_TIMESTAMPS;
using orvo_server_core::c_api::SERVER_CORE_CONTEXT;
namespace records = kyv_mac_orvo::c_api;

constexpr std::string_view kTarget = "orvo_server_core::c_api";

// A log message: invalid UTF-8 replaced, a null pointer as no text.
std::string message_text(const char* text) {
  return text == nullptr ? std::string() : orvo::utf8_lossy(std::string_view(text, std::strlen(text)));
}

template <class R, class F>
R guarded(R on_failure, F&& body) noexcept {
  auto result = orvo::catch_errors(std::forward<F>(body));
  if (result) return *result;
  orvo::log::error(kTarget, "{}", result.error());
  return on_failure;
}

template <class F>
void guarded(F&& body) noexcept {
  const auto result = orvo::catch_errors(std::forward<F>(body));
  if (!result) orvo::log::error(kTarget, "{}", result.error());
}

// Runs `body` with the context under the read lock; `on_missing` without a context.
template <class R, class F>
R with_context(R on_missing, F&& body) noexcept {
  return guarded(on_missing, [&]() -> R {
    const auto slot = SERVER_CORE_CONTEXT().read();
    if (!*slot) return on_missing;
    return body(**slot);
  });
}

template <class F>
void with_context(F&& body) noexcept {
  guarded([&] {
    const auto slot = SERVER_CORE_CONTEXT().read();
    if (*slot) body(**slot);
  });
}

orvo_packets::Bytes copy_bytes(const uint8_t* buffer, int32_t len) {
  if (buffer == nullptr || len <= 0) return {};
  return orvo_packets::Bytes(buffer, buffer + len);
}

}  // namespace

void orvo_initialize_environment(const char* config_dir, const char* log_dir) {
  const auto config = kyv_mac_orvo::c_text(config_dir);
  const auto log = kyv_mac_orvo::c_text(log_dir);
  if (!config || !log) return;
  guarded([&] {
    orvo::Layout layout;
    layout.config_dir = *config;
    layout.log_dir = *log;
    if (auto stored = orvo_server_core::initialize_environment(std::move(layout)); !stored) {
      orvo::log::error(kTarget, "{}", stored.error());
    }
  });
}

void orvo_initialize_logging(const char* session_log_path, const char* crash_log_path) {
  guarded([&] {
    const auto session_log = orvo_server_core::c_api::log_file_argument(session_log_path);
    const auto crash_log = orvo_server_core::c_api::log_file_argument(crash_log_path);
    if (auto installed = orvo_server_core::init_logging(session_log, crash_log, records::debug_groups());
        !installed) {
      orvo::log::error(kTarget, "{}", installed.error());
    }
  });
}

OrvoTargetConfig orvo_initialize(void) {
  return guarded(OrvoTargetConfig{}, [] {
    auto [context, receiver] = ServerCoreContext::create();
    {
      auto slot = SERVER_CORE_CONTEXT().write();
      // The new context exists before the old one is shut down, under the write lock.
      auto old = std::exchange(*slot, std::move(context));
      old.reset();
    }
    *EVENTS_RECEIVER().lock() = std::move(receiver);
    return records::target_config();
  });
}

void orvo_start_connection(void) {
  with_context([](ServerCoreContext& context) { context.start_connection(); });
}

uint64_t orvo_get_settings_json(char* buffer) {
  return guarded(uint64_t{0}, [&] { return records::string_to_c_str(buffer, records::settings_json()); });
}

uint64_t orvo_get_time_ns(void) {
  // Counted from the monotonic clock's own origin (the machine's start here).
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint64_t orvo_path_to_id(const char* path) {
  return path == nullptr ? 0 : orvo::hash_string(std::string_view(path, std::strlen(path)));
}

void orvo_error(const char* message) {
  guarded([&] { orvo::show_e(message_text(message)); });
}

void orvo_warn(const char* message) {
  guarded([&] { orvo::log::warn(kTarget, "{}", message_text(message)); });
}

void orvo_info(const char* message) {
  guarded([&] { orvo::log::info(kTarget, "{}", message_text(message)); });
}

void orvo_dbg_server_impl(const char* message) {
  guarded([&] { orvo::dbg_server_impl("{}", message_text(message)); });
}

void orvo_dbg_encoder(const char* message) {
  guarded([&] { orvo::dbg_encoder("{}", message_text(message)); });
}

void orvo_log_periodically(const char* tag, const char* message) {
  guarded([&] {
    const std::string tag_text = message_text(tag);
    const std::string message_text_ = message_text(message);
    const bool due = records::periodic_log_due(*LASTEST_TAG_TIMESTAMPS().lock(), tag_text,
                                               std::chrono::steady_clock::now());
    if (due) orvo::log::warn(kTarget, "{}: {}", tag_text, message_text_);
  });
}

bool orvo_poll_event(OrvoEvent* out_event, uint64_t timeout_ns) {
  return guarded(false, [&] {
    // Held while waiting: pollers take turns. The queue's lock is taken inside (receiver first).
    auto receiver = EVENTS_RECEIVER().lock();
    if (!*receiver) return false;
    auto event = (*receiver)->recv_timeout(records::wait_duration(timeout_ns));
    if (!event) return false;
    const auto record = records::event_to_capi(std::move(*event), BUTTONS_QUEUE());
    // A kind the interface does not report is taken from the channel and gives false.
    if (!record) return false;
    std::memcpy(out_event, &*record, sizeof(OrvoEvent));
    return true;
  });
}

bool orvo_get_device_motion(uint64_t device_id, uint64_t sample_timestamp_ns, OrvoDeviceMotion* out_motion) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto motion = context.get_device_motion(device_id, nanoseconds(sample_timestamp_ns));
    if (!motion) return false;
    *out_motion = records::motion_to_capi(*motion);
    return true;
  });
}

bool orvo_get_hand_skeleton(uint8_t hand, uint64_t sample_timestamp_ns, OrvoPose* out_joints) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto which = (hand & 1) == 0 ? orvo_server_core::HandType::Left : orvo_server_core::HandType::Right;
    const auto skeleton = context.get_hand_skeleton(which, nanoseconds(sample_timestamp_ns));
    if (!skeleton) return false;
    for (std::size_t i = 0; i < skeleton->size(); ++i) out_joints[i] = records::pose_to_capi((*skeleton)[i]);
    return true;
  });
}

uint64_t orvo_get_buttons(OrvoButtonEntry* out_entries) {
  return guarded(uint64_t{0}, [&] { return records::get_buttons(BUTTONS_QUEUE(), out_entries); });
}

void orvo_send_haptics(uint64_t device_id, float duration_s, float frequency, float amplitude) {
  const auto duration = records::haptics_duration(duration_s);
  if (!duration) return;
  with_context([&](ServerCoreContext& context) {
    context.send_haptics(orvo_packets::Haptics{
        .device_id = device_id, .duration = *duration, .frequency = frequency, .amplitude = amplitude});
  });
}

void orvo_set_video_config_nals(uint8_t codec, const uint8_t* buffer, int32_t len) {
  using orvo_session::settings::CodecType;
  // Copied before anything else, so the caller may reuse its buffer at once.
  auto bytes = copy_bytes(buffer, len);
  const CodecType type = codec == 0 ? CodecType::H264 : codec == 1 ? CodecType::Hevc : CodecType::AV1;
  with_context([&](ServerCoreContext& context) { context.set_video_config_nals(std::move(bytes), type); });
}

void orvo_send_video_nal(uint64_t timestamp_ns, const uint8_t* buffer, int32_t len, bool is_idr) {
  auto bytes = copy_bytes(buffer, len);
  with_context([&](ServerCoreContext& context) {
    context.send_video_nal(nanoseconds(timestamp_ns), std::move(bytes), is_idr);
  });
}

bool orvo_get_dynamic_encoder_params(OrvoDynamicEncoderParams* out_params) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto params = context.get_dynamic_encoder_params();
    if (!params) return false;
    *out_params =
        OrvoDynamicEncoderParams{.bitrate_bps = params->bitrate_bps, .framerate = params->framerate};
    return true;
  });
}

void orvo_report_composed(uint64_t timestamp_ns, uint64_t offset_ns) {
  with_context([&](ServerCoreContext& context) {
    context.report_composed(nanoseconds(timestamp_ns), nanoseconds(offset_ns));
  });
}

void orvo_report_present(uint64_t timestamp_ns, uint64_t offset_ns) {
  with_context([&](ServerCoreContext& context) {
    context.report_present(nanoseconds(timestamp_ns), nanoseconds(offset_ns));
  });
}

bool orvo_duration_until_next_vsync(uint64_t* out_ns) {
  return with_context(false, [&](ServerCoreContext& context) {
    const auto duration = context.duration_until_next_vsync();
    if (!duration) return false;
    *out_ns = static_cast<uint64_t>(duration->count());
    return true;
  });
}

void orvo_restart(void) {
  guarded([] {
    auto slot = SERVER_CORE_CONTEXT().write();
    if (*slot) ServerCoreContext::restart(std::exchange(*slot, nullptr));
  });
}

void orvo_shutdown(void) {
  guarded([] {
    auto slot = SERVER_CORE_CONTEXT().write();
    std::exchange(*slot, nullptr).reset();
  });
}
