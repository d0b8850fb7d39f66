#pragma once

// A haptic request of the game reshaped by the user's haptics settings before it travels to the
// headset: stronger or weaker, a response curve on the amplitude, and a minimum duration so that very
// short pulses can still be felt.

#include "orvo/packets/stream_headers.hpp"
#include "orvo/settings/controllers.hpp"

namespace orvo_tracking {

// The device and frequency as they are; the duration at least `min_duration_s` (a minimum that is
// not a finite number of seconds above zero is none); the amplitude
// intensity_multiplier * amplitude ^ amplitude_curve, not clamped.
orvo_packets::Haptics map_haptics(const orvo_session::settings::HapticsConfig& config,
                                  const orvo_packets::Haptics& haptics);

}  // namespace orvo_tracking
