/*
 * Turns a session's stored settings into the typed runtime settings, and loads a stored session
 * JSON by handing it to merge_session with the default session. to_settings writes the stored
 * settings as a tree, reshapes it along the schema of the default session settings, then reads
 * `Settings`; either step can fail, and both failures reach the same diagnostic and panic.
 * merge_from_json builds the defaults once and uses them for the schema and as the fallback
 * session.
 */
#include "orvo/session/conversion.hpp"

#include <cstdio>
#include <source_location>
#include <string>

#include "orvo/common/logging.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/merge.hpp"
#include "orvo/settings/defaults.hpp"

namespace orvo_session {

namespace {

namespace rec = orvo::record;

// The error with each of its parts on a line of its own.
std::string debug_form(const orvo::json::Error& e) {
  // Each field goes on its own indented line, inside braces, with the message and path quoted.
  return "Error {\n    message: \"" + e.message + "\",\n    line: " + std::to_string(e.line) +
         ",\n    column: " + std::to_string(e.column) + ",\n    path: \"" + e.path + "\",\n}";
}

}  // namespace

settings::Settings to_settings(const SessionConfig& session) {
  const orvo::json::Value stored = rec::to_value(session.session_settings);
  const rec::SchemaNode schema = rec::schema(settings::session_settings_default());
  // Fails when the stored tree does not fit the schema; that error skips the typed read below.
  auto runtime = rec::stored_to_runtime(stored, schema);
  orvo::json::Error error;
  if (runtime) {
    auto read = rec::from_value<settings::Settings>(*runtime);
    if (read) return std::move(*read);
    error = std::move(read.error());
  } else {
    error = std::move(runtime.error());
  }
  // Reports the location of this diagnostic line itself, not the place where the error arose.
  const auto here = std::source_location::current();
  std::fprintf(stderr, "[%s:%u:%u] e = %s\n", here.file_name(), static_cast<unsigned>(here.line()),
               static_cast<unsigned>(here.column()), debug_form(error).c_str());
  orvo::panic("the stored settings do not give runtime settings: " + error.text());
}

orvo::Result<void> merge_from_json(SessionConfig& record, const orvo::json::Value& json) {
  // Taking the schema from these same defaults keeps the extrapolation layout and the fallback
  // session in step.
  const SessionConfig defaults = default_session();
  return merge_session(record, json, rec::schema(defaults.session_settings), defaults);
}

}  // namespace orvo_session
