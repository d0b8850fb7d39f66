#pragma once

// What the uninstall may remove: the folders and files the launcher manages inside its installation
// root, and the leftovers of interrupted operations there ("Game-backup-<UUID>", staging folders,
// "setup-command-<UUID>.log"). Anything that could lead outside the root refuses the whole list.

#include <filesystem>
#include <vector>

#include "core/base/launcher_error.hpp"
#include "core/environment/installation_layout.hpp"

namespace kyv::launcher {

class ManagedUninstaller {
 public:
  // The existing targets in removal order; removes nothing. Refuses a linked root ("The installation
  // folder is linked. Uninstall was stopped to protect other files."), a root that resolves to "/"
  // or the home folder ("Invalid installation folder. Nothing was removed."), and a target that is
  // a link or resolves outside the root ("A managed folder points outside this installation.
  // Nothing was removed: <name>"). An override outside the root is left out without a word.
  static Result<std::vector<std::filesystem::path>> targets(const InstallationLayout& layout);
};

}  // namespace kyv::launcher
