/*
 * Keeps at most one engine in a lock-guarded slot that is never freed, and routes the streamer's
 * calls into that engine's server core context. Initialization sets up the environment and logging
 * before a new engine is stored. Start, frames, parameter sets, haptics and audio act only when an
 * engine exists, and do nothing otherwise. Polling copies the shared event queue out of the slot,
 * waits without the slot's lock, then takes the lock again to write the event as a JSON line.
 * Stopping resets the slot under its lock.
 */
#include "engine.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine_state.hpp"
#include "event_line.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace kyv_mac_orvo {

namespace {

constexpr std::string_view kTarget = "kyv_mac_orvo";

// Runs `body` with the engine when there is one.
template <class R, class F>
R with_engine(R without, F&& body) {
  // The slot's lock is held for the whole body, so stop_engine cannot empty the slot while a call
  // is using the engine.
  auto slot = engine().lock();
  // With no engine the body never runs and the call yields `without`.
  if (!*slot) return without;
  return body(**slot);
}

}  // namespace

// Never destroyed: an engine that the host did not stop is not shut down by the process's exit.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine() {
  // The function-local static is initialized once, even when several threads make the first call
  // at the same time.
  static auto* slot =
      new orvo_server_core::Mutex<std::unique_ptr<Engine>>(orvo_server_core::LockRank::Engine);
  return *slot;
}

std::optional<orvo_server_core::ServerCoreEvent> next_event(EngineEvents& events) {
  // The turn is held through the timed receive, so a second poller blocks here until the first
  // one's wait ends.
  auto turn = events.waiting.lock();
  auto event = events.receiver.recv_timeout(kPollWait);
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::int64_t write_event(Engine& engine, const orvo_server_core::ServerCoreEvent& event, char* buffer,
                         std::size_t capacity) {
  // Motion is looked up from the context when the line is written, at the event's sample time.
  const std::string line = event_line(event, [&](std::uint64_t device, std::chrono::nanoseconds timestamp) {
    return engine.context->get_device_motion(device, timestamp);
  });
  // Example: a 10-byte line needs 11 bytes, so a capacity of 10 gives -2. The event has already
  // been taken from the receiver and is not kept.
  if (line.size() + 1 > capacity) return -2;
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  return static_cast<std::int64_t>(line.size());
}

std::int64_t poll_event(Engine& engine, char* buffer, std::size_t capacity) {
  auto event = next_event(*engine.events);
  return event ? write_event(engine, *event, buffer, capacity) : 0;
}

std::optional<HapticsRequest> haptics_request(std::uint32_t hand, std::uint64_t duration_ns, float frequency,
                                              float amplitude) {
  // Five seconds, counted in nanoseconds.
  constexpr std::uint64_t kLongest = 5'000'000'000;
  if (hand > 1) return std::nullopt;
  return HapticsRequest{
      .device_id = hand == 0 ? orvo::HAND_LEFT_ID : orvo::HAND_RIGHT_ID,
      .duration = nanoseconds(std::min(duration_ns, kLongest)),
      .frequency = frequency,
      .amplitude = std::clamp(amplitude, 0.0f, 1.0f),
  };
}

std::chrono::nanoseconds nanoseconds(std::uint64_t count) {
  using Rep = std::chrono::nanoseconds::rep;
  // The rep is signed, so larger unsigned counts are first cut to its maximum; UINT64_MAX becomes
  // the longest duration instead of being cast straight to the signed type.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::nanoseconds(static_cast<Rep>(std::min(count, kMax)));
}

bool init_engine(const std::filesystem::path& config_folder, const std::filesystem::path& log_folder) {
  // An existing engine refuses a second init before any environment or logging step runs.
  if (*engine().lock()) return false;
  orvo::Layout layout;
  layout.config_dir = config_folder;
  layout.log_dir = log_folder;
  if (auto stored = orvo_server_core::initialize_environment(std::move(layout)); !stored) {
    orvo::log::error(kTarget, "{}", stored.error());
    return false;
  }
  // Every line to standard output and to standard error: the streamer passes no log files.
  const auto groups = orvo_server_core::settings_snapshot()->extra.logging.debug_groups;
  if (auto logging = orvo_server_core::init_logging(std::nullopt, std::nullopt, groups); !logging) {
    orvo::log::error(kTarget, "{}", logging.error());
    return false;
  }
  // The receiver of the context's events goes into a shared EngineEvents, so a poll can keep it
  // alive after the engine is gone.
  auto [context, events] = orvo_server_core::ServerCoreContext::create();
  auto fresh =
      std::make_unique<Engine>(Engine{std::make_shared<EngineEvents>(std::move(events)), std::move(context)});
  *engine().lock() = std::move(fresh);
  return true;
}

void start_engine() {
  // The 0 only fixes the helper's result type; the result is dropped.
  with_engine(0, [](Engine& e) {
    e.context->start_connection();
    return 0;
  });
}

std::int64_t poll_engine(char* buffer, std::size_t capacity) {
  std::shared_ptr<EngineEvents> events;
  {
    auto slot = engine().lock();
    if (!*slot) return -1;
    // Copying the shared pointer keeps the receiver alive after the slot's lock is released.
    events = (*slot)->events;
  }
  // The wait holds no lock the encoder's calls need: a frame delivered meanwhile goes on at once.
  auto event = next_event(*events);
  if (!event) return 0;
  auto slot = engine().lock();
  // Stopped while waiting: the event went with the engine.
  if (!*slot || (*slot)->events != events) return -1;
  return write_event(**slot, *event, buffer, capacity);
}

void engine_parameter_sets(std::span<const std::uint8_t> bytes) {
  with_engine(0, [&](Engine& e) {
    // The bytes are copied into an owned buffer, and the codec is always H.264.
    e.context->set_video_config_nals(orvo_packets::Bytes(bytes.begin(), bytes.end()),
                                     orvo_protocol_values::CodecType::H264);
    return 0;
  });
}

void engine_frame(std::chrono::nanoseconds timestamp, std::span<const std::uint8_t> bytes, bool key_frame) {
  using namespace std::chrono_literals;
  with_engine(0, [&](Engine& e) {
    // Composition and presentation are reported at the frame's own timestamp with zero offsets,
    // before the frame is sent.
    e.context->report_composed(timestamp, 0ns);
    e.context->report_present(timestamp, 0ns);
    e.context->send_video_nal(timestamp, orvo_packets::Bytes(bytes.begin(), bytes.end()), key_frame);
    return 0;
  });
}

void engine_haptics(const HapticsRequest& request) {
  with_engine(0, [&](Engine& e) {
    e.context->send_haptics(orvo_packets::Haptics{.device_id = request.device_id,
                                                  .duration = orvo_packets::duration_of(request.duration),
                                                  .frequency = request.frequency,
                                                  .amplitude = request.amplitude});
    return 0;
  });
}

bool engine_audio(std::span<const std::uint8_t> samples) {
  // The context's own result passes through; false also when there is no engine.
  return with_engine(false, [&](Engine& e) { return e.context->send_native_audio(samples); });
}

void stop_engine() {
  auto slot = engine().lock();
  // Resetting an empty slot does nothing, so a second stop changes nothing.
  slot->reset();
}

}  // namespace kyv_mac_orvo
