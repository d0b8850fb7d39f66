#pragma once

#include <chrono>
#include <cstdint>

#include "orvo/record/declare.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/values.def"
#define ORVO_SECTION_NAME values
#include "orvo/record/declare_section.hpp"

inline constexpr std::uint32_t NANOS_PER_SECOND = 1'000'000'000;

// A duration from a (non-negative) chrono duration.
Duration duration_of(std::chrono::nanoseconds span);
// The chrono form; nanoseconds of a second or more are carried into the seconds, and a duration
// beyond the chrono range is the largest one.
std::chrono::nanoseconds to_chrono(const Duration& duration);

}  // namespace orvo_packets
