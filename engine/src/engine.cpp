#include "engine.hpp"

namespace kyv_mac_orvo {

// Never destroyed: an engine that the host did not stop is not shut down by the process's exit.
orvo_server_core::Mutex<std::unique_ptr<Engine>>& engine() {
  static auto* slot = new orvo_server_core::Mutex<std::unique_ptr<Engine>>();
  return *slot;
}

}  // namespace kyv_mac_orvo
