/*
 * Builds the session record of a new installation: the driver configuration's view size, target
 * size, refresh rate and capture directory are set, and every other member starts from its
 * default. The two section macros name the declaration file and section that the included
 * definition header works on.
 */
#include "orvo/session/session.hpp"

#include "orvo/record/define.hpp"
#include "orvo/settings/defaults.hpp"

namespace orvo_session {

#define ORVO_SECTION_FILE "orvo/session/session.def"
#define ORVO_SECTION_NAME session
#include "orvo/record/define_section.hpp"

SessionConfig default_session() {
  OpenvrConfig driver;
  driver.eye_resolution_width = 800;
  driver.eye_resolution_height = 900;
  driver.target_eye_resolution_width = 800;
  driver.target_eye_resolution_height = 900;
  driver.refresh_rate = 60;
  driver.capture_frame_dir = "/tmp";
  // The version is read through the engine's version constant, so a new session always records the
  // running engine's version.
  return SessionConfig{.server_version = *orvo::ORVO_VERSION,
                       .openvr_config = std::move(driver),
                       .client_connections = {},
                       .session_settings = settings::session_settings_default()};
}

}  // namespace orvo_session
