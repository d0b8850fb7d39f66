/*
 * Declares the stream header types from their section file, after the aliases they use. A hand
 * skeleton is exactly 26 poses. Each of the two hands has an optional skeleton, and each of the
 * two eyes has an optional gaze pose.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvo/common/primitives.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/record/declare.hpp"

namespace orvo_packets {

using orvo::DeviceMotion;
using orvo::Pose;
inline constexpr std::size_t HAND_JOINTS = 26;
using HandSkeleton = std::array<Pose, HAND_JOINTS>;
using HandSkeletons = std::array<std::optional<HandSkeleton>, 2>;
using EyeGazes = std::array<std::optional<Pose>, 2>;

#define ORVO_SECTION_FILE "orvo/packets/stream_headers.def"
#define ORVO_SECTION_NAME stream_headers
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_packets
