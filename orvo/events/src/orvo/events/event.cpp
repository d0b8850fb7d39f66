/*
 * Builds each event's label and message by visiting the EventType variant, and writes JSON only
 * after checking that drivers paths are UTF-8. Reading goes straight through the record layer.
 * send_event checks the info level, writes the JSON and hands it to the logger as a published
 * event, or logs a warning when writing fails.
 */
#include "orvo/events/event.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "orvo/common/log.hpp"
#include "orvo/text/utf8.hpp"
#include "orvo/json/source.hpp"
#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"

namespace orvo_events {

// The record code for the event section is defined here, under the same file and section name that
// event.hpp declares.
#define ORVO_SECTION_FILE "orvo/events/event.def"
#define ORVO_SECTION_NAME event
#include "orvo/record/define_section.hpp"

namespace rec = orvo::record;

namespace {

// The text of the error returned when a drivers path is not valid UTF-8.
constexpr std::string_view INVALID_PATH = "path contains invalid UTF-8 characters";

// Gathers several lambdas into one callable so that std::visit picks the overload for each
// alternative; the lambda types are deduced from the braced list.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// JSON text can hold only UTF-8 text; a drivers list is the one payload whose texts come from the
// file system.
orvo::Result<void> check_writable(const EventType& event_type) {
  // Only a drivers list is checked, and the first invalid path fails the check; an empty list or
  // any other payload passes.
  if (const auto* drivers = std::get_if<EventType::DriversList>(&event_type.value))
    for (const std::string& path : drivers->value)
      if (!orvo::valid_utf8(path)) return orvo::fail(std::string(INVALID_PATH));
  return {};
}

// Debug breaks out to the final return, so Debug, and any value outside the listed cases, is
// labelled "DEBUG".
std::string_view severity_label(orvo::LogSeverity severity) {
  switch (severity) {
    case orvo::LogSeverity::Error:
      return "ERROR";
    case orvo::LogSeverity::Warning:
      return "WARNING";
    case orvo::LogSeverity::Info:
      return "INFO";
    case orvo::LogSeverity::Debug:
      break;
  }
  return "DEBUG";
}

}  // namespace

// A Log event is labelled by its severity, while a debug-group event uses its own group name as
// the label.
std::string event_type_string(const EventType& event_type) {
  return std::visit(Overloaded{
                        [](const EventType::Log& e) { return std::string(severity_label(e.value.severity)); },
                        [](const EventType::DebugGroup& e) { return e.value.group; },
                        [](const EventType::Session&) { return std::string("SESSION"); },
                        [](const EventType::StatisticsSummary&) { return std::string("STATS"); },
                        [](const EventType::GraphStatistics&) { return std::string("GRAPH"); },
                        [](const EventType::Tracking&) { return std::string("TRACKING"); },
                        [](const EventType::Buttons&) { return std::string("BUTTONS"); },
                        [](const EventType::Haptics&) { return std::string("HAPTICS"); },
                        [](const EventType::AudioDevices&) { return std::string("AUDIO DEV"); },
                        [](const EventType::DriversList&) { return std::string("DRV LIST"); },
                        [](const EventType::ServerRequestsSelfRestart&) { return std::string("RESTART"); },
                        [](const EventType::Adb&) { return std::string("ADB"); },
                        [](const EventType::NewVersionFound&) { return std::string("NEW VER"); },
                    },
                    event_type.value);
}

// The generic lambda, listed last, serves the alternatives without their own overload: tracking,
// buttons, haptics, audio devices, drivers list and adb. For a drivers list that fails the UTF-8
// check, the message is the error text instead of JSON.
std::string message(const EventType& event_type) {
  return std::visit(Overloaded{
                        [](const EventType::Log& e) { return e.value.content; },
                        [](const EventType::DebugGroup& e) { return e.value.message; },
                        [](const EventType::Session&) { return std::string("Updated"); },
                        [](const EventType::StatisticsSummary&) { return std::string(); },
                        [](const EventType::GraphStatistics&) { return std::string(); },
                        [](const EventType::ServerRequestsSelfRestart&) {
                          return std::string("Request for server restart");
                        },
                        [](const EventType::NewVersionFound& e) { return e.value.version; },
                        [&](const auto& e) {
                          // The payload alone, exactly the "data" of the event's JSON.
                          if (auto writable = check_writable(event_type); !writable)
                            return writable.error().to_string();
                          return rec::to_compact_text(e.value);
                        },
                    },
                    event_type.value);
}

// The check runs before any text is written, so a bad drivers path returns the INVALID_PATH error
// and no JSON.
orvo::Result<std::string> to_json(const EventType& event_type) {
  if (auto writable = check_writable(event_type); !writable) return std::unexpected(writable.error());
  return rec::to_compact_text(event_type);
}

// An Event gets the same check, applied to the event type it carries.
orvo::Result<std::string> to_json(const Event& event) {
  if (auto writable = check_writable(event.event_type); !writable) return std::unexpected(writable.error());
  return rec::to_compact_text(event);
}

orvo::json::Expected<EventType> read_event_type(std::string_view json) {
  return rec::from_text<EventType>(json);
}

void send_event(EventType event_type) {
  // The level check comes first: while information records are not admitted, publishing costs
  // nothing more.
  if (!orvo::log::enabled(orvo::log::Level::Info)) return;
  // A failed write becomes a warning under the events target, made of the event's label, "event
  // not published:" and the error's text.
  auto json = to_json(event_type);
  if (!json) {
    orvo::log::warn(EVENTS_TARGET, "{} event not published: {}", event_type_string(event_type),
                    json.error().to_string());
    return;
  }
  // The JSON goes out under the same target, which the logging backend uses to recognise published
  // events.
  orvo::log::publish_event(EVENTS_TARGET, *json);
}

}  // namespace orvo_events
