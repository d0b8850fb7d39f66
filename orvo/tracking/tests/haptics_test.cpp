/*
 * Tests how haptics requests are mapped through the haptics settings, from one table of cases
 * checked by one loop. Each case builds a config, a request and the duration and amplitude
 * expected back, and the loop also checks that the device id and frequency pass through unchanged.
 * The numbers fit this rule: the amplitude is raised to the second config value and then
 * multiplied by the first. The third config value is a minimum duration in seconds, and only a
 * finite, non-negative one lengthens a pulse.
 */
#include "orvo/tracking/haptics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using orvo_packets::Duration;
using orvo_packets::Haptics;
using orvo_tracking::map_haptics;
using Config = orvo_session::settings::HapticsConfig;

// Nanoseconds per millisecond, so `5 * kMs` in the nanoseconds slot of a Duration is 5 ms.
constexpr std::uint32_t kMs = 1'000'000;

TEST(HapticsMapping, AmplitudeCurveMultiplierAndMinimumDuration) {
  struct Case {
    const char* name;
    Config config;
    Haptics request;
    Duration duration;
    float amplitude;
  };
  // The shared request is 5 ms at amplitude 0.25, short enough that the 0.01 s minimum below
  // lengthens it to 10 ms.
  const Haptics short_pulse{
      .device_id = 7, .duration = {0, 5 * kMs}, .frequency = 160.0f, .amplitude = 0.25f};
  // Worked numbers: with {2.0, 0.5}, 0.25 to the power 0.5 is 0.5, and 0.5 times 2 is 1.0. With
  // {4.0, 1.0}, 0.25 times 4 is 1.0. A 1.5 s minimum comes back as {1 s, 500 ms}. A request of {0
  // s, 2'000'000'000 ns} already lasts 2 s, which beats a 0.5 s minimum, so it is returned with
  // the same fields and not rewritten as {2 s, 0 ns}.
  const Case cases[] = {
      {"neutral settings pass the request unchanged", {1.0f, 1.0f, 0.0f}, short_pulse, {0, 5 * kMs}, 0.25f},
      {"curve then multiplier, not clamped", {2.0f, 0.5f, 0.0f}, short_pulse, {0, 5 * kMs}, 1.0f},
      {"above one stays above one", {4.0f, 1.0f, 0.0f}, short_pulse, {0, 5 * kMs}, 1.0f},
      {"a short pulse lasts the minimum", {1.0f, 1.0f, 0.01f}, short_pulse, {0, 10 * kMs}, 0.25f},
      {"a longer pulse keeps its length",
       {1.0f, 1.0f, 0.01f},
       {7, {0, 50 * kMs}, 160.0f, 0.25f},
       {0, 50 * kMs},
       0.25f},
      {"whole seconds of the minimum", {1.0f, 1.0f, 1.5f}, short_pulse, {1, 500 * kMs}, 0.25f},
      {"nanoseconds past a second count as seconds",
       {1.0f, 1.0f, 0.5f},
       {7, {0, 2'000'000'000}, 160.0f, 0.25f},
       {0, 2'000'000'000},
       0.25f},
      {"zero stays zero", {3.0f, 0.3f, 0.0f}, {7, {0, 5 * kMs}, 160.0f, 0.0f}, {0, 5 * kMs}, 0.0f},
      {"a minimum that is no number of seconds is none",
       {1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()},
       short_pulse,
       {0, 5 * kMs},
       0.25f},
      {"a negative minimum is none", {1.0f, 1.0f, -1.0f}, short_pulse, {0, 5 * kMs}, 0.25f},
      {"an infinite minimum is none",
       {1.0f, 1.0f, std::numeric_limits<float>::infinity()},
       short_pulse,
       {0, 5 * kMs},
       0.25f},
  };
  for (const Case& c : cases) {
    const Haptics mapped = map_haptics(c.config, c.request);
    EXPECT_EQ(mapped.device_id, c.request.device_id) << c.name;
    EXPECT_EQ(mapped.frequency, c.request.frequency) << c.name;
    // Durations are compared field by field, so the expected values must be written in exactly the
    // seconds/nanoseconds split the mapper returns.
    EXPECT_EQ(mapped.duration, c.duration) << c.name;
    EXPECT_FLOAT_EQ(mapped.amplitude, c.amplitude) << c.name;
  }
}

}  // namespace
