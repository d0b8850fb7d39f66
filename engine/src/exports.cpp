// The engine library's exported functions, called by the streamer. They report only through their
// results; what they refuse they ignore, and no exception leaves them.

// The declarations, so that every definition below is checked against the interface's one list.
#include "kyv/engine_interface.hpp"

#include <chrono>
#include <span>

#include "c_text.hpp"
#include "engine.hpp"
#include "kyv/contract.hpp"
#include "orvo/common/error.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/version.hpp"
#include "session_preparation.hpp"

namespace {

// Size limits for incoming buffers; null or larger buffers are dropped before anything is copied.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxAudioBytes = 19'200;  // 100 ms of 48 kHz 16-bit stereo

constexpr std::string_view kTarget = "kyv_mac_orvo";

// Runs `body`; a failure inside (an error thrown by a callee) gives `on_failure`.
template <class R, class F>
R refusing_failures(R on_failure, F&& body) noexcept {
  // catch_errors turns an exception thrown inside body into an error result, which is logged
  // before on_failure is returned.
  auto result = orvo::catch_errors(std::forward<F>(body));
  if (result) return *result;
  orvo::log::error(kTarget, "{}", result.error());
  return on_failure;
}

template <class F>
void ignoring_failures(F&& body) noexcept {
  const auto result = orvo::catch_errors(std::forward<F>(body));
  if (!result) orvo::log::error(kTarget, "{}", result.error());
}

}  // namespace

bool kyv_orvo_init(const char* config_folder, const char* log_folder) {
  const auto config = kyv_mac_orvo::c_text(config_folder);
  const auto log = kyv_mac_orvo::c_text(log_folder);
  // A folder that is null or not UTF-8 gives false before any engine state is touched.
  if (!config || !log) return false;
  return refusing_failures(false, [&] { return kyv_mac_orvo::init_engine(*config, *log); });
}

void kyv_orvo_start() {
  ignoring_failures([] { kyv_mac_orvo::start_engine(); });
}

int64_t kyv_orvo_poll(char* buffer, size_t capacity) {
  // A capacity under 2 cannot hold even a one-byte line and its NUL; it gets -1, the same result
  // as having no engine.
  if (buffer == nullptr || capacity < 2) return -1;
  return refusing_failures(int64_t{-1}, [&] { return kyv_mac_orvo::poll_engine(buffer, capacity); });
}

uint64_t kyv_orvo_path_id(const char* path) {
  const auto text = kyv_mac_orvo::c_text(path);
  // 0 for a null path or one that is not UTF-8.
  return text ? orvo::hash_string(*text) : 0;
}

void kyv_orvo_config(const uint8_t* data, size_t length) {
  if (data == nullptr || length > kMaxConfigBytes) return;
  ignoring_failures([&] { kyv_mac_orvo::engine_parameter_sets(std::span(data, length)); });
}

void kyv_orvo_video(uint64_t timestamp_ns, const uint8_t* data, size_t length, bool key_frame) {
  if (data == nullptr || length > kMaxFrameBytes) return;
  ignoring_failures([&] {
    // Timestamps above the signed nanosecond range are cut to its largest value.
    kyv_mac_orvo::engine_frame(kyv_mac_orvo::nanoseconds(timestamp_ns), std::span(data, length), key_frame);
  });
}

void kyv_orvo_haptics(uint32_t hand, uint64_t duration_ns, float frequency, float amplitude) {
  const auto request = kyv_mac_orvo::haptics_request(hand, duration_ns, frequency, amplitude);
  // A hand other than 0 or 1 gives no request, and nothing is sent.
  if (!request) return;
  ignoring_failures([&] { kyv_mac_orvo::engine_haptics(*request); });
}

void kyv_orvo_stop() {
  ignoring_failures([] { kyv_mac_orvo::stop_engine(); });
}

bool kyv_orvo_audio(const uint8_t* data, size_t length) {
  // Lengths must be whole 4-byte frames of 16-bit stereo: 8 bytes pass, 6 bytes are refused.
  if (data == nullptr || length == 0 || length > kMaxAudioBytes || length % 4 != 0) return false;
  return refusing_failures(false, [&] { return kyv_mac_orvo::engine_audio(std::span(data, length)); });
}

bool kyv_orvo_prepare(const char* session_folder, bool wired) {
  const auto folder = kyv_mac_orvo::c_text(session_folder);
  if (!folder) return false;
  return refusing_failures(false, [&] {
    // The eye size is read from the environment; only success counts, and the prepared value is
    // dropped.
    return kyv_mac_orvo::prepare_session(*folder, wired, kyv::contract::eye_size_from_environment())
        .has_value();
  });
}

bool kyv_orvo_enable_audio(const char* session_folder) {
  const auto folder = kyv_mac_orvo::c_text(session_folder);
  if (!folder) return false;
  return refusing_failures(false, [&] { return kyv_mac_orvo::enable_game_audio(*folder).has_value(); });
}
