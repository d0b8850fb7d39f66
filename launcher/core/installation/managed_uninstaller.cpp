/*
 * Builds the list of what uninstall removes, refusing a linked root or one resolving to "/" or the
 * home folder. It takes the layout's fixed paths that lie strictly inside the root by text. It
 * also takes the root entries named by a managed prefix followed by UUID text. Absent targets are
 * dropped. Each remaining target must not be a link and must resolve strictly inside the resolved
 * root, or the whole list is refused.
 */
#include "core/installation/managed_uninstaller.hpp"

#include <QString>

#include <array>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// Leftovers of interrupted operations: one of these followed by a UUID (".log" aside).
constexpr std::array<std::string_view, 5> kManagedPrefixes = {
    "Game-backup-", "Game-staging-", "Libraries-staging-", "Android-staging-", "setup-command-"};

// "." and ".." taken out of the text, no trailing separator; links left alone.
std::string standardized(const fs::path& path) {
  return removingLastComponents(path.lexically_normal(), 0).string();
}

bool beginsWithFolder(const std::string& path, const std::string& folder) {
  // The added "/" stops "/r2/x" from counting as inside "/r"; a root of "/" is used as it is to
  // avoid "//".
  return path.starts_with(folder == "/" ? folder : folder + "/");
}

std::string withoutLogSuffixes(std::string_view rest) {
  std::string text(rest);
  // Every ".log" is removed, so "setup-command-<UUID>.log" leaves "<UUID>" for isUuidText.
  for (std::size_t at; (at = text.find(".log")) != std::string::npos;) text.erase(at, 4);
  return text;
}

QString name(const fs::path& path) {
  return QString::fromStdString(removingLastComponents(path, 0).filename().string());
}

}  // namespace

Result<std::vector<fs::path>> ManagedUninstaller::targets(const InstallationLayout& layout) {
  const fs::path& root = layout.root();
  const auto rootAttributes = linkAttributes(root);
  if (!rootAttributes) return fail(rootAttributes.error());
  if (rootAttributes->symbolicLink)
    return fail(
        QStringLiteral("The installation folder is linked. Uninstall was stopped to protect other files."));

  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) return fail(LauncherError::system(ec, "inspect", root));
  const std::string resolvedRoot = standardized(canonicalRoot);
  const fs::path home = platform::homeFolder();
  // The home folder is compared both as given and resolved, since the root is compared in its
  // resolved form.
  if (resolvedRoot == "/" || resolvedRoot == standardized(home) ||
      resolvedRoot == standardized(resolveExisting(home)))
    return fail(QStringLiteral("Invalid installation folder. Nothing was removed."));

  const std::string rootText = standardized(root);
  std::vector<fs::path> candidates;
  for (const fs::path& fixed : {layout.game(), layout.prefix(), layout.libraries(), layout.whisky(),
                                layout.downloads(), layout.pairing(), root / "Android", root / "NormalHair",
                                root / ".runtime/runs", layout.state(), root / "game-switch.json"}) {
    // Compared by text against the unresolved root; a fixed path outside the root, or equal to it,
    // is dropped here.
    if (beginsWithFolder(standardized(fixed), rootText) && standardized(fixed) != rootText)
      candidates.push_back(fixed);
  }

  fs::directory_iterator entries(root, ec);
  if (ec) return fail(LauncherError::system(ec, "list", root));
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return fail(LauncherError::system(ec, "list", root));
    const std::string entry = entries->path().filename().string();
    for (const std::string_view prefix : kManagedPrefixes) {
      if (entry.starts_with(prefix) &&
          isUuidText(withoutLogSuffixes(std::string_view(entry).substr(prefix.size()))))
        candidates.push_back(entries->path());
    }
  }
  if (ec) return fail(LauncherError::system(ec, "list", root));

  // Present ones only: a link whose destination is gone counts as absent.
  std::erase_if(candidates, [](const fs::path& target) { return !fileExists(target); });

  // Every target is checked before anything is removed.
  for (const fs::path& target : candidates) {
    const auto attributes = linkAttributes(target);
    if (!attributes) return fail(attributes.error());
    const fs::path resolved = fs::canonical(target, ec);
    // canonical resolves links in every parent as well, so a target under a linked subfolder
    // resolves outside and is refused; a failed resolve refuses too.
    if (attributes->symbolicLink || ec || !beginsWithFolder(standardized(resolved), resolvedRoot) ||
        standardized(resolved) == resolvedRoot) {
      return fail(QStringLiteral("A managed folder points outside this installation. Nothing was removed: %1")
                      .arg(name(target)));
    }
  }
  return candidates;
}

}  // namespace kyv::launcher
