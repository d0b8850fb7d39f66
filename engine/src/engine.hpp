#pragma once

// The running engine behind the exported functions, and the process-wide slot that holds it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/server_core.hpp"

namespace kyv_mac_orvo {

// The engine's events. A poll waits for the next one without holding `ENGINE`, so that a frame the
// encoder delivers meanwhile is not held up by the wait; polls take turns on `waiting`.
struct EngineEvents {
  explicit EngineEvents(orvo_server_core::CoreEventReceiver r) : receiver(std::move(r)) {}
  std::mutex waiting;
  orvo_server_core::CoreEventReceiver receiver;
};

struct Engine {
  // Dropped after the context's shutdown (by a poll still waiting on them, when there is one).
  std::shared_ptr<EngineEvents> events;
  std::unique_ptr<orvo_server_core::ServerCoreContext> context;
};

// `ENGINE`: no engine or exactly one. Its lock serialises every exported call that reaches the
// engine and is taken before any lock of the server core.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine();

// How long an idle poll waits for an event; it paces the streamer's main loop.
inline constexpr std::chrono::milliseconds kPollWait{1};

// The next event, waiting at most `kPollWait`; none when none came.
std::optional<orvo_server_core::ServerCoreEvent> next_event(EngineEvents& events);
// The event as a line into `buffer` followed by a NUL: its length; -2, the event lost, when the line
// and its NUL do not fit into `capacity` bytes.
std::int64_t write_event(Engine& engine, const orvo_server_core::ServerCoreEvent& event, char* buffer,
                         std::size_t capacity);
// The next event as a line (next_event, then write_event); 0 when none came within `kPollWait`.
std::int64_t poll_event(Engine& engine, char* buffer, std::size_t capacity);

// The haptic request that `kyv_orvo_haptics` sends: hand 0 left, 1 right (others: none), the
// duration cut to 5 s, the amplitude clamped into [0, 1].
std::optional<orvo_packets::Haptics> haptics_request(std::uint32_t hand, std::uint64_t duration_ns,
                                                     float frequency, float amplitude);
// A duration of that many nanoseconds; counts beyond the engine's range become the largest one.
std::chrono::nanoseconds nanoseconds(std::uint64_t count);

}  // namespace kyv_mac_orvo
