/*
 * Turns each log record into a stamped event and a text line. filter_log_record decides whether a
 * record is handled, event_of picks the kind of event, format_log_record stamps and renders it,
 * and LoggingBackend::log writes the line to its outputs and broadcasts the event.
 * open_log_outputs builds the two outputs, and init_logging installs a backend over them once per
 * process; files opened there are owned by the backend and closed in its destructor.
 */
#include "orvo/server_core/logging_backend.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace orvo_server_core {

namespace log = orvo::log;
using orvo_events::Event;
using orvo_events::EventType;

namespace {

orvo_events::EventType event_of(const log::Record& record, const orvo::DebugGroupsConfig& groups) {
  const std::string_view text = record.message;
  // Only the publisher marks a record as an event; text that merely looks like one stays text.
  if (record.published_event && text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    if (auto event_type = orvo_events::read_event_type(text)) return std::move(*event_type);
    // A published event that does not read back (a number that was not finite became null) is
    // logged as its text.
  }
  // A debug record for which is_enabled_debug_group is false falls through to a plain Log entry of
  // debug level.
  if (record.level == log::Level::Debug && orvo::is_enabled_debug_group(record.target, groups))
    return EventType{EventType::DebugGroup{{std::string(record.target), std::string(text)}}};
  return EventType{EventType::Log{{orvo::from_log_level(record.level), std::string(text)}}};
}

}  // namespace

const orvo::BroadcastSender<Event>& LOGGING_EVENTS_SENDER() {
  // A function-local static, built once on the first call even when several threads call at the
  // same time, then shared by every later call.
  static const orvo::BroadcastSender<Event> sender(LOGGING_EVENTS_CAPACITY);
  return sender;
}

bool filter_log_record(const log::Record& record, const orvo::DebugGroupsConfig& groups) {
  // Checked before the level, so even an error of the mDNS library is dropped.
  if (record.target.starts_with(MDNS_LIBRARY_TARGET)) return false;
  switch (record.level) {
    case log::Level::Error:
    case log::Level::Warn:
    case log::Level::Info:
      return true;
    case log::Level::Debug:
      return orvo::filter_debug_groups(record.target, groups);
    case log::Level::Trace:
      // Trace leaves the switch and reaches the final false, as does any level the switch does not
      // name.
      break;
  }
  return false;
}

std::string local_timestamp(std::chrono::system_clock::time_point time) {
  // Example: 12:00:05.250 floors to 12:00:05, leaving 250 ms; flooring keeps the milliseconds
  // within 0 to 999.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  // localtime_r fills this local struct rather than shared static storage, so log calls on several
  // threads do not overwrite each other's fields.
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

FormattedRecord format_log_record(const log::Record& record, const orvo::DebugGroupsConfig& groups,
                                  std::chrono::system_clock::time_point now) {
  // The line is built from the event, not the record, so a published event shows its own type
  // label and message.
  FormattedRecord out{Event{local_timestamp(now), event_of(record, groups)}, {}};
  out.line = out.event.timestamp + " [" + orvo_events::event_type_string(out.event) + "] " +
             orvo_events::message(out.event);
  return out;
}

LoggingBackend::LoggingBackend(orvo::DebugGroupsConfig groups, std::vector<LogOutput> outputs,
                               orvo::BroadcastSender<Event> events, Clock clock)
    : groups_(groups), outputs_(std::move(outputs)), events_(std::move(events)), clock_(clock) {}

LoggingBackend::~LoggingBackend() {
  for (const LogOutput& output : outputs_)
    if (output.owned) std::fclose(output.file);
}

void LoggingBackend::log(const log::Record& record) {
  if (!filter_log_record(record, groups_)) return;
  FormattedRecord formatted = format_log_record(record, groups_, clock_());
  formatted.line += '\n';
  for (const LogOutput& output : outputs_) {
    // Only an opened crash log is errors_only; the first output and the stderr fallback take every
    // passing line.
    if (output.errors_only && record.level != log::Level::Error) continue;
    // One write per line, so that lines of several threads never mix.
    std::fwrite(formatted.line.data(), 1, formatted.line.size(), output.file);
    // Flushed per line, so the file already holds every line logged so far if the process ends
    // abruptly.
    std::fflush(output.file);
  }
  events_.send(std::move(formatted.event));  // nobody subscribed: the event is dropped
}

OpenedOutputs open_log_outputs(const std::optional<std::filesystem::path>& session_log,
                               const std::optional<std::filesystem::path>& crash_log) {
  OpenedOutputs opened;
  auto open = [&](const std::filesystem::path& path, const char* mode) -> std::FILE* {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
      opened.failures.push_back(
          fmt::format("Failed to open log file {}: {}", path.string(), std::strerror(errno)));
    return file;
  };
  // Example: no session log and a crash log that cannot be opened give stdout and stderr, neither
  // owned, and one failure text.
  std::FILE* main = session_log ? open(*session_log, "w") : nullptr;
  opened.outputs.push_back(main ? LogOutput{main, false, true} : LogOutput{stdout, false, false});
  std::FILE* crash = crash_log ? open(*crash_log, "a") : nullptr;
  opened.outputs.push_back(crash ? LogOutput{crash, true, true} : LogOutput{stderr, false, false});
  return opened;
}

orvo::Result<void> init_logging(const std::optional<std::filesystem::path>& session_log,
                                const std::optional<std::filesystem::path>& crash_log,
                                const orvo::DebugGroupsConfig& groups) {
  // Checked before the session log is opened, which empties it.
  if (log::has_logger()) return orvo::fail("a logger is already installed");
  tzset();  // local time as the environment gives it now
  OpenedOutputs opened = open_log_outputs(session_log, crash_log);
  auto backend = std::make_unique<LoggingBackend>(groups, std::move(opened.outputs));
  // A failed install returns its error before the level, the panic hook or the failure texts are
  // set up.
  if (auto installed = log::set_logger(std::move(backend)); !installed) return installed;
  log::set_max_level(log::LevelFilter::Debug);
  orvo::set_panic_hook();
  // Logged only now, once the backend is installed and can take them.
  for (const std::string& failure : opened.failures)
    log::error("orvo_server_core::logging_backend", "{}", failure);
  return {};
}

}  // namespace orvo_server_core
