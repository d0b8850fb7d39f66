#pragma once

// The server core's one lock order. Every lock that may be held while another is taken has a rank;
// a thread takes locks only in increasing rank. Debug builds check it: taking a lock whose rank is
// not above every ranked lock the thread already holds ends the process with both ranks named, so
// a test that takes two locks in the wrong order fails at once instead of deadlocking one day.
// Release builds check nothing and pay nothing.
//
// The order, outermost first (the engine interface's lock `ENGINE` is above all of them):
//   connection_threads, clients_to_remove, SESSION_MANAGER, video_queue, LAST_IDR_INSTANT,
//   statistics, bitrate, tracking, game_audio_stream, haptics_stream, video_mirror,
//   decoder_config, recording_file, the control sender, the disconnect notifier.
// The per-frame path (video, haptics, audio, frame reports) never takes SESSION_MANAGER: it reads
// the settings snapshot (environment.hpp), which is swapped without a lock.

#include <cstdint>

namespace orvo_server_core {

enum class LockRank : std::uint8_t {
  Unranked = 0,  // taken alone; not checked
  ConnectionThreads = 10,
  ClientsToRemove = 15,
  SessionManager = 20,
  VideoQueue = 30,
  LastIdrInstant = 35,
  Statistics = 40,
  Bitrate = 45,
  Tracking = 50,
  GameAudioStream = 55,
  HapticsStream = 56,
  VideoMirror = 57,
  DecoderConfig = 60,
  RecordingFile = 65,
  ControlSender = 70,
  DisconnectNotifier = 75,
};

const char* lock_rank_name(LockRank rank);

namespace lock_order {
#ifndef NDEBUG
// Called before a ranked lock is taken and after it is released.
void acquiring(LockRank rank);
void released(LockRank rank);
#else
inline void acquiring(LockRank) {}
inline void released(LockRank) {}
#endif
}  // namespace lock_order

}  // namespace orvo_server_core
