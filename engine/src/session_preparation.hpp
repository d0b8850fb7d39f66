#pragma once

// Before the engine starts, the streamer fixes the streaming settings in "session.json" of its
// session folder: H.264 at 72 frames per second, square eyes of the chosen size, a constant
// 30 Mbit/s over TCP, no foveation, and either discovery over Wi-Fi or the one wired headset.
//
// The edits are made on the session record itself (a renamed setting fails to compile here rather
// than becoming a key nobody reads); what they changed is then put into the file's own JSON tree,
// so everything else in it, keys this engine does not know included, stays as it was. The file is
// written atomically: a failed write leaves the previous file, trusted headsets included.

#include <cstdint>
#include <filesystem>

#include "orvo/common/error.hpp"

namespace orvo_session {
struct SessionConfig;
}

namespace kyv_mac_orvo {

// The streaming settings for `eye_size` (the per-eye size the launcher chose; the export reads it
// with the contract's rule) and the transport (`wired`), on the session record.
void apply_streaming_settings(orvo_session::SessionConfig& session, std::uint32_t eye_size, bool wired);
// Game audio on (and its muting while streaming off).
void apply_game_audio(orvo_session::SessionConfig& session);

// Reads "session.json" in `folder` (a missing file starts from the default session), applies the
// streaming settings, checks that the result still reads as a session and writes it back, creating
// the folder when needed. The file is left as it was on every failure, a file that does not read as
// a session included.
orvo::Result<void> prepare_session(const std::filesystem::path& folder, bool wired, std::uint32_t eye_size);
// Turns game audio on in the existing "session.json" of `folder`.
orvo::Result<void> enable_game_audio(const std::filesystem::path& folder);

}  // namespace kyv_mac_orvo
