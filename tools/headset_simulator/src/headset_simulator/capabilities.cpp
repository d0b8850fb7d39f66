/*
 * Builds the capability record for the first control message: the per-eye default view size, the
 * microphone sample rate, and the refresh rates followed by the flags JSON, with one negated byte
 * per extra entry.
 */
#include "headset_simulator/capabilities.hpp"

namespace headset_simulator {

std::vector<float> rates_with_hidden_flags(const std::vector<float>& refresh_rates,
                                           std::string_view flags_json) {
  std::vector<float> out = refresh_rates;
  out.reserve(refresh_rates.size() + flags_json.size());
  // The cast goes through unsigned char so that bytes above 127 stay positive before negation; '{'
  // (123) becomes -123.0.
  for (char c : flags_json) out.push_back(-static_cast<float>(static_cast<unsigned char>(c)));
  return out;
}

orvo_packets::VideoStreamingCapabilitiesLegacy legacy_capabilities(std::uint32_t eye_width,
                                                                   std::uint32_t eye_height,
                                                                   const std::vector<float>& refresh_rates,
                                                                   std::uint32_t microphone_sample_rate,
                                                                   std::string_view flags_json) {
  return {.default_view_resolution = {eye_width, eye_height},
          .supported_refresh_rates_plus_extra_data = rates_with_hidden_flags(refresh_rates, flags_json),
          .microphone_sample_rate = microphone_sample_rate};
}

}  // namespace headset_simulator
