#pragma once

// Every settings section, one header each.

#include "orvo/settings/encoder.hpp"
