#pragma once

// Before the engine starts, the streamer fixes the streaming settings in "session.json" of its
// session folder: H.264 at 72 frames per second, square eyes of the chosen size, a constant
// 30 Mbit/s over TCP, no foveation, and either discovery over Wi-Fi or the one wired headset. The
// file is edited as a value tree, so everything else in it stays as it was, and written
// atomically: a failed write leaves the previous file, trusted headsets included.

#include <cstdint>
#include <filesystem>

#include "orvo/common/error.hpp"
#include "orvo/json/value_fwd.hpp"

namespace kyv_mac_orvo {

// What preparation needs of the session file's format: the default session as a value tree, and
// the check that a tree reads as a session.
struct SessionFormat {
  orvo::json::Value (*default_session)();
  orvo::Result<void> (*check)(const orvo::json::Value& session);
};

// The per-eye size the launcher chose, from KYVVR_EYE_SIZE: "960", "1152", "1536" or "2048" exactly;
// anything else, or no variable, is 1280.
std::uint32_t eye_size_from_environment();

// The engine's session file format: the session record of orvo/session.
const SessionFormat* engine_session_format();

// Applies the streaming settings for `eye_size` and the transport (`wired`) to a session tree.
// Fails, leaving the tree partly edited, when a key on the way holds something other than an
// object or null.
orvo::Result<void> apply_streaming_settings(orvo::json::Value& session, std::uint32_t eye_size, bool wired);
// Turns game audio on (and its muting while streaming off).
orvo::Result<void> apply_game_audio(orvo::json::Value& session);

// Reads "session.json" in `folder` (a missing file starts from the default session), applies the
// streaming settings, checks that the result is still a session and writes it back, creating the
// folder when needed. The file is left as it was on every failure.
orvo::Result<void> prepare_session(const std::filesystem::path& folder, bool wired, std::uint32_t eye_size,
                                   const SessionFormat& format);
// Turns game audio on in the existing "session.json" of `folder`.
orvo::Result<void> enable_game_audio(const std::filesystem::path& folder);

}  // namespace kyv_mac_orvo
