#pragma once

// The engine's words for logging (severities, log entries, debug groups) and the failures that
// must reach the person at the computer: error dialogs and the panic report.

#include <cstdint>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "orvo/common/error.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging_types.hpp"

namespace orvo {

inline constexpr std::string_view LOGGING_TARGET = "orvo_common::logging";

LogSeverity from_log_level(log::Level level);
log::Level into_log_level(LogSeverity severity);

// SERVER_IMPL_DBG_LABEL ... and dbg_server_impl(...) ...: a debug record under the group's label.
#define ORVO_DEBUG_GROUP_LOGGER_(X, flag, NAME, label)                                \
  inline constexpr std::string_view NAME##_DBG_LABEL = label;                         \
  template <class... A>                                                               \
  void dbg_##flag(fmt::format_string<A...> format, A&&... args) {                     \
    log::emit(log::Level::Debug, NAME##_DBG_LABEL, format, std::forward<A>(args)...); \
  }
ORVO_DEBUG_GROUPS(ORVO_DEBUG_GROUP_LOGGER_, _)

// Whether the logging backend keeps a debug record: the flag of the group whose label equals the
// target exactly; true for a target that is no group's label.
bool filter_debug_groups(std::string_view target, const DebugGroupsConfig& groups);
// True only for a target that is the label of an enabled group.
bool is_enabled_debug_group(std::string_view target, const DebugGroupsConfig& groups);

// Logs `text` as an error record and raises an "Orvo error" dialog, unless the last dialog raised
// showed the same text. Blocking shows the dialog in this thread and returns once it is closed;
// otherwise a thread of its own shows it and this returns at once.
void show_e_block(std::string_view text, bool blocking);
inline void show_e_block(const Error& error, bool blocking) {
  show_e_block(error.to_string(), blocking);
}
inline void show_e(std::string_view text) {
  show_e_block(text, false);
}
inline void show_e(const Error& error) {
  show_e_block(error, false);
}

// A success gives its value back; an error is shown through `show_e` and gives nothing.
template <class T>
std::optional<T> show_err(Result<T> result) {
  if (result) return std::move(*result);
  show_e(result.error());
  return std::nullopt;
}
inline bool show_err(Result<void> result) {
  if (!result) show_e(result.error());
  return result.has_value();
}

// What unwinds out of `panic`; the edges of the engine (exported functions, thread bodies) catch it.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "panicked at file:line:column", with ":\n" and the message when there is one.
std::string panic_description(const std::source_location& location,
                              const std::optional<std::string>& message);

// Reports the panic through the panic hook, then throws `Panic` carrying the description.
[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

// Replaces the default panic report (a line on standard error) with the engine's: an error record
// "Orvo panicked: " with the description and a stack trace, and an "Orvo panicked" dialog. An
// exception that escapes to std::terminate is reported the same way.
void set_panic_hook();

}  // namespace orvo
