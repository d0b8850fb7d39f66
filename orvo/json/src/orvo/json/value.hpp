#pragma once

// The whole value tree, for the units that build, walk or compare trees.
#include <nlohmann/json.hpp>

#include "orvo/json/value_fwd.hpp"
