#include "orvo/settings/audio.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/audio.def"
#define ORVO_SECTION_NAME audio
#include "orvo/record/define_section.hpp"

AudioConfigDefault audio_config_default() {
  // One device choice, copied into the game audio and both devices of the custom microphone pair.
  const CustomAudioDeviceConfigDefault no_device{
      .NameSubstring = "",
      .Index = 0,
      .variant = CustomAudioDeviceConfigDefaultVariant::NameSubstring,
  };
  const AudioBufferingConfigDefault buffering{
      .gui_collapsed = true, .average_buffering_ms = 50, .batch_ms = 10};
  return {
      .game_audio = {.enabled = true,
                     .content = {.gui_collapsed = true,
                                 .device = {.set = false, .content = no_device},
                                 .mute_when_streaming = true,
                                 .buffering = buffering}},
      .microphone = {.enabled = false,
                     .content = {.gui_collapsed = true,
                                 .devices = {.Custom = {.sink = no_device, .source = no_device},
                                             .variant = MicrophoneDevicesConfigDefaultVariant::Automatic},
                                 .buffering = buffering}},
  };
}

}  // namespace orvo_session::settings
