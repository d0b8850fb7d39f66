#pragma once

// Stand-ins for the settings tree and the session record (stand_in_settings.def,
// stand_in_session.def), with their defaults.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/version.hpp"
#include "orvo/common/version_forms.hpp"
#include "orvo/record/declare.hpp"

namespace stand_in {

using orvo::record::Dictionary;
using orvo::record::Switch;
using FakeOffset = std::array<float, 3>;

#define ORVO_SECTION_FILE "stand_in_settings.def"
#define ORVO_SECTION_NAME stand_in_settings
#include "orvo/record/declare_section.hpp"

struct FakeClient;
using FakeClients = std::map<std::string, FakeClient>;

#define ORVO_SECTION_FILE "stand_in_session.def"
#define ORVO_SECTION_NAME stand_in_session
#include "orvo/record/declare_section.hpp"

// Threads 4, level -1, gain 1.5, name "enc"; the size Absolute 1920 with the height 1080 not set;
// buttons "a", "b" (template "a"); options "priority" (H264, "0") and "rate" (Hevc, "1") with the
// template "priority" (H264, "0"); recording off (60 s); limit not set (5); offset 0.5, 0, -0.5.
FakeSettingsDefault fake_settings_default();
// Version 20.14.0, driver width 800 and gamma 1.0, no clients, the settings above.
FakeSession fake_default_session();

}  // namespace stand_in
