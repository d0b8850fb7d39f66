// Pinned downloads of the setup steps.

#include "core/base/files.hpp"
#include "core/download/artifact_downloader.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

// The message is set before the guard, so a refused download still names its artifact.
// guardManagedPath is checked for the Downloads folder against the root before anything is
// fetched, and every reported fraction is published as progress.
Task<Result<std::filesystem::path>> SetupController::download(PinnedArtifact artifact) {
  setMessage(QStringLiteral("Downloading and verifying %1\u2026").arg(QString::fromStdString(artifact.name)));
  if (auto guarded = guardManagedPath(layout_.downloads(), layout_.root()); !guarded)
    co_return fail(guarded.error());
  co_return co_await ArtifactDownloader::fetch(std::move(artifact), layout_.downloads(),
                                               [this](double fraction) { setProgress(fraction); });
}

}  // namespace kyv::launcher
