#pragma once

// The extra section of the settings ("extra"): the launcher option, recording, logging, the driver
// patches, the velocity multiplier, the setup wizard and the new-version notice.

#include "orvo/common/logging_types.hpp"
#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

using orvo::DebugGroupsConfig;
using orvo::DebugGroupsConfigDefault;
using orvo::LogSeverity;
using orvo::LogSeverityDefault;
using orvo::LogSeverityDefaultVariant;

#define ORVO_SECTION_FILE "orvo/settings/extra.def"
#define ORVO_SECTION_NAME extra
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
