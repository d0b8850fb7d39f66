#pragma once

// Every settings section, one header each.

#include "orvo/settings/encoder.hpp"
#include "orvo/settings/video_section.hpp"
