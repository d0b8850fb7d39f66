#pragma once

// The engine's one log sink and, at the same time, its event bus. Every record that passes the
// filter becomes an event (a published event read back from its JSON, a debug-group trace, or a
// plain log entry), one line "HH:MM:SS.mmm [LABEL] message" on each output, and a broadcast of the
// stamped event to the subscribers of LOGGING_EVENTS_SENDER (the local web API's event stream).

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/common/broadcast.hpp"
#include "orvo/common/error.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/events/event.hpp"

namespace orvo_server_core {

inline constexpr std::size_t LOGGING_EVENTS_CAPACITY = 256;

// Records of the mDNS browsing library about itself carry targets that begin with this; they never
// pass. (The dns_sd library logs on its own, not through the engine's log.)
inline constexpr std::string_view MDNS_LIBRARY_TARGET = "dns_sd";

// The process-wide broadcast of every event the backend formats, created on first use with room for
// LOGGING_EVENTS_CAPACITY events; subscribe to receive those sent from then on.
const orvo::BroadcastSender<orvo_events::Event>& LOGGING_EVENTS_SENDER();

// Whether a record is handled at all: never a trace record or one of the mDNS library; errors,
// warnings and information always; a debug record by `filter_debug_groups`.
bool filter_log_record(const orvo::log::Record& record, const orvo::DebugGroupsConfig& groups);

struct FormattedRecord {
  orvo_events::Event event;
  std::string line;  // without the line end
};

// The event a passing record becomes, stamped with the local time `now`, and its line. Only a record
// marked as a published event is read back as an event; any other text, whatever it looks like,
// is a debug-group trace (a debug record of an enabled group) or a log entry of the record's level.
FormattedRecord format_log_record(const orvo::log::Record& record, const orvo::DebugGroupsConfig& groups,
                                  std::chrono::system_clock::time_point now);

// "%H:%M:%S.%3f" in local time.
std::string local_timestamp(std::chrono::system_clock::time_point time);

// Where lines go: a stream, and whether it takes only error lines.
struct LogOutput {
  std::FILE* file = nullptr;
  bool errors_only = false;
  bool owned = false;  // closed with the backend
};

class LoggingBackend final : public orvo::log::Logger {
 public:
  using Clock = std::chrono::system_clock::time_point (*)();

  LoggingBackend(orvo::DebugGroupsConfig groups, std::vector<LogOutput> outputs,
                 orvo::BroadcastSender<orvo_events::Event> events = LOGGING_EVENTS_SENDER(),
                 Clock clock = &std::chrono::system_clock::now);
  ~LoggingBackend() override;
  LoggingBackend(const LoggingBackend&) = delete;
  LoggingBackend& operator=(const LoggingBackend&) = delete;

  // Filters, formats, writes the line to every output that takes it and broadcasts the event, all
  // on the calling thread; never waits for a subscriber.
  void log(const orvo::log::Record& record) override;

 private:
  const orvo::DebugGroupsConfig groups_;
  const std::vector<LogOutput> outputs_;
  const orvo::BroadcastSender<orvo_events::Event> events_;
  const Clock clock_;
};

// The outputs for the given log files: the session log (truncated) or standard output, and the
// crash log (appended, errors only) or standard error. A file that cannot be opened gives way to
// the standard stream; the failures are returned as texts.
struct OpenedOutputs {
  std::vector<LogOutput> outputs;
  std::vector<std::string> failures;
};
OpenedOutputs open_log_outputs(const std::optional<std::filesystem::path>& session_log,
                               const std::optional<std::filesystem::path>& crash_log);

// Installs the backend as the process's logger with the given debug-group flags (the caller takes
// them from the settings once; later changes do not reach the backend), admits records up to debug
// and installs the engine's panic report. Once per process: a second call fails and changes
// nothing. A log file that could not be opened is reported as an error record once installed.
orvo::Result<void> init_logging(const std::optional<std::filesystem::path>& session_log,
                                const std::optional<std::filesystem::path>& crash_log,
                                const orvo::DebugGroupsConfig& groups);

}  // namespace orvo_server_core
