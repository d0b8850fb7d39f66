// The engine library's exported functions, called by the streamer. They report only through their
// results; what they refuse they ignore, and no exception leaves them.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "c_text.hpp"
#include "engine.hpp"
#include "event_line.hpp"
// The declarations, so that every definition below is checked against the interface's one list.
#include "kyv/bridge.hpp"
#include "kyv/engine_interface.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/version.hpp"
#include "orvo/server_core/environment.hpp"
#include "session_preparation.hpp"

namespace {

using namespace std::chrono_literals;
using kyv_mac_orvo::engine;
using kyv_mac_orvo::Engine;
using orvo_server_core::ServerCoreContext;

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxAudioBytes = 19'200;  // 100 ms of 48 kHz 16-bit stereo
constexpr std::uint64_t kMaxHapticNanos = 5'000'000'000;
constexpr auto kPollWait = 1ms;

constexpr std::string_view kTarget = "kyv_mac_orvo";

// Runs `body`; a failure inside (an error thrown by a callee) gives `on_failure`.
template <class R, class F>
R refusing_failures(R on_failure, F&& body) noexcept {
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

std::chrono::nanoseconds nanoseconds(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(count, kMax)));
}

}  // namespace

bool kyv_orvo_init(const char* config_folder, const char* log_folder) {
  const auto config = kyv_mac_orvo::c_text(config_folder);
  const auto log = kyv_mac_orvo::c_text(log_folder);
  if (!config || !log) return false;
  return refusing_failures(false, [&] {
    if (*engine().lock()) return false;
    orvo::Layout layout;
    layout.config_dir = *config;
    layout.log_dir = *log;
    if (auto stored = orvo_server_core::initialize_environment(std::move(layout)); !stored) {
      orvo::log::error(kTarget, "{}", stored.error());
      return false;
    }
    auto [context, events] = ServerCoreContext::create();
    auto fresh = std::make_unique<Engine>(Engine{std::move(events), std::move(context)});
    *engine().lock() = std::move(fresh);
    return true;
  });
}

void kyv_orvo_start() {
  ignoring_failures([] {
    auto slot = engine().lock();
    if (*slot) (*slot)->context->start_connection();
  });
}

int64_t kyv_orvo_poll(char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity < 2) return -1;
  return refusing_failures(int64_t{-1}, [&]() -> int64_t {
    auto slot = engine().lock();
    if (!*slot) return -1;
    Engine& running = **slot;
    auto event = running.events.recv_timeout(kPollWait);
    if (!event) return 0;
    const std::string line =
        kyv_mac_orvo::event_line(*event, [&](std::uint64_t device, std::chrono::nanoseconds timestamp) {
          return running.context->get_device_motion(device, timestamp);
        });
    // The event is consumed either way.
    if (line.size() + 1 > capacity) return -2;
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return static_cast<int64_t>(line.size());
  });
}

uint64_t kyv_orvo_path_id(const char* path) {
  const auto text = kyv_mac_orvo::c_text(path);
  return text ? orvo::hash_string(*text) : 0;
}

void kyv_orvo_config(const uint8_t* data, size_t length) {
  if (data == nullptr || length > kMaxConfigBytes) return;
  ignoring_failures([&] {
    auto slot = engine().lock();
    if (!*slot) return;
    (*slot)->context->set_video_config_nals(orvo_packets::Bytes(data, data + length),
                                            orvo_session::settings::CodecType::H264);
  });
}

void kyv_orvo_video(uint64_t timestamp_ns, const uint8_t* data, size_t length, bool key_frame) {
  if (data == nullptr || length > kMaxFrameBytes) return;
  ignoring_failures([&] {
    auto slot = engine().lock();
    if (!*slot) return;
    ServerCoreContext& context = *(*slot)->context;
    const auto timestamp = nanoseconds(timestamp_ns);
    context.report_composed(timestamp, 0ns);
    context.report_present(timestamp, 0ns);
    context.send_video_nal(timestamp, orvo_packets::Bytes(data, data + length), key_frame);
  });
}

void kyv_orvo_haptics(uint32_t hand, uint64_t duration_ns, float frequency, float amplitude) {
  if (hand > 1) return;
  ignoring_failures([&] {
    auto slot = engine().lock();
    if (!*slot) return;
    (*slot)->context->send_haptics(orvo_packets::Haptics{
        .device_id = hand == 0 ? orvo::HAND_LEFT_ID : orvo::HAND_RIGHT_ID,
        .duration = orvo_packets::duration_of(nanoseconds(std::min(duration_ns, kMaxHapticNanos))),
        .frequency = frequency,
        .amplitude = std::clamp(amplitude, 0.0f, 1.0f),
    });
  });
}

void kyv_orvo_stop() {
  ignoring_failures([] {
    auto slot = engine().lock();
    // Destroyed with the lock held: calls from the encoder's thread wait and then find no engine.
    slot->reset();
  });
}

bool kyv_orvo_audio(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || length > kMaxAudioBytes || length % 4 != 0) return false;
  return refusing_failures(false, [&] {
    auto slot = engine().lock();
    if (!*slot) return false;
    return (*slot)->context->send_native_audio(std::span(data, length));
  });
}

bool kyv_orvo_prepare(const char* session_folder, bool wired) {
  const auto folder = kyv_mac_orvo::c_text(session_folder);
  if (!folder) return false;
  return refusing_failures(false, [&] {
    const auto* format = kyv_mac_orvo::engine_session_format();
    return format != nullptr &&
           kyv_mac_orvo::prepare_session(*folder, wired, kyv::bridge::eye_size_from_environment(), *format)
               .has_value();
  });
}

bool kyv_orvo_enable_audio(const char* session_folder) {
  const auto folder = kyv_mac_orvo::c_text(session_folder);
  if (!folder) return false;
  return refusing_failures(false, [&] { return kyv_mac_orvo::enable_game_audio(*folder).has_value(); });
}
