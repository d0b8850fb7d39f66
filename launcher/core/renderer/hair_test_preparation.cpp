/*
 * Builds the Hair Test's private installation from a regular installation the user picks, without
 * changing that source. `prepare` runs on the main thread: it asks for the folder, marks the model
 * busy, and hands the work to `prepareFiles` on a worker thread. Progress texts come back to the
 * main thread, and the task's cancellation reaches the worker through a shared stop source.
 * `prepareFiles` checks the source and the destinations, takes the test root's lock and then the
 * source's session lock, and installs or copies only what is missing. It then initializes and
 * configures the copy and releases the locks in reverse order. Each setter emits its signal only
 * when the value changes.
 */
#include "core/renderer/hair_test_preparation.hpp"

#include "core/base/files.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/platform.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/environment/normal_hair_preferences.hpp"
#include "core/renderer/renderer_environment.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

const RendererEnvironmentTexts kTexts = {
    .commandFailed = QStringLiteral("Preparation failed (%1). See preparation.log in the test folder."),
    .tookTooLong =
        QStringLiteral("Preparation took too long. See preparation.log in the test folder, then retry."),
    .notInitialized = QStringLiteral(
        "The copied Windows environment did not initialize. Retry preparation and check preparation.log."),
    .downloading = QStringLiteral("Downloading the separate Apple engine (240 MB)\u2026"),
    .extracting = QStringLiteral("Extracting the verified engine\u2026"),
    .downloadFailed = QStringLiteral("The engine download failed. Retry preparation."),
    .checksumMismatch = QStringLiteral("Engine checksum did not match. The download was not installed."),
    .incomplete = QStringLiteral("The extracted Apple engine is incomplete."),
    .unpackFolderPrefix = ".engine-unpack-",
};

// Uses `symlink_status`, so a link counts as present even when its target is gone; an error
// reading the entry reports it as absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

HairTestPreparation::HairTestPreparation(ConfigurationSource configuration, FolderChooser& chooser,
                                         QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), chooser_(chooser) {}

fs::path HairTestPreparation::testRoot() {
  return platform::homeFolder() / "Library/Application Support/KYV for Mac Launcher Hair Test";
}

DevelopmentConfiguration HairTestPreparation::configuration(const fs::path& resources) {
  const fs::path root = testRoot();
  return DevelopmentConfiguration(root, resources, root / "AppleEngine" / kRendererWine64, true);
}

Task<void> HairTestPreparation::prepare() {
  if (preparing_) co_return;
  const auto source =
      chooser_.chooseFolder(QStringLiteral("Select your regular KYV for Mac Launcher installation folder "
                                           "(containing Game, Windows and Quest)."),
                            InstallationLayout().root());
  // A cancelled dialog returns before `preparing_` is set, so the message and state stay as they
  // were.
  if (!source) co_return;
  setPreparing(true);
  // The configuration is read here, on the main thread, and captured by value below, so the worker
  // never calls `configuration_` itself.
  const DevelopmentConfiguration configuration = configuration_();
  // Each text reaches the window before the pipeline goes on.
  Progress progress = [this](const QString& text) {
    runOnMainThreadAndWait([this, text] { setMessage(text); });
  };
  // Cancelling the task stops the pipeline's program, which ends before the locks are released.
  auto stop = std::make_shared<std::stop_source>();
  const auto cancellation = co_await currentCancellation();
  // Without a cancellation the handler id stays 0 and is never removed.
  const auto handler =
      cancellation ? cancellation->onCancel([stop] { stop->request_stop(); }) : std::uint64_t{0};
  // Named, not temporaries of the await: GCC 12 destroys some of those twice.
  std::function<Result<void>()> work = [source = *source, configuration, progress, stop] {
    return prepareFiles(source, configuration, progress, stop->get_token());
  };
  auto worker = onWorkerThread(std::move(work));
  const Result<void> prepared = co_await worker;
  // The handler is removed only after the worker has returned, so a cancel during the run still
  // reaches the stop source.
  if (cancellation) cancellation->removeHandler(handler);
  setMessage(prepared ? QStringLiteral("Test copy prepared. Open Orvo, then Start VR.")
                      : prepared.error().description());
  setPreparing(false);
  // Readiness is refreshed after every run, whether it succeeded or failed.
  refreshReadiness();
}

void HairTestPreparation::refreshReadiness() {
  setMissing(configuration_().missing());
  // `verified` only records that `missing` has been computed at least once; it starts false.
  setVerified(true);
}

Result<void> HairTestPreparation::prepareFiles(const fs::path& source,
                                               const DevelopmentConfiguration& configuration,
                                               const Progress& progress, std::stop_token stop) {
  const fs::path root = configuration.root();
  const fs::path prefix = configuration.prefix();

  // Comparing resolved paths refuses a source that is the test root itself, and the three files
  // show that the Game, Windows and Quest setup finished.
  if (resolveExisting(source) == resolveExisting(root) || !fileExists(source / "Game/Kyv.exe") ||
      !fileExists(source / "Windows/system.reg") || !fileExists(source / "Quest/session.json"))
    return fail(QStringLiteral(
        "Select the regular installation folder containing a completed Game, Windows and Quest setup."));
  // Every destination is checked for containment before anything is locked or created.
  for (const fs::path& folder : {prefix, configuration.game(), configuration.pairing()}) {
    if (!staysInside(folder, root))
      return fail(QStringLiteral("Test folders must stay inside the separate Hair Test installation."));
    if (auto guarded = guardManagedPath(folder, root); !guarded) return guarded;
  }
  // The test root's lock before anything changes (it makes the root), held to the end: a second
  // Hair Test window is refused while this one runs, instead of removing its temporary folders, and
  // before it reaches the source's lock, which this run holds.
  auto testRootLock = InstallationLock::acquire(InstallationLayout(root), false);
  if (!testRootLock) return fail(testRootLock.error());

  // A regular VR session must not run on the environment being copied; a source that never ran one
  // has no lock file, and none is made there.
  auto sourceLock = LockFile::acquireExisting(source / "Windows/.kyv-session.lock");
  // A failed acquisition means a regular VR session holds the source's session lock.
  if (!sourceLock)
    return fail(QStringLiteral("Stop VR in the regular launcher before preparing its separate test copy."));

  const RendererEnvironment environment(root, kTexts, stop);
  // An extraction or a copy that a quit or a cancel cut short.
  if (auto removed = environment.removeLeftovers({".engine-unpack-", ".copy-"}); !removed) return removed;
  // The renderer is downloaded only when its wine64 is absent, so a repeated run skips this stage.
  if (!fileExists(configuration.wine())) {
    if (auto installed = environment.installRenderer(progress); !installed) return installed;
  }

  const struct {
    const char* name;
    fs::path destination;
    bool onlyWhenPresent;
  } copies[] = {
      {"Game", configuration.game(), false},
      {"Windows", prefix, false},
      {"Quest", configuration.pairing(), false},
      {"Android", InstallationLayout(configuration).root() / "Android", true},
  };
  // Copies run in the order Game, Windows, Quest, Android; Android is skipped when the source has
  // none.
  for (const auto& [name, destination, onlyWhenPresent] : copies) {
    // An existing copy is never compared with its source: deleting it forces a new one.
    if (entryExists(destination)) continue;
    if (onlyWhenPresent && !fileExists(source / name)) continue;
    progress(QStringLiteral("Copying %1 into the separate test folder\u2026").arg(QString::fromUtf8(name)));
    if (auto copied = environment.copyFolder(source / name, destination, ".copy-"); !copied) return copied;
  }

  // This lock is taken only after the copy, because its lock file lives inside the copied prefix.
  auto testLock = LockFile::acquire(prefix / ".kyv-session.lock");
  if (!testLock)
    return fail(QStringLiteral("Stop VR in all Hair Test windows before preparing the test environment."));
  progress(QStringLiteral("Configuring the test renderer and private Windows environment\u2026"));
  // Checked after the copy, since a copied `drive_c` could be a link leading out of the prefix.
  if (!staysInside(prefix / "drive_c", prefix))
    return fail(
        QStringLiteral("The copied Windows drive points outside the test environment. Preparation stopped."));
  if (auto guarded = guardManagedPath(prefix / "drive_c", root); !guarded) return guarded;

  // The marker is written only after a successful initialization, so a failed run initializes
  // again next time.
  if (!RendererEnvironment::initialized(prefix)) {
    progress(
        QStringLiteral("Initializing the copied Windows environment (up to 25 seconds). If a Windows "
                       "installer asks to restart, choose No."));
    if (auto initialized = environment.initializePrefix(configuration); !initialized) return initialized;
    if (auto marked = RendererEnvironment::markInitialized(prefix); !marked) return marked;
  }
  // The copy keeps the OpenXR registration the regular setup gave it.
  if (auto placed = RendererEnvironment::placeRuntimeFiles(configuration.engine(), prefix); !placed)
    return placed;
  if (auto selected = configuration.selectGraphicsMode(VRGraphicsMode::performance); !selected)
    return selected;
  if (auto applied = NormalHairPreferences::applyToCopy(configuration.game()); !applied) return applied;
  // A final check: any label from `missing` fails the run, even when every stage before it
  // succeeded.
  if (const QStringList missing = configuration.missing(); !missing.isEmpty())
    return fail(QStringLiteral("Test setup is incomplete: ") + missing.join(QStringLiteral(", ")));

  // The test lock first, then the source's, then the test root's.
  testLock->release();
  // The source lock is released only when one was taken; a source without a lock file yields an
  // empty value.
  if (*sourceLock) (*sourceLock)->release();
  testRootLock->release();
  return {};
}

void HairTestPreparation::setPreparing(bool value) {
  // An unchanged value emits nothing, so bindings are not re-evaluated for repeated texts or
  // states.
  if (preparing_ == value) return;
  preparing_ = value;
  Q_EMIT preparingChanged();
}

void HairTestPreparation::setMessage(const QString& value) {
  if (message_ == value) return;
  message_ = value;
  Q_EMIT messageChanged();
}

void HairTestPreparation::setMissing(const QStringList& value) {
  if (missing_ == value) return;
  missing_ = value;
  Q_EMIT missingChanged();
}

void HairTestPreparation::setVerified(bool value) {
  if (verified_ == value) return;
  verified_ = value;
  Q_EMIT verifiedChanged();
}

}  // namespace kyv::launcher
