#pragma once

// The video section of the settings ("video"): codec, view sizes, frame rate and buffering, and the
// encoder, bitrate, passthrough, foveation and client-side processing subsections.

#include "orvo/settings/declare.hpp"
#include "orvo/settings/encoder.hpp"
#include "orvo/settings/video_bitrate.hpp"
#include "orvo/settings/video_client_processing.hpp"
#include "orvo/settings/video_decoder.hpp"
#include "orvo/settings/video_foveation.hpp"
#include "orvo/settings/video_frame.hpp"
#include "orvo/settings/video_passthrough.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_section.def"
#define ORVO_SECTION_NAME video_section
#include "orvo/record/declare_section.hpp"

// A decoder option of type Int32 whose value is the decimal text of n.
MediacodecPropertyDefault int32_default(std::int32_t n);

// The subsections and the whole video section as a new session stores them.
BitrateConfigDefault bitrate_config_default();
PassthroughModeDefault passthrough_mode_default();
VideoConfigDefault video_config_default();

}  // namespace orvo_session::settings
