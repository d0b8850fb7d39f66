#pragma once

// What every list of protocol values includes: the declaration macros and the words its lines use.

#include <cstdint>
#include <optional>

#include "orvo/record/declare.hpp"

namespace orvo_protocol_values {

using orvo::record::ChoiceGui;
using orvo::record::real_time;
using orvo::record::Slider;
using orvo::record::steamvr_restart;

}  // namespace orvo_protocol_values
