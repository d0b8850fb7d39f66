#include "orvo/settings/all.hpp"

namespace orvo_session::settings {

std::vector<orvo::record::NamedType> all_types() {
  // One section a line, so that sections added side by side do not touch each other's lines.
  // clang-format off
  const auto sections = {
      encoder_types,
      orvo_protocol_values::video_frame_types,  // the values the protocol carries too
      video_decoder_types,
      video_foveation_types,
      orvo_protocol_values::video_client_processing_types,
      video_bitrate_types,
      orvo_protocol_values::video_passthrough_types,
      video_section_types,
      orvo::logging_types,  // LogSeverity and DebugGroupsConfig, declared with the logging vocabulary
      extra_types,
      audio_types,
      connection_types,
      orvo::client_flavor_types,  // the wired client of the connection section, declared with its type
      openvr_property_types,
      controllers_types,
      headset_tracking_types,
      headset_types,
      settings_types,
  };
  // clang-format on
  std::vector<orvo::record::NamedType> all;
  for (auto section : sections)
    for (const auto& type : section()) all.push_back(type);
  return all;
}

}  // namespace orvo_session::settings
