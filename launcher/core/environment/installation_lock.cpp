/*
 * Takes the installation's setup lock and the session locks of its Windows environments as one
 * held set, failing at once when another holder has any of them. acquire checks every environment
 * first, then makes folders and takes each lock through take, which appends it to locks_ until
 * release clears them.
 */
#include "core/environment/installation_lock.hpp"

#include <algorithm>
#include <cerrno>

#include "core/base/files.hpp"
#include "core/environment/installation_layout.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

const QString kCannotLock = QStringLiteral("Cannot lock the installation folder.");
const QString kHeld =
    QStringLiteral("Stop VR or wait for the other setup window before changing this installation.");

}  // namespace

Result<void> InstallationLock::checkEnvironment(const fs::path& root, const fs::path& folder) {
  const fs::path written = folder.lexically_normal();
  const fs::path base = root.lexically_normal();
  const auto rootEnd = std::mismatch(base.begin(), base.end(), written.begin(), written.end()).first;
  // The folder is under the root when every component of the normalised root matches the start of
  // it, or only a trailing empty component is left: root "/r/" splits into "/", "r", "", so for
  // "/r/x" the mismatch stops at that "" and still counts.
  const bool underRoot = rootEnd == base.end() || (std::next(rootEnd) == base.end() && rootEnd->empty());
  // Under the root, the installation's containment rule: no link anywhere on the way down. An
  // environment of a development configuration elsewhere must at least not be a link itself.
  return guardManagedPath(folder, underRoot ? root : written.parent_path());
}

Result<InstallationLock> InstallationLock::acquire(const InstallationLayout& layout, bool prefix,
                                                   const std::vector<fs::path>& additionalPrefixes) {
  // Every check before anything is made.
  if (prefix) {
    if (auto contained = checkEnvironment(layout.root(), layout.prefix()); !contained)
      return fail(contained.error());
  }
  std::vector<fs::path> present;
  for (const fs::path& folder : additionalPrefixes) {
    std::error_code ec;
    // A further environment that is absent, or whose status cannot be read, is skipped: it is
    // neither made nor locked.
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    if (auto guarded = guardManagedPath(folder, layout.root()); !guarded) return fail(guarded.error());
    present.push_back(folder);
  }

  // Each early return drops `lock`, which gives up what it took.
  InstallationLock lock;
  if (auto made = createFolders(layout.root()); !made) return fail(made.error());
  // The root's lock comes first, so of two setups meeting here the second fails before it touches
  // any session lock.
  if (auto taken = lock.take(layout.root() / "setup.lock"); !taken) return fail(taken.error());

  if (prefix) {
    if (auto made = createFolders(layout.prefix()); !made) return fail(made.error());
    if (auto taken = lock.take(layout.prefix() / ".kyv-session.lock"); !taken) return fail(taken.error());
  }
  for (const fs::path& folder : present) {
    if (auto taken = lock.take(folder / ".kyv-session.lock"); !taken) return fail(taken.error());
  }
  return lock;
}

Result<void> InstallationLock::take(const fs::path& file) {
  auto lock = LockFile::acquire(file);
  if (!lock) {
    const int error = lock.error().value();
    // A would-block error means another holder keeps the lock; any other error is a plain failure
    // to lock.
    if (error == EWOULDBLOCK || error == EAGAIN) return fail(kHeld);
    return fail(kCannotLock);
  }
  locks_.push_back(std::move(*lock));
  return {};
}

void InstallationLock::release() {
  for (LockFile& lock : locks_) lock.release();
  locks_.clear();
}

}  // namespace kyv::launcher
