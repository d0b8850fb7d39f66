#pragma once

// The engine's exported functions as the streamer calls them, bound by name at run time
// (engine_binding.hpp). Names, order and signatures come from the engine interface's one list.

#include "kyv/engine_interface.hpp"

namespace kyv::streamer {

// Members in binding order, each named like its export without the kyv_orvo_ prefix.
struct EngineApi {
#define KYV_ENGINE_FUNCTION(name, result, parameters) decltype(&kyv_orvo_##name) name;
#include "kyv/engine_interface.def"
#undef KYV_ENGINE_FUNCTION
};

}  // namespace kyv::streamer
