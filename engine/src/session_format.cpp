#include "session_preparation.hpp"

namespace kyv_mac_orvo {

// The engine has no session record yet, so no session can be prepared.
const SessionFormat* engine_session_format() {
  return nullptr;
}

}  // namespace kyv_mac_orvo
