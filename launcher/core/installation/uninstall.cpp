// The managed uninstall: everything the launcher installed inside its root, and nothing else.

#include "core/base/files.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/managed_uninstaller.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

const QString kRemoved = QStringLiteral(
    "Kyv and launcher-managed Mac components were removed. Other Kyv and Whisky installations, Rosetta 2 "
    "and the Orvo app on your Quest 3 were kept.");

Result<void> removeTree(const fs::path& target) {
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return fail(LauncherError::system(ec, "remove", target));
  return {};
}

}  // namespace

Task<void> SetupController::uninstallManagedInstallation() {
  if (busy_) co_return;
  // Shown at the game's row.
  beginStep(InstallationStep::game);
  // Judged before the lock, which makes the root's lock file and the Windows folder with its own: a
  // refused uninstall leaves nothing behind, in the root or through a link. (A root not made yet
  // has nothing to judge.)
  std::error_code absent;
  if (fs::exists(fs::symlink_status(layout_.root(), absent))) {
    if (const auto judged = ManagedUninstaller::targets(layout_); !judged) {
      setMessage(judged.error().description());
      endStep();
      co_return;
    }
  }
  const std::vector<fs::path> hairEnvironment{layout_.root() / "NormalHair/Windows"};
  auto lock = InstallationLock::acquire(layout_, true, hairEnvironment);
  if (!lock) {
    setMessage(lock.error().description());
    endStep();
    co_return;
  }
  const auto targets = ManagedUninstaller::targets(layout_);
  if (!targets) {
    lock->release();
    setMessage(targets.error().description());
    endStep();
    co_return;
  }

  const std::size_t count = targets->size();
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path target = (*targets)[i];
    setMessage(QStringLiteral("Removing %1 (%2/%3)\u2026")
                   .arg(QString::fromStdString(removingLastComponents(target, 0).filename().string()))
                   .arg(i + 1)
                   .arg(count));
    // Off the main thread: a game folder holds many thousands of files. A named awaiter: GCC 12
    // destroys a lambda that is a temporary of a co_await expression twice.
    auto removal = onWorkerThread<Result<void>>([target] { return removeTree(target); });
    auto removed = co_await removal;
    if (!removed) {
      // The record is written under the lock; the failure takes the lock for its own write.
      (void)resetInstallationAfterRemoval();
      lock->release();
      failed(removed.error());
      endStep();
      co_return;
    }
    setProgress(double(i + 1) / double(count));
  }

  if (auto reset = resetInstallationAfterRemoval(); !reset) {
    if (count == 0) {
      lock->release();
      setMessage(reset.error().description());
    } else {
      (void)resetInstallationAfterRemoval();
      lock->release();
      failed(reset.error());
    }
    endStep();
    co_return;
  }
  setMessage(kRemoved);
  lock->release();
  endStep();
}

}  // namespace kyv::launcher
