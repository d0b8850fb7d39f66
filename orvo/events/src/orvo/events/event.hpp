#pragma once

// The engine's events: what happens inside the engine (log records, debug-group traces, session
// changes, statistics, tracking, buttons, haptics, device lists) as typed values with one JSON form,
// which is both the text of the log record that publishes an event and the form on the local web
// API's event stream.
//
// An event travels one road: `send_event` writes it as JSON into an information record marked as a
// published event; the logging backend reads the marked record back into the event, stamps it,
// writes its line ("[label] message") and broadcasts it.

#include <string>
#include <string_view>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/common/logging_types.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/events/statistics.hpp"
#include "orvo/json/error.hpp"
#include "orvo/web_requests/web_requests.hpp"
#include "orvo/record/declare.hpp"
#include "orvo/session/session.hpp"

namespace orvo_events {

// The target of the records that publish events.
inline constexpr std::string_view EVENTS_TARGET = "orvo_events";

using orvo_session::SessionConfig;  // a Session event carries the whole session
using SessionBox = orvo::record::Box<SessionConfig>;
using TrackingBox = orvo::record::Box<TrackingEvent>;
using orvo_web_requests::AudioDevicesList;  // the names of the audio output and input devices

#define ORVO_SECTION_FILE "orvo/events/event.def"
#define ORVO_SECTION_NAME event
#include "orvo/record/declare_section.hpp"

// The label a log line shows in square brackets: "INFO", "CONNECTION", "SESSION", "AUDIO DEV", ...
std::string event_type_string(const EventType& event_type);
// The text after the label: a log entry's content, "Updated" for a session, the payload's compact
// JSON for tracking, buttons, haptics, audio devices, drivers and adb, ...
std::string message(const EventType& event_type);
inline std::string event_type_string(const Event& event) {
  return event_type_string(event.event_type);
}
inline std::string message(const Event& event) {
  return message(event.event_type);
}

// Compact JSON. Fails only for a drivers list holding a path that is not UTF-8 text.
orvo::Result<std::string> to_json(const EventType& event_type);
orvo::Result<std::string> to_json(const Event& event);

// Reads an event type from its JSON text: {"id", "data"} with the keys in any order, or [id, data].
orvo::json::Expected<EventType> read_event_type(std::string_view json);

// Publishes an event: while information records are admitted, logs its JSON as an information
// record of the target "orvo_events", marked as a published event. Otherwise the event is dropped
// before any JSON is written. Never fails; an event that cannot be written is reported as a warning
// record instead.
void send_event(EventType event_type);

}  // namespace orvo_events
