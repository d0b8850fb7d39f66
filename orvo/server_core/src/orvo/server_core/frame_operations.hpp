#pragma once

// The per-frame and per-device operations behind the engine interface, on the shared connection
// state: encoded video with its key-frame discipline, recording, the decoder configuration, game
// audio, haptics, frame timing for the statistics and bitrate managers. They never take the
// session lock (the settings come from the snapshot), so a handshake holding it for seconds never
// stalls a frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "orvo/server_core/connection_context.hpp"
#include "orvo/settings/settings.hpp"

namespace orvo_server_core {

using Clock = std::chrono::steady_clock;

// Set when a frame finds the video queue full, cleared by the next key frame.
std::atomic<bool>& STREAM_CORRUPTED();
// When the current rolling recording was started.
Mutex<Clock::time_point>& LAST_IDR_INSTANT();

void send_video_nal(ConnectionContext& context, std::chrono::nanoseconds timestamp, orvo_packets::Bytes frame,
                    bool is_idr);
void set_video_config_nals(ConnectionContext& context, orvo_packets::Bytes config,
                           orvo_packets::CodecType codec);
// False when no headset streams or the send failed.
bool send_native_audio(ConnectionContext& context, std::span<const std::uint8_t> samples);
void send_haptics(ConnectionContext& context, const orvo_packets::Haptics& haptics);
std::optional<DynamicEncoderParams> get_dynamic_encoder_params(ConnectionContext& context);
void report_composed(ConnectionContext& context, std::chrono::nanoseconds timestamp,
                     std::chrono::nanoseconds offset);
void report_present(ConnectionContext& context, std::chrono::nanoseconds timestamp,
                    std::chrono::nanoseconds offset);
std::optional<std::chrono::nanoseconds> duration_until_next_vsync(ConnectionContext& context);
// A new recording in the log folder, starting with the stored parameter sets; asks for a key frame.
void create_recording_file(ConnectionContext& context, const orvo_session::settings::Settings& settings);

}  // namespace orvo_server_core
