/*
 * Reads the engine's session for the older C interface. The debug groups and the JSON text come
 * from the runtime settings, and the target configuration copies four resolutions from the
 * session's driver configuration.
 */
#include "orvo_c_session.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace kyv_mac_orvo::c_api {

orvo::DebugGroupsConfig debug_groups() {
  return orvo_server_core::settings().extra.logging.debug_groups;
}

OrvoTargetConfig target_config() {
  // The read guard lives until the return, so all four fields come from the same session.
  const auto manager = orvo_server_core::SESSION_MANAGER().read();
  const auto& config = manager->session().openvr_config;
  return OrvoTargetConfig{
      .target_eye_resolution_width = config.target_eye_resolution_width,
      .target_eye_resolution_height = config.target_eye_resolution_height,
      .eye_resolution_width = config.eye_resolution_width,
      .eye_resolution_height = config.eye_resolution_height,
  };
}

std::string settings_json() {
  return orvo::record::to_compact_text(orvo_server_core::settings());
}

}  // namespace kyv_mac_orvo::c_api
