#pragma once

// The journaled switch of the game folder: a validated staging folder in the installation root
// becomes the game folder, the previous game becomes the one backup kept. "game-switch.json" in the
// root names both folders before the first move, so that an interruption between the two moves is
// undone by recover() at the next start. Blocking file work; callers hold the installation lock
// with the Windows environment.

#include <filesystem>
#include <functional>

#include "core/base/launcher_error.hpp"
#include "core/environment/installation_layout.hpp"

namespace kyv::launcher {

class GameTransaction {
 public:
  // Renames a folder (tests give one that fails where they choose).
  using Move =
      std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;

  explicit GameTransaction(InstallationLayout layout, Move move = {});

  // The staging folder (directly in the root, named "Game-staging-...") becomes the game folder.
  Result<void> commit(const std::filesystem::path& stage);
  // Finishes or undoes an interrupted switch; nothing without a journal.
  Result<void> recover();

  std::filesystem::path journal() const { return layout_.root() / "game-switch.json"; }

 private:
  Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to) const;
  Result<void> removeOlderBackups(const std::filesystem::path& keeping) const;

  InstallationLayout layout_;
  Move move_;
};

}  // namespace kyv::launcher
