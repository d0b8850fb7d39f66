#pragma once

// The engine in the `ENGINE` slot: the server core context and the receiving end of its events.
// Only engine.cpp and tests see it; the exported functions reach it through engine.hpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/server_core.hpp"

namespace kyv_mac_orvo {

// The engine's events. A poll waits for the next one without holding `ENGINE`, so that a frame the
// encoder delivers meanwhile is not held up by the wait; polls take turns on `waiting`.
struct EngineEvents {
  explicit EngineEvents(orvo_server_core::CoreEventReceiver r) : receiver(std::move(r)) {}
  orvo_server_core::Mutex<bool> waiting{orvo_server_core::LockRank::EngineEvents};
  orvo_server_core::CoreEventReceiver receiver;
};

struct Engine {
  // Dropped after the context's shutdown (by a poll still waiting on them, when there is one).
  std::shared_ptr<EngineEvents> events;
  std::unique_ptr<orvo_server_core::ServerCoreContext> context;
};

// `ENGINE`, ranked first in the engine's lock order.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine();

// The next event, waiting at most `kPollWait`; none when none came.
std::optional<orvo_server_core::ServerCoreEvent> next_event(EngineEvents& events);
// The event as a line into `buffer` followed by a NUL: its length; -2, the event lost, when the line
// and its NUL do not fit into `capacity` bytes.
std::int64_t write_event(Engine& engine, const orvo_server_core::ServerCoreEvent& event, char* buffer,
                         std::size_t capacity);
// The next event as a line (next_event, then write_event); 0 when none came within `kPollWait`.
std::int64_t poll_event(Engine& engine, char* buffer, std::size_t capacity);

}  // namespace kyv_mac_orvo
