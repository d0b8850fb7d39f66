#pragma once

// The video section of the settings ("video"): codec, view sizes, frame rate and buffering, and the
// encoder, bitrate, passthrough, foveation and client-side processing subsections.

#include "orvo/protocol_values/video_client_processing.hpp"
#include "orvo/protocol_values/video_frame.hpp"
#include "orvo/protocol_values/video_passthrough.hpp"
#include "orvo/settings/declare.hpp"
#include "orvo/settings/encoder.hpp"
#include "orvo/settings/video_bitrate.hpp"
#include "orvo/settings/video_decoder.hpp"
#include "orvo/settings/video_foveation.hpp"

namespace orvo_session::settings {

// The values the headset protocol carries too, declared with the protocol's values.
using orvo_protocol_values::ClientsidePostProcessingConfig;
using orvo_protocol_values::CodecType;
using orvo_protocol_values::ColorCorrectionConfig;
using orvo_protocol_values::FrameSize;
using orvo_protocol_values::PassthroughMode;
using orvo_protocol_values::UpscalingConfig;

#define ORVO_SECTION_FILE "orvo/settings/video_section.def"
#define ORVO_SECTION_NAME video_section
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
