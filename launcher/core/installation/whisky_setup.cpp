// The Whisky step: the pinned Whisky 3.7.0 disk image, its signature, the app copied into the
// installation and checked again there.

#include "core/base/app_bundle.hpp"
#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/download/artifact_downloader.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Tool;
using platform::toolProgram;

namespace {

constexpr auto kCommandLimit = 120s;

// A plain recursive copy of the app out of the mounted image.
Result<void> copyApp(const fs::path& from, const fs::path& to) {
  if (auto made = createFolders(to.parent_path()); !made) return made;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail(LauncherError::system(ec, "copy", from));
  return {};
}

// "codesign --verify --deep --strict <bundle>".
std::vector<std::string> verifySeal(const fs::path& bundle) {
  return {"--verify", "--deep", "--strict", bundle.string()};
}

}  // namespace

Task<void> SetupController::installWhisky() {
  if (busy_ || refuseWhileRecordUntrusted() || !completed_.contains(InstallationStep::mac)) co_return;
  beginStep(InstallationStep::whisky);
  // The lock is released when the step's own task ends, before its outcome is shown.
  const auto installed = co_await installWhiskyLocked();
  if (installed)
    setMessage(QStringLiteral("Whisky 3.7.0 is installed in your launcher's private folder."));
  else
    failed(installed.error());
  endStep();
}

Task<Result<void>> SetupController::installWhiskyLocked() {
  auto lock = InstallationLock::acquire(layout_, false);
  if (!lock) co_return fail(lock.error());
  setMessage(QStringLiteral("Downloading and verifying Whisky 3.7.0\u2026"));
  for (const fs::path& folder : {layout_.downloads(), layout_.whisky()}) {
    if (auto guarded = guardManagedPath(folder, layout_.root()); !guarded) co_return fail(guarded.error());
  }
  const auto image = co_await ArtifactDownloader::fetch(PinnedArtifact::whisky(), layout_.downloads(),
                                                        [this](double fraction) { setProgress(fraction); });
  if (!image) co_return fail(image.error());

  // A new mount point for each run: one left by a failed attach is never reused.
  const fs::path mountPoint = layout_.root() / ("Mount-" + newUuidText());
  if (auto made = createFolders(mountPoint); !made) co_return made;
  const fs::path hdiutil = toolProgram(Tool::Hdiutil);
  const fs::path codesign = toolProgram(Tool::Codesign);
  const fs::path app = layout_.whisky();
  const std::vector<std::string> attach{"attach",      "-readonly",         "-nobrowse",
                                        "-mountpoint", mountPoint.string(), image->string()};
  if (auto attached = co_await command(hdiutil, attach, {}, kCommandLimit); !attached) {
    co_return fail(attached.error());
  }

  // From here the image is detached once on every way out.
  const auto inMountedImage = co_await [&]() -> Task<Result<void>> {
    if (auto sealed = co_await command(codesign, verifySeal(mountPoint / "Whisky.app"), {}, kCommandLimit);
        !sealed) {
      co_return fail(sealed.error());
    }
    // An app already in place is kept: the checks below judge it.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(app, ec))) {
      if (auto copied = copyApp(mountPoint / "Whisky.app", app); !copied) co_return copied;
    }
    co_return Result<void>{};
  }();
  const std::vector<std::string> detach{"detach", mountPoint.string()};
  if (!inMountedImage) {
    (void)co_await command(hdiutil, detach, {}, kCommandLimit);
    co_return fail(inMountedImage.error());
  }
  if (auto detached = co_await command(hdiutil, detach, {}, kCommandLimit); !detached) {
    (void)co_await command(hdiutil, detach, {}, kCommandLimit);
    co_return fail(detached.error());
  }
  std::error_code ignored;
  fs::remove(mountPoint, ignored);

  const auto bundle = AppBundle::open(app);
  if (!bundle || bundle->identifier != QLatin1String("com.tarn.Whisky") ||
      bundle->shortVersion != QLatin1String("3.7.0"))
    co_return fail(QStringLiteral("Whisky version check failed."));
  if (auto sealed = co_await command(codesign, verifySeal(app), {}, kCommandLimit); !sealed) {
    co_return fail(sealed.error());
  }
  co_return mark(InstallationStep::whisky);
}

}  // namespace kyv::launcher
