#pragma once

// What every settings section file includes: the declaration macros and the words used in
// declarations (Switch, Dictionary, flags, slider and choice hints).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/record/declare.hpp"

namespace orvo_session::settings {

using orvo::record::ChoiceGui;
using orvo::record::Dictionary;
using orvo::record::hidden;
using orvo::record::no_flags;
using orvo::record::real_time;
using orvo::record::Slider;
using orvo::record::steamvr_restart;
using orvo::record::Switch;

}  // namespace orvo_session::settings
