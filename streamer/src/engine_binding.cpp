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
  const bool bound =
      bind(library, "kyv_orvo_prepare", api.prepare) && bind(library, "kyv_orvo_init", api.init) &&
      bind(library, "kyv_orvo_start", api.start) && bind(library, "kyv_orvo_poll", api.poll) &&
      bind(library, "kyv_orvo_path_id", api.path_id) && bind(library, "kyv_orvo_config", api.config) &&
      bind(library, "kyv_orvo_video", api.video) && bind(library, "kyv_orvo_haptics", api.haptics) &&
      bind(library, "kyv_orvo_stop", api.stop) && bind(library, "kyv_orvo_enable_audio", api.enable_audio) &&
      bind(library, "kyv_orvo_audio", api.audio);
  if (!bound) return std::nullopt;
  return api;
}

}  // namespace kyv::streamer
