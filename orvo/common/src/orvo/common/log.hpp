#pragma once

// The engine's logging facade: five levels, records with a target text and a message. One logger
// per process, installed once; until then, and above the maximum level, records are dropped
// before any formatting, except those written with `write_kept`.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "orvo/common/error.hpp"

namespace orvo::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view to_string(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  // Set only by `publish_event`: the message is the JSON of an event that engine code published.
  // What a record's text looks like never makes it an event.
  bool published_event = false;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Called from any thread.
  virtual void log(const Record& record) = 0;
};

// Installs the process's logger; fails when one is installed already. The logger lives until the
// process ends. The maximum level stays as it was (Off at start).
Result<void> set_logger(std::unique_ptr<Logger> logger);
bool has_logger();
void set_max_level(LevelFilter filter);
LevelFilter max_level();
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

// At most this many records wait for the logger.
inline constexpr std::size_t KEPT_RECORDS_LIMIT = 64;

// For what must reach the log although it happens before the logger can be installed (loading the
// session, whose settings the logger is made from): with a logger, the same as `write`; before
// one, the record is kept, and the logger receives the kept records, in their order, as it is
// installed. Records beyond KEPT_RECORDS_LIMIT are dropped.
void write_kept(Level level, std::string_view target, std::string_view message);

// An information record carrying a published event's JSON text; only the event publisher
// (orvo_events::send_event) calls it.
void publish_event(std::string_view target, std::string_view event_json);

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(level)) write(level, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void emit_kept(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write_kept(level, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Error, target, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Warn, target, format, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Info, target, format, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Debug, target, format, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Trace, target, format, std::forward<A>(args)...);
}

}  // namespace orvo::log
