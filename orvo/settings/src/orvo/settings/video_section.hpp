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

}  // namespace orvo_session::settings
