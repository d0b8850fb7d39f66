#pragma once

// The process-wide state of the older C interface (the `orvo_` functions), apart from the state of
// the `kyv_orvo_` functions. Each value is created empty on first use and lives for the rest of
// the process; each has its own lock, and where two are held the receiver's comes first.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/packets/control.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/server_core.hpp"

namespace orvo_server_core::c_api {

// Button batches in the order their events were polled.
using ButtonBatches = std::deque<std::vector<orvo_packets::ButtonEntry>>;

RwLock<std::unique_ptr<ServerCoreContext>>& SERVER_CORE_CONTEXT();
Mutex<std::optional<CoreEventReceiver>>& EVENTS_RECEIVER();
Mutex<ButtonBatches>& BUTTONS_QUEUE();
// When each tag was last logged.
Mutex<std::map<std::string, std::chrono::steady_clock::time_point>>& LASTEST_TAG_TIMESTAMPS();

// A log-file argument: null, or text that is not UTF-8, names no file.
std::optional<std::filesystem::path> log_file_argument(const char* text);
// The number of entries of the oldest batch; 0 when there is none.
std::uint64_t front_batch_size(const ButtonBatches& queue);

}  // namespace orvo_server_core::c_api
