#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/session_manager.hpp"


namespace orvo_server_core {

orvo::Result<void> initialize_environment(orvo::Layout layout) {
  if (!FILESYSTEM_LAYOUT.set(std::move(layout))) return orvo::fail("the engine's folders are set already");
  // The first use loads "session.json"; releasing the session saves it in the current form.
  auto manager = SESSION_MANAGER().write();
  { auto session = manager->session_mut(); }
  return {};
}

}  // namespace orvo_server_core
