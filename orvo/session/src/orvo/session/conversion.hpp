#pragma once

// What the engine does with a session record beyond its JSON forms: the runtime settings it
// stands for, and the loading of a stored session whose layout is not the current one.

#include "orvo/common/error.hpp"
#include "orvo/json/value_fwd.hpp"
#include "orvo/session/session.hpp"

namespace orvo_session {

// The runtime settings of the session's stored settings: the stored tree turned into the runtime
// tree along the settings schema, then read as `Settings`. Stored settings always come from the
// typed reader or the defaults, so a failure is an internal fault: one diagnostic line on standard
// error ("[file:line:column] e = " and the error in its debug form), then orvo::panic.
settings::Settings to_settings(const SessionConfig& session);

// Loads the stored session `json` (as a rule the parsed "session.json"; not changed) into `record`
// (see merge_session in merge.hpp): a session that reads as a whole replaces it; otherwise what
// still reads is kept member by member and the stored settings are carried onto the current
// layout. The only error, "Error while deserializing extrapolated session settings: " with the
// reason, leaves the record complete with the default settings.
orvo::Result<void> merge_from_json(SessionConfig& record, const orvo::json::Value& json);

}  // namespace orvo_session
