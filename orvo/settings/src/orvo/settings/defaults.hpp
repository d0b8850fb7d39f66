#pragma once

// The one place where the default value of every setting is written: a new session's settings,
// the base onto which stored settings are carried, and the defaults of the schema.

#include <cstdint>

#include "orvo/settings/settings.hpp"

namespace orvo {
struct Version;
}

namespace orvo_session::settings {

// The defaults of the running engine build (its release channel and version text).
SettingsDefault session_settings_default();

// The defaults of a build of the given version: a stable build (no pre-release part, not nightly)
// selects the store client and shows the setup wizard and the new-version notice; a nightly build
// shows the setup wizard only; any other build neither. The notice hides while the version is
// this one's.
SettingsDefault session_settings_default(const orvo::Version& engine);

// A decoder option of type Int32 whose value is the decimal text of n.
MediacodecPropertyDefault int32_default(std::int32_t n);

}  // namespace orvo_session::settings
