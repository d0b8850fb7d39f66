#pragma once

// The locks every setup operation holds: "setup.lock" in the installation root and, for an
// operation that changes a Windows environment, its ".kyv-session.lock", which a running VR session
// holds too. Nothing waits: a lock held elsewhere fails at once with a sentence for the user. The
// lock files stay; only the locks go, at release() or destruction.

#include <filesystem>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/base/lock_file.hpp"

namespace kyv::launcher {

class InstallationLayout;

class InstallationLock {
 public:
  // The root's "setup.lock" (making the root, 0700), then with `prefix` the layout's Windows
  // environment's session lock (making the folder, 0700), then the session lock of each further
  // environment that exists, which must lie inside the root and not be a link. On a failure every
  // lock taken is given up before the error is returned.
  // Every environment is checked before anything is made (checkEnvironment), so a refused lock
  // leaves no folder or lock file behind, inside the root or through a link.
  static Result<InstallationLock> acquire(const InstallationLayout& layout, bool prefix,
                                          const std::vector<std::filesystem::path>& additionalPrefixes = {});
  // A Windows environment whose lock file the launcher may make: when it lies under the root (as
  // written), the containment rule of `guardManagedPath` (no link on the way down from the root);
  // elsewhere (a development configuration's environment), not itself a link. Creates nothing;
  // fails with the guard's sentence ("A managed folder points outside this installation. Nothing
  // was changed there: Windows").
  static Result<void> checkEnvironment(const std::filesystem::path& root,
                                       const std::filesystem::path& folder);

  InstallationLock(InstallationLock&&) noexcept = default;
  InstallationLock& operator=(InstallationLock&&) noexcept = default;

  // Gives up every lock in the order taken; again does nothing.
  void release();
  std::size_t held() const { return locks_.size(); }

 private:
  InstallationLock() = default;
  Result<void> take(const std::filesystem::path& file);

  std::vector<LockFile> locks_;
};

}  // namespace kyv::launcher
