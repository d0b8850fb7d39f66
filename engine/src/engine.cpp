#include "engine.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "event_line.hpp"
#include "orvo/common/inputs.hpp"

namespace kyv_mac_orvo {

// Never destroyed: an engine that the host did not stop is not shut down by the process's exit.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine() {
  static auto* slot = new orvo_server_core::Mutex<std::unique_ptr<Engine>>();
  return *slot;
}

std::optional<orvo_server_core::ServerCoreEvent> next_event(EngineEvents& events) {
  std::lock_guard turn(events.waiting);
  auto event = events.receiver.recv_timeout(kPollWait);
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::int64_t write_event(Engine& engine, const orvo_server_core::ServerCoreEvent& event, char* buffer,
                         std::size_t capacity) {
  const std::string line = event_line(event, [&](std::uint64_t device, std::chrono::nanoseconds timestamp) {
    return engine.context->get_device_motion(device, timestamp);
  });
  if (line.size() + 1 > capacity) return -2;
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  return static_cast<std::int64_t>(line.size());
}

std::int64_t poll_event(Engine& engine, char* buffer, std::size_t capacity) {
  auto event = next_event(*engine.events);
  return event ? write_event(engine, *event, buffer, capacity) : 0;
}

std::optional<orvo_packets::Haptics> haptics_request(std::uint32_t hand, std::uint64_t duration_ns,
                                                     float frequency, float amplitude) {
  constexpr std::uint64_t kLongest = 5'000'000'000;
  if (hand > 1) return std::nullopt;
  return orvo_packets::Haptics{
      .device_id = hand == 0 ? orvo::HAND_LEFT_ID : orvo::HAND_RIGHT_ID,
      .duration = orvo_packets::duration_of(nanoseconds(std::min(duration_ns, kLongest))),
      .frequency = frequency,
      .amplitude = std::clamp(amplitude, 0.0f, 1.0f),
  };
}

std::chrono::nanoseconds nanoseconds(std::uint64_t count) {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::nanoseconds(static_cast<Rep>(std::min(count, kMax)));
}

}  // namespace kyv_mac_orvo
