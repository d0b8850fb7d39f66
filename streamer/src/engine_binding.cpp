#include "engine_binding.hpp"

#include <dlfcn.h>

namespace kyv::streamer {

namespace {

template <class Function>
bool bind(void* library, const char* name, Function*& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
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
  // Stops at the first missing name.
  const bool bound = true
#define KYV_ENGINE_FUNCTION(name, result, parameters) &&bind(library, "kyv_orvo_" #name, api.name)
#include "kyv/engine_interface.def"
#undef KYV_ENGINE_FUNCTION
      ;
  if (!bound) return std::nullopt;
  return api;
}

}  // namespace kyv::streamer
