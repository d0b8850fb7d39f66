#pragma once

// The running engine behind the exported `kyv_orvo_` functions: no engine or exactly one, kept in
// the process-wide slot `ENGINE`, whose lock every call below takes (before any lock of the server
// core). The server core itself stays behind this header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace kyv_mac_orvo {

// How long an idle poll waits for an event; it paces the streamer's main loop.
inline constexpr std::chrono::milliseconds kPollWait{1};

// A haptic pulse for one hand's controller.
struct HapticsRequest {
  std::uint64_t device_id;
  std::chrono::nanoseconds duration;
  float frequency;
  float amplitude;
};

// The haptic request that `kyv_orvo_haptics` sends: hand 0 left, 1 right (others: none), the
// duration cut to 5 s, the amplitude clamped into [0, 1].
std::optional<HapticsRequest> haptics_request(std::uint32_t hand, std::uint64_t duration_ns, float frequency,
                                              float amplitude);
// A duration of that many nanoseconds; counts beyond the engine's range become the largest one.
std::chrono::nanoseconds nanoseconds(std::uint64_t count);

// Sets the engine's folders, loads the session, installs the log backend and makes the engine
// (Created). False, with the reason logged, when an engine exists or a step fails.
bool init_engine(const std::filesystem::path& config_folder, const std::filesystem::path& log_folder);
// Running: the engine looks for its headset.
void start_engine();
// The next event as a line into `buffer` followed by a NUL: its length; 0 when none came within
// `kPollWait`; -2, the event lost, when the line and its NUL do not fit into `capacity` bytes; -1
// without an engine.
std::int64_t poll_engine(char* buffer, std::size_t capacity);
// The encoder's H.264 parameter sets.
void engine_parameter_sets(std::span<const std::uint8_t> bytes);
// One encoded frame stamped with its tracking sample's time.
void engine_frame(std::chrono::nanoseconds timestamp, std::span<const std::uint8_t> bytes, bool key_frame);
void engine_haptics(const HapticsRequest& request);
// Game audio for the streaming headset; false when none streams or the send failed.
bool engine_audio(std::span<const std::uint8_t> samples);
// Shuts the engine down and empties the slot (with its lock held, so that calls from other threads
// wait and then find no engine).
void stop_engine();

}  // namespace kyv_mac_orvo
