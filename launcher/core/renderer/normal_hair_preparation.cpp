#include "core/renderer/normal_hair_preparation.hpp"

#include "core/base/files.hpp"
#include "core/base/lock_file.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/renderer/renderer_environment.hpp"
#include "kyv/contract.hpp"

namespace kyv::launcher::NormalHairPreparation {

namespace fs = std::filesystem;

namespace {

const RendererEnvironmentTexts kTexts = {
    .commandFailed =
        QStringLiteral("Normal hair setup failed (%1). Open preparation.log from the NormalHair folder."),
    .tookTooLong = QStringLiteral(
        "Normal hair setup took too long. Open preparation.log from the NormalHair folder, then retry."),
    .notInitialized = QStringLiteral("Normal hair Windows setup did not finish. Retry preparation."),
    .downloading = QStringLiteral("Downloading verified Apple renderer (240 MB)\u2026"),
    .extracting = QStringLiteral("Extracting Apple renderer\u2026"),
    .downloadFailed = QStringLiteral("Apple renderer download failed. Retry Normal hair setup."),
    .checksumMismatch = QStringLiteral("Apple renderer checksum did not match. No files were installed."),
    .incomplete = QStringLiteral("Downloaded Apple renderer is incomplete."),
    .unpackFolderPrefix = ".engine-",
};

constexpr char kSessionLock[] = ".kyv-session.lock";

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Result<void> prepareFiles(const DevelopmentConfiguration& performance, const Progress& progress,
                          std::stop_token stop) {
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(performance);
  const fs::path hairRoot = hair.root();
  const fs::path hairPrefix = hair.prefix();

  if (performance.appleRenderer() || !fileExists(performance.game() / "Kyv.exe") ||
      !fileExists(performance.prefix() / "system.reg") || !fileExists(performance.pairing() / contract::kSessionFile))
    return fail(QStringLiteral("Complete the regular Kyv and Quest setup first."));
  // The regular environment is locked and copied below: a link there would take the lock file
  // elsewhere and make the copy a link leading out.
  const InstallationLayout installation(performance);
  if (auto contained = InstallationLock::checkEnvironment(installation.root(), performance.prefix());
      !contained)
    return contained;
  if (auto guarded = guardManagedPath(hairRoot, performance.root()); !guarded) return guarded;

  // The installation's lock before anything changes, held to the end: a second preparation (another
  // launcher), a setup step or the removal of the installation is refused while this one runs,
  // instead of removing its temporary folders or its tree under it.
  auto installationLock = InstallationLock::acquire(installation, false);
  if (!installationLock) return fail(installationLock.error());
  if (auto made = createFolders(hairRoot); !made) return made;
  if (!staysInside(hairPrefix, hairRoot))
    return fail(QStringLiteral("The normal-hair Windows folder must stay inside the launcher installation."));
  if (auto guarded = guardManagedPath(hairPrefix, hairRoot); !guarded) return guarded;

  const RendererEnvironment environment(hairRoot, kTexts, stop);
  // An extraction or a copy that a quit or a cancel cut short.
  if (auto removed = environment.removeLeftovers({".engine-", ".windows-"}); !removed) return removed;
  if (!entryExists(hair.wine())) {
    if (auto installed = environment.installRenderer(progress); !installed) return installed;
  }

  // No regular VR session or setup step may change the environment while it is copied and the
  // copy is finished.
  auto regularLock = LockFile::acquire(performance.prefix() / kSessionLock);
  if (!regularLock)
    return fail(QStringLiteral("Stop VR in the regular launcher before preparing Normal hair."));
  if (!entryExists(hairPrefix)) {
    progress(QStringLiteral("Copying the Windows environment for Normal hair\u2026"));
    if (auto copied = environment.copyFolder(performance.prefix(), hairPrefix, ".windows-"); !copied)
      return copied;
  }
  auto hairLock = LockFile::acquire(hairPrefix / kSessionLock);
  if (!hairLock) return fail(QStringLiteral("Stop Normal hair VR before preparing it again."));
  if (!staysInside(hairPrefix / "drive_c", hairPrefix))
    return fail(QStringLiteral("The copied Windows drive points outside Normal hair."));
  if (auto guarded = guardManagedPath(hairPrefix / "drive_c", hairRoot); !guarded) return guarded;

  progress(QStringLiteral("Finishing the separate Windows environment\u2026"));
  if (!RendererEnvironment::initialized(hairPrefix)) {
    if (auto initialized = environment.initializePrefix(hair); !initialized) return initialized;
    if (auto marked = RendererEnvironment::markInitialized(hairPrefix); !marked) return marked;
  }
  if (auto placed = RendererEnvironment::placeRuntimeFiles(hair.engine(), hairPrefix); !placed) return placed;
  if (auto selected = hair.selectGraphicsMode(VRGraphicsMode::normalHair); !selected) return selected;
  if (const QStringList missing = hair.missing(); !missing.isEmpty())
    return fail(QStringLiteral("Normal hair setup is incomplete: ") + missing.join(QStringLiteral(", ")));

  // The Normal hair environment's lock first, then the regular one's, then the installation's.
  hairLock->release();
  regularLock->release();
  installationLock->release();
  return {};
}

Task<Result<void>> prepare(DevelopmentConfiguration performance, Progress progress) {
  Progress onMainThread = [progress](const QString& text) {
    runOnMainThreadAndWait([&progress, &text] { progress(text); });
  };
  // Cancelling the task stops the preparation's program, which ends before the locks are released.
  auto stop = std::make_shared<std::stop_source>();
  const auto cancellation = co_await currentCancellation();
  const auto handler =
      cancellation ? cancellation->onCancel([stop] { stop->request_stop(); }) : std::uint64_t{0};
  // Named, not temporaries of the await: GCC 12 destroys some of those twice.
  std::function<Result<void>()> work = [performance, onMainThread, stop] {
    return prepareFiles(performance, onMainThread, stop->get_token());
  };
  auto worker = onWorkerThread(std::move(work));
  Result<void> prepared = co_await worker;
  if (cancellation) cancellation->removeHandler(handler);
  co_return prepared;
}

}  // namespace kyv::launcher::NormalHairPreparation
