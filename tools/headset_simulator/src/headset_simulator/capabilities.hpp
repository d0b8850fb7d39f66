#pragma once

// What the simulated headset tells the engine it can do, in the form the first control message
// carries: refresh rates as they are, and a JSON text of further capability flags hidden in the
// same float list as negative entries, one byte each.

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvo/packets/control.hpp"

namespace headset_simulator {

// The refresh rates followed by one entry -(byte) per byte of `flags_json`. A zero byte would go
// out as -0.0 and be read as a refresh rate; JSON text holds none.
std::vector<float> rates_with_hidden_flags(const std::vector<float>& refresh_rates,
                                           std::string_view flags_json);

orvo_packets::VideoStreamingCapabilitiesLegacy legacy_capabilities(std::uint32_t eye_width,
                                                                   std::uint32_t eye_height,
                                                                   const std::vector<float>& refresh_rates,
                                                                   std::uint32_t microphone_sample_rate,
                                                                   std::string_view flags_json);

}  // namespace headset_simulator
