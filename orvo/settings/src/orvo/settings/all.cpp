#include "orvo/settings/all.hpp"

namespace orvo_session::settings {

std::vector<orvo::record::NamedType> all_types() {
  std::vector<orvo::record::NamedType> all;
  for (auto section :
       {encoder_types, video_frame_types, video_decoder_types, video_foveation_types,
        video_client_processing_types, video_bitrate_types, video_passthrough_types, video_section_types})
    for (const auto& type : section()) all.push_back(type);
  return all;
}

}  // namespace orvo_session::settings
