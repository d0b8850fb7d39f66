#pragma once

// The engine library's exported C interface, declared from the one list in engine_interface.def.
// The engine library and the fake engine define these functions (including this header, so their
// signatures are checked against the list); the streamer binds them by name at run time.

#include <stddef.h>
#include <stdint.h>

// Exported from a library built with hidden visibility.
#define KYV_ENGINE_EXPORT __attribute__((visibility("default")))

extern "C" {
#define KYV_ENGINE_FUNCTION(name, result, parameters) KYV_ENGINE_EXPORT result kyv_orvo_##name parameters;
#include "kyv/engine_interface.def"
#undef KYV_ENGINE_FUNCTION
}
