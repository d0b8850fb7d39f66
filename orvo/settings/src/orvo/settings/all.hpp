#pragma once

// Every settings section, one header each.

#include <span>
#include <vector>

#include "orvo/settings/audio.hpp"
#include "orvo/settings/connection.hpp"
#include "orvo/settings/controllers.hpp"
#include "orvo/settings/encoder.hpp"
#include "orvo/settings/extra.hpp"
#include "orvo/settings/headset.hpp"
#include "orvo/settings/openvr_property.hpp"
#include "orvo/settings/settings.hpp"
#include "orvo/settings/video_section.hpp"

namespace orvo_session::settings {

// Every declared settings type by name, section by section (tools/settings_probe looks types up
// here). Each section's list gives its own part; a new section adds its `<section>_types`.
std::vector<orvo::record::NamedType> all_types();

}  // namespace orvo_session::settings
