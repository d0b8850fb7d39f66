#include "orvo/server_core/environment.hpp"

namespace orvo_server_core {

orvo::Result<void> initialize_environment(orvo::Layout layout) {
  if (!FILESYSTEM_LAYOUT.set(std::move(layout))) return orvo::fail("the engine's folders are set already");
  return {};
}

}  // namespace orvo_server_core
