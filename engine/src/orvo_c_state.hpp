#pragma once

// The older C interface's own state (its server core context, event receiver, button batches and
// the times of its periodic log) and the operations its exported functions carry out on it. The
// server core stays behind this header: orvo_c_api.cpp sees only these declarations.
//
// Each value has its own lock, ranked in the engine's one order after ENGINE: the context's slot,
// the event receiver, the button batches, the tag times. `orvo_poll_event` holds the receiver's
// lock while it waits and while it appends a batch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyv/orvo_c_api.h"

namespace kyv_mac_orvo::c_api {

// Sets the engine's folders and loads the session; the reason is logged when they were set before.
void initialize_environment(const std::filesystem::path& config_folder,
                            const std::filesystem::path& log_folder);
// Installs the log backend with the debug groups of the settings.
void initialize_logging(const std::optional<std::filesystem::path>& session_log,
                        const std::optional<std::filesystem::path>& crash_log);
// A new context in the slot and its receiver in place of the old; the old context is shut down
// once the slot's lock is released. The driver configuration's resolutions.
OrvoTargetConfig initialize();
void start_connection();

// Waits up to the timeout for the next event the interface reports; false when none came.
bool poll_event(OrvoEvent& out, std::uint64_t timeout_ns);
std::uint64_t get_buttons(OrvoButtonEntry* out_entries);
// Whether a message with `tag` is due now (at most about once a second per tag).
bool periodic_log_due(const std::string& tag);

// The context's operations; without a context they do nothing and report false.
bool get_device_motion(std::uint64_t device_id, std::uint64_t sample_timestamp_ns, OrvoDeviceMotion& out);
bool get_hand_skeleton(std::uint8_t hand, std::uint64_t sample_timestamp_ns, OrvoPose* out_joints);
void send_haptics(std::uint64_t device_id, float duration_s, float frequency, float amplitude);
void set_video_config_nals(std::uint8_t codec, std::vector<std::uint8_t> bytes);
void send_video_nal(std::uint64_t timestamp_ns, std::vector<std::uint8_t> bytes, bool is_idr);
bool get_dynamic_encoder_params(OrvoDynamicEncoderParams& out);
void report_composed(std::uint64_t timestamp_ns, std::uint64_t offset_ns);
void report_present(std::uint64_t timestamp_ns, std::uint64_t offset_ns);
bool duration_until_next_vsync(std::uint64_t& out_ns);

// Take the context out of its slot; `restart` shuts it down as destroying it does (the host starts
// a new one with `initialize`), `shutdown` destroys it. Either runs once the slot's lock is released.
void restart();
void shutdown();

}  // namespace kyv_mac_orvo::c_api
