#pragma once

// The Windows environment of the Normal hair graphics mode, "NormalHair" in the installation root:
// the Apple renderer unpacked into "AppleEngine", a copy of the regular Windows environment brought
// up to date by the renderer's Wine and marked, the OpenXR runtime files and the renderer's
// Direct3D DLLs placed. The game, its settings and the headset pairing stay shared with the regular
// installation. Each stage is skipped when its result is there, so a failed run can be retried.

#include <QString>

#include <functional>
#include <stop_token>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"
#include "core/environment/development_configuration.hpp"

namespace kyv::launcher::NormalHairPreparation {

// Receives each stage's text; the preparation goes on once it has returned.
using Progress = std::function<void(const QString&)>;

// Prepares the Normal hair environment of the regular configuration `performance`, blocking the
// calling thread (never the main thread) while programs run and the renderer downloads. Holds the
// installation's "setup.lock" from before anything changes to the end (while another preparation,
// a setup step or a VR session holds it: "Stop VR or wait for the other setup window before
// changing this installation."), the regular environment's session lock from before the copy,
// and the Normal hair environment's from after the copy. The regular environment must pass the
// containment rule before it is locked or copied. Programs' outputs go to "preparation.log" in "NormalHair".
// What an interrupted run left (".engine-<UUID>", ".windows-<UUID>") is removed first. A stop
// requested through `stop` ends the running program with everything it started before the locks
// are released, and the preparation fails with the cancellation error.
Result<void> prepareFiles(const DevelopmentConfiguration& performance, const Progress& progress,
                          std::stop_token stop = {});

// prepareFiles on a worker thread; `progress` is called on the main thread, and the preparation
// waits for it. Cancelling the task stops the preparation.
Task<Result<void>> prepare(DevelopmentConfiguration performance, Progress progress);

}  // namespace kyv::launcher::NormalHairPreparation
