// The engine library's older C interface (the `orvo_` functions): a host runs the server core
// directly through it. Its state is its own (orvo_c_state.hpp), apart from the engine of the
// `kyv_orvo_` functions. The functions report only through their results; pointers, texts and
// buffer sizes are the caller's to get right, and no exception leaves them.

// The declarations, so that every definition below is checked against the interface's one list.
#include "kyv/orvo_c_api.h"

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "c_text.hpp"
#include "orvo/common/error.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"
#include "orvo/text/utf8.hpp"
#include "orvo_c_session.hpp"
#include "orvo_c_state.hpp"

namespace {

namespace state = kyv_mac_orvo::c_api;

constexpr std::string_view kTarget = "orvo_server_core::c_api";

// A log message: invalid UTF-8 replaced, a null pointer as no text.
std::string message_text(const char* text) {
  // Unlike c_text, text that is not valid UTF-8 is repaired rather than refused.
  return text == nullptr ? std::string() : orvo::utf8_lossy(std::string_view(text, std::strlen(text)));
}

// A body with a result: a thrown error is logged and on_failure is returned.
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

std::vector<std::uint8_t> copy_bytes(const uint8_t* buffer, int32_t len) {
  // A null buffer or a length of zero or less gives an empty vector, so a negative int32 never
  // reaches the pointer arithmetic.
  if (buffer == nullptr || len <= 0) return {};
  return std::vector<std::uint8_t>(buffer, buffer + len);
}

}  // namespace

void orvo_initialize_environment(const char* config_dir, const char* log_dir) {
  const auto config = kyv_mac_orvo::c_text(config_dir);
  const auto log = kyv_mac_orvo::c_text(log_dir);
  if (!config || !log) return;
  guarded([&] { state::initialize_environment(*config, *log); });
}

void orvo_initialize_logging(const char* session_log_path, const char* crash_log_path) {
  guarded([&] {
    // Each log path is judged on its own: a null or non-UTF-8 path gives no file for that log, and
    // the other path still goes through.
    state::initialize_logging(kyv_mac_orvo::log_file_argument(session_log_path),
                              kyv_mac_orvo::log_file_argument(crash_log_path));
  });
}

OrvoTargetConfig orvo_initialize(void) {
  // A failure gives a zero-initialized config.
  return guarded(OrvoTargetConfig{}, [] { return state::initialize(); });
}

void orvo_start_connection(void) {
  guarded([] { state::start_connection(); });
}

uint64_t orvo_get_settings_json(char* buffer) {
  // With a null buffer only the size comes back. A successful call always returns at least 1
  // because the NUL is counted, so 0 means failure.
  return guarded(uint64_t{0}, [&] { return kyv_mac_orvo::string_to_c_str(buffer, state::settings_json()); });
}

uint64_t orvo_get_time_ns(void) {
  // Counted from the monotonic clock's own origin (the machine's start here).
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The steady clock's count since its own origin does not go negative, so the unsigned cast keeps
  // its value.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint64_t orvo_path_to_id(const char* path) {
  // Unlike kyv_orvo_path_id, the bytes are hashed without a UTF-8 check; a null path gives 0.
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
    // The tag is turned into text once and used both as the throttling key and as the message
    // prefix.
    const std::string tag_text = message_text(tag);
    // A line is written only when periodic_log_due allows it for this tag, at most about once a
    // second.
    if (state::periodic_log_due(tag_text))
      orvo::log::warn(kTarget, "{}: {}", tag_text, message_text(message));
  });
}

bool orvo_poll_event(OrvoEvent* out_event, uint64_t timeout_ns) {
  // A failure inside gives false, the same result as no event.
  return guarded(false, [&] { return state::poll_event(*out_event, timeout_ns); });
}

bool orvo_get_device_motion(uint64_t device_id, uint64_t sample_timestamp_ns, OrvoDeviceMotion* out_motion) {
  return guarded(false,
                 [&] { return state::get_device_motion(device_id, sample_timestamp_ns, *out_motion); });
}

bool orvo_get_hand_skeleton(uint8_t hand, uint64_t sample_timestamp_ns, OrvoPose* out_joints) {
  // The joints go out through the caller's array pointer as given, unlike the single records,
  // which are passed dereferenced.
  return guarded(false, [&] { return state::get_hand_skeleton(hand, sample_timestamp_ns, out_joints); });
}

uint64_t orvo_get_buttons(OrvoButtonEntry* out_entries) {
  // A null out_entries asks for the size of the front batch; get_buttons pairs that query with the
  // copy that follows it.
  return guarded(uint64_t{0}, [&] { return state::get_buttons(out_entries); });
}

void orvo_send_haptics(uint64_t device_id, float duration_s, float frequency, float amplitude) {
  guarded([&] { state::send_haptics(device_id, duration_s, frequency, amplitude); });
}

void orvo_set_video_config_nals(uint8_t codec, const uint8_t* buffer, int32_t len) {
  // Copied before anything else, so the caller may reuse its buffer at once.
  auto bytes = copy_bytes(buffer, len);
  // The codec byte is passed on as the raw number the caller gave.
  guarded([&] { state::set_video_config_nals(codec, std::move(bytes)); });
}

void orvo_send_video_nal(uint64_t timestamp_ns, const uint8_t* buffer, int32_t len, bool is_idr) {
  // Copied before the call, as for the config NALs.
  auto bytes = copy_bytes(buffer, len);
  guarded([&] { state::send_video_nal(timestamp_ns, std::move(bytes), is_idr); });
}

bool orvo_get_dynamic_encoder_params(OrvoDynamicEncoderParams* out_params) {
  return guarded(false, [&] { return state::get_dynamic_encoder_params(*out_params); });
}

void orvo_report_composed(uint64_t timestamp_ns, uint64_t offset_ns) {
  guarded([&] { state::report_composed(timestamp_ns, offset_ns); });
}

void orvo_report_present(uint64_t timestamp_ns, uint64_t offset_ns) {
  guarded([&] { state::report_present(timestamp_ns, offset_ns); });
}

bool orvo_duration_until_next_vsync(uint64_t* out_ns) {
  // A failure inside gives false, and no duration is reported.
  return guarded(false, [&] { return state::duration_until_next_vsync(*out_ns); });
}

void orvo_restart(void) {
  guarded([] { state::restart(); });
}

void orvo_shutdown(void) {
  guarded([] { state::shutdown(); });
}
