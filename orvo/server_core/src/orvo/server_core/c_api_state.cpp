/*
 * Each accessor creates its guarded value on the heap on the first call, through a function-local
 * static, and returns a reference to it. Two helpers turn a C string into an optional log path and
 * measure the oldest button batch.
 */
#include "orvo/server_core/c_api_state.hpp"

#include <cstring>

#include "orvo/text/utf8.hpp"

namespace orvo_server_core::c_api {

// Never destroyed: a context still stored at exit is not shut down by the exit.
RwLock<std::unique_ptr<ServerCoreContext>>& SERVER_CORE_CONTEXT() {
  static auto* context = new RwLock<std::unique_ptr<ServerCoreContext>>();
  return *context;
}

Mutex<std::optional<CoreEventReceiver>>& EVENTS_RECEIVER() {
  static auto* receiver = new Mutex<std::optional<CoreEventReceiver>>();
  return *receiver;
}

Mutex<ButtonBatches>& BUTTONS_QUEUE() {
  static auto* queue = new Mutex<ButtonBatches>();
  return *queue;
}

Mutex<std::map<std::string, std::chrono::steady_clock::time_point>>& LASTEST_TAG_TIMESTAMPS() {
  static auto* timestamps = new Mutex<std::map<std::string, std::chrono::steady_clock::time_point>>();
  return *timestamps;
}

std::optional<std::filesystem::path> log_file_argument(const char* text) {
  if (text == nullptr) return std::nullopt;
  // The text must end with a NUL, since its length is measured up to it; the bytes are checked as
  // UTF-8 before they form a path.
  const std::string_view bytes(text, std::strlen(text));
  if (!orvo::valid_utf8(bytes)) return std::nullopt;
  return std::filesystem::path(bytes);
}

std::uint64_t front_batch_size(const ButtonBatches& queue) {
  return queue.empty() ? 0 : queue.front().size();
}

}  // namespace orvo_server_core::c_api
