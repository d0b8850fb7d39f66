#include "orvo/tracking/haptics.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace orvo_tracking {

namespace {

using orvo_packets::Duration;
using orvo_packets::NANOS_PER_SECOND;

// Seconds and nanoseconds below one second, for comparing; a peer may send 1e9 nanoseconds or more.
std::pair<std::uint64_t, std::uint32_t> normalised(const Duration& d) {
  const std::uint64_t carried = d.nanos / NANOS_PER_SECOND;
  const std::uint64_t secs = d.secs > std::numeric_limits<std::uint64_t>::max() - carried
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : d.secs + carried;
  return {secs, d.nanos % NANOS_PER_SECOND};
}

// Seconds with a fraction, to the nanosecond; at most the largest duration.
Duration duration_of_seconds(float seconds) {
  const double s = seconds;
  // 2^64 seconds and more do not fit.
  if (s >= 18446744073709551616.0)
    return Duration{std::numeric_limits<std::uint64_t>::max(), NANOS_PER_SECOND - 1};
  const double whole = std::floor(s);
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::uint64_t>(std::llround((s - whole) * 1e9));
  if (nanos >= NANOS_PER_SECOND) {
    ++secs;
    nanos -= NANOS_PER_SECOND;
  }
  return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

orvo_packets::Haptics map_haptics(const orvo_session::settings::HapticsConfig& config,
                                  const orvo_packets::Haptics& haptics) {
  orvo_packets::Haptics mapped = haptics;
  if (std::isfinite(config.min_duration_s) && config.min_duration_s > 0.0f) {
    const Duration minimum = duration_of_seconds(config.min_duration_s);
    if (normalised(haptics.duration) < normalised(minimum)) mapped.duration = minimum;
  }
  mapped.amplitude = config.intensity_multiplier * std::pow(haptics.amplitude, config.amplitude_curve);
  return mapped;
}

}  // namespace orvo_tracking
