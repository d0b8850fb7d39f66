#pragma once

// The stages that build a private Windows environment for the Apple renderer, shared by the Hair
// Test copy and the Normal hair environment: the pinned renderer archive downloaded, its digest
// checked, unpacked into "AppleEngine"; folders copied as clones into place; the copied environment
// brought up to date by the renderer's Wine and marked; the OpenXR runtime files placed. Each user
// gives its own sentences.
//
// Everything here blocks the calling thread (a worker, never the main thread) while a program runs
// or a download arrives. Every program's two outputs are appended to "preparation.log" in the root.

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

class DevelopmentConfiguration;

struct RendererEnvironmentTexts {
  // A program ended with a status other than 0; "%1" tells how: "code 2", "ended by SIGKILL,
  // signal 9".
  QString commandFailed;
  // A program ran past its limit (and was ended with everything it started).
  QString tookTooLong;
  // The Windows environment has no update stamp after the update and stop steps.
  QString notInitialized;
  // Progress at the start of the download and of the extraction.
  QString downloading;
  QString extracting;
  // The server's answer was not the file (status other than 200 or 206, a redirect elsewhere).
  QString downloadFailed;
  QString checksumMismatch;
  // The extracted renderer lacks its wine64 or its D3DMetal library.
  QString incomplete;
  // The temporary extraction folder's name before its UUID.
  std::string unpackFolderPrefix;
};

class RendererEnvironment {
 public:
  using Progress = std::function<void(const QString&)>;

  // `root` holds the log, the downloaded archive, the extraction folder and "AppleEngine". A stop
  // requested through `stop` ends the running program with everything it started, and the stage
  // then fails with the cancellation error.
  RendererEnvironment(std::filesystem::path root, RendererEnvironmentTexts texts, std::stop_token stop = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path log() const { return root_ / "preparation.log"; }

  // Runs `program` with `arguments` to its end, with the launcher's environment and working folder,
  // its outputs appended to the log, under a keeper (orvo's ContainedProcess). Past `limit`, or on
  // the stop, SIGTERM goes to everything it started, SIGKILL 2 seconds later; what it leaves after
  // its own end is ended the same way.
  Result<void> command(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit = kCopyLimit) const;

  // Removes what an interrupted run left in the root: folders named by one of `prefixes` and a UUID.
  Result<void> removeLeftovers(std::initializer_list<std::string_view> prefixes) const;

  // Limits of the extraction by tar and of a folder's copy.
  static constexpr std::chrono::milliseconds kExtractionLimit = std::chrono::minutes(10);
  static constexpr std::chrono::milliseconds kCopyLimit = std::chrono::minutes(30);

  // Brings the configuration's Windows environment up to date for its Wine: the update stamp
  // ".update-timestamp" removed, "wineboot -u" waited for at most `updateLimit` or until the stop
  // (looked at every 0.2 seconds), then the environment's Wine server ended by "wineserver -k"
  // beside the wine, which also ends an update still running; what the update left is then ended
  // with everything it started, and "wineserver -w" waits for a server of the environment to be
  // gone, so that the next Windows program there starts with a server and desktop of its own. All
  // run with the configuration's Wine environment (performance mode) over the launcher's, each
  // server command within its limit. Only the stamp decides the outcome (a stop fails it).
  Result<void> initializePrefix(const DevelopmentConfiguration& configuration,
                                std::chrono::milliseconds updateLimit = std::chrono::seconds(25)) const;

  // The pinned renderer archive into the root under its name (replacing one left there), its digest
  // checked (a mismatch keeps the archive for the next run to replace), unpacked by tar into a
  // temporary folder that must hold wine64 (executable) and the D3DMetal library, which then
  // replaces "AppleEngine"; the archive is removed at the end.
  Result<void> installRenderer(const Progress& progress) const;

  // Copies `source` with the clone copy of the tool table into a temporary folder beside
  // `destination` (`temporaryPrefix` and a UUID), then moves it into place: the destination never
  // holds a partial copy. Its parent folders are made (0700) when missing.
  Result<void> copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::string_view temporaryPrefix) const;

  // The marker of an environment initialised for the renderer: ".apple-engine-3-initialized"
  // holding the 26 bytes "Game-Porting-Toolkit-3.0-3".
  static bool initialized(const std::filesystem::path& prefix);
  static Result<void> markInitialized(const std::filesystem::path& prefix);

  // "kyv_openxr.dll" and "kyv_openxr.json" of the engine folder written over those in the
  // environment's "drive_c". No registry value is written.
  static Result<void> placeRuntimeFiles(const std::filesystem::path& engine,
                                        const std::filesystem::path& prefix);

 private:
  std::filesystem::path root_;
  RendererEnvironmentTexts texts_;
  std::stop_token stop_;
};

// Where an archive of the renderer puts it below the extraction folder, and what must be there.
inline constexpr char kRendererWine64[] = "Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64";
inline constexpr char kRendererD3DMetal[] =
    "Game Porting Toolkit.app/Contents/Resources/wine/lib/external/D3DMetal.framework/Versions/A/D3DMetal";

}  // namespace kyv::launcher
