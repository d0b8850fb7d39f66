#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "engine_api.hpp"

namespace kyv::streamer {

// Opens the engine library (symbols bound now, kept local) and binds the eleven exports in
// EngineApi order. A library that cannot be opened prints the loader's text on `err`, one that lacks
// an export names the library and the first missing export. The library is never closed.
std::optional<EngineApi> bind_engine(const std::string& path, std::FILE* err);

}  // namespace kyv::streamer
