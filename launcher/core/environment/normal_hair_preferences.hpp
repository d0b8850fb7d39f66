#pragma once

// The game preferences of the Normal-hair mode: before such a session the user's two values are
// saved beside the Normal-hair environment and the launcher's written into the game's
// "prefs.json"; afterwards they are put back, but only where the file still holds what the launcher
// wrote, so a change made inside the game survives. The backup file's presence is the whole state.

#include <cstddef>
#include <filesystem>
#include <mutex>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

// The largest "prefs.json" (and backup) read or written. A game writes a few kilobytes; the bound,
// a thousand times that, keeps a damaged or foreign file from holding a session's launch for long
// or taking much memory: a document takes some twenty times its text while it is edited, and one
// at the bound made of the smallest members is read and rewritten in a few seconds on a busy
// machine (bench/README.md). A file over it, or one that would grow over it when rewritten, is
// refused with a sentence naming it and left as it is.
inline constexpr std::size_t kGamePreferencesLimit = 16u << 20;

// Every edit below holds this for its whole run, so that they come one after another: Start VR
// edits the preferences on a worker thread, and a clean-up that comes meanwhile puts the values
// back only once that edit is done. Holding it keeps every edit waiting.
std::unique_lock<std::mutex> holdGamePreferences();

class NormalHairPreferences {
 public:
  NormalHairPreferences() = delete;

  // Restores first, then saves the user's values to "prefs-before-hair.json" in `hairRoot` (made
  // with 0700 folders) and writes the launcher's. Without a "prefs.json" nothing is written.
  static Result<void> prepare(const std::filesystem::path& game, const std::filesystem::path& hairRoot);
  // Puts the saved values back and removes the backup; without a backup, nothing to do.
  static Result<void> restore(const std::filesystem::path& game, const std::filesystem::path& hairRoot);
  // A private copy of the game (the Hair Test's): the launcher's values written into its
  // "prefs.json", no backup made; without the file nothing is written. A linked file is refused.
  static Result<void> applyToCopy(const std::filesystem::path& game);
};

// The Play tab's repair of the game's render scale: "renderScale" back to the text "1". The file as
// it was before the first reset that changed it is kept once, byte for byte, as
// "prefs.before-render-scale-reset.json" beside it.
class GameRenderScale {
 public:
  GameRenderScale() = delete;

  // Writes nothing when the scale already is "1"; a file that is not a JSON object is refused.
  static Result<void> reset(const std::filesystem::path& game);
};

}  // namespace kyv::launcher
