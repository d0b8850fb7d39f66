#pragma once

// Per-frame time stamps for the whole-road benchmark (bench/whole_road_bench). Each stage of a
// video frame's road notes when the frame reached it, keyed by the frame's sample time: the tracking
// timestamp that travels with the frame from the headset through the game, the bridge, the encoder
// and the engine back to the headset. Joining the stamps of all programs by that key times every
// stage of every frame.
//
// Off unless the environment variable KYV_FRAME_STAMPS names a folder when the first stamp is
// noted; then each copy of this library (the streamer and the engine library each link their own)
// keeps its stamps in memory and writes them, one "<stage> <sample time> <stamp>" line each, to a
// file of its own in that folder when the process exits. A stamp costs one atomic increment; while
// off, one load. The clock is CLOCK_MONOTONIC_RAW in nanoseconds, the clock Wine's performance
// counter counts in units of 100 ns, so stamps taken inside the game line up with these.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::frame_stamps {

enum class Stage : std::uint8_t {
#define X(name) name,
#include "orvo/common/frame_stamps.def"
#undef X
};

inline constexpr const char* ENVIRONMENT_VARIABLE = "KYV_FRAME_STAMPS";

// The stage's name as the stamp files write it.
std::string_view name(Stage stage);
std::optional<Stage> stage_named(std::string_view name);

// Nanoseconds of CLOCK_MONOTONIC_RAW.
std::int64_t now_ns();

// Whether stamps are being recorded in this process.
bool enabled();

// Notes that the frame of `sample_time_ns` reached `stage` now (or at `at_ns`).
void note(Stage stage, std::uint64_t sample_time_ns);
void note_at(Stage stage, std::uint64_t sample_time_ns, std::int64_t at_ns);

struct Record {
  Stage stage;
  std::uint64_t sample_time;
  std::int64_t at;
};

// The stamps this copy of the library noted so far, which it then forgets (nothing is written for
// them at exit): for a process that joins its own stamps, as the benchmark does with its headset's.
// Only while no other thread notes a stamp.
std::vector<Record> take_all();

}  // namespace orvo::frame_stamps
