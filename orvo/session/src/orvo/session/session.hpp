#pragma once

// `SessionConfig`, the content of "session.json": the version of the engine that wrote it, the
// driver configuration, the known headset clients and every setting in its stored form. Its JSON
// forms come from its declaration (session.def): the session file is its indented text. The
// conversions and the merge of older files are in conversion.hpp.

#include <cstdint>
#include <string>

#include "orvo/common/version.hpp"
#include "orvo/common/version_forms.hpp"
#include "orvo/record/declare.hpp"
#include "orvo/session/clients.hpp"
#include "orvo/session/driver_config.hpp"
#include "orvo/settings/settings.hpp"

namespace orvo_session {

#define ORVO_SECTION_FILE "orvo/session/session.def"
#define ORVO_SECTION_NAME session
#include "orvo/record/declare_section.hpp"

// The session of a new installation: the engine's version, the driver configuration's defaults
// with an 800 x 900 view at 60 Hz and frames captured to "/tmp", no clients, and the default of
// every setting.
SessionConfig default_session();

}  // namespace orvo_session
