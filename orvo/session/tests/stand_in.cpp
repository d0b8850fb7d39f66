#include "stand_in.hpp"

#include "orvo/record/define.hpp"

namespace stand_in {

#define ORVO_SECTION_FILE "stand_in_settings.def"
#define ORVO_SECTION_NAME stand_in_settings
#include "orvo/record/define_section.hpp"

#define ORVO_SECTION_FILE "stand_in_session.def"
#define ORVO_SECTION_NAME stand_in_session
#include "orvo/record/define_section.hpp"

FakeSettingsDefault fake_settings_default() {
  FakeSettingsDefault d;
  d.codec.variant = FakeCodecDefaultVariant::H264;
  d.size.variant = FakeSizeDefaultVariant::Absolute;
  d.size.Scale = 1.0f;
  // The height stays unset, so 1080 is held but not in force.
  d.size.Absolute = {.width = 1920, .height = {.set = false, .content = 1080}};
  d.encoder = {.gui_collapsed = true, .threads = 4, .level = -1, .gain = 1.5f, .name = "enc", .fast = false};
  d.offset = {.gui_collapsed = false, .content = {0.5f, 0.0f, -0.5f}};
  d.buttons = {.gui_collapsed = false, .element = "a", .content = {"a", "b"}};
  const FakeOptionDefault priority{.kind = {FakeCodecDefaultVariant::H264}, .value = "0"};
  const FakeOptionDefault rate{.kind = {FakeCodecDefaultVariant::Hevc}, .value = "1"};
  // The template key and value match the "priority" entry.
  d.options = {.gui_collapsed = true,
               .key = "priority",
               .value = priority,
               .content = {{"priority", priority}, {"rate", rate}}};
  d.recording = {.enabled = false, .content = {.seconds = 60}};
  d.limit = {.set = false, .content = 5};
  return d;
}

FakeSession fake_default_session() {
  return FakeSession{.server_version = *orvo::ORVO_VERSION,
                     .openvr_config = {.width = 800, .gamma = 1.0f},
                     .client_connections = {},
                     .session_settings = fake_settings_default()};
}

}  // namespace stand_in
