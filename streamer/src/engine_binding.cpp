/*
 * Loads the engine shared library at run time and resolves each function in the engine interface
 * list into an EngineApi member, reporting the first one that is absent.
 */
#include "engine_binding.hpp"

#include <dlfcn.h>

namespace kyv::streamer {

namespace {

template <class Function>
bool bind(void* library, const char* name, Function*& slot, const char*& missing) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    missing = name;
    return false;
  }
  // The void pointer from dlsym is cast to the member's function-pointer type, which the template
  // deduces from the slot it fills.
  slot = reinterpret_cast<Function*>(symbol);
  return true;
}

}  // namespace

std::optional<EngineApi> bind_engine(const std::string& path, std::FILE* err) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(err, "%s\n", ::dlerror());
    return std::nullopt;
  }
  EngineApi api{};
  const char* missing = nullptr;
  // Stops at the first missing name.
  const bool bound = true
#define KYV_ENGINE_FUNCTION(name, result, parameters) &&bind(library, "kyv_orvo_" #name, api.name, missing)
#include "kyv/engine_interface.def"
#undef KYV_ENGINE_FUNCTION
      ;
  // missing names the export that ended the && chain; later exports are never looked up. The
  // library handle stays open on this path as well.
  if (!bound) {
    std::fprintf(err, "Engine library %s lacks %s\n", path.c_str(), missing);
    return std::nullopt;
  }
  return api;
}

}  // namespace kyv::streamer
