// The game step: import, fresh install through the official updater, and update, each prepared in
// a staging folder that is validated and then switched in with one backup kept.

#include <algorithm>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/game_transaction.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only names made of this prefix and a UUID are taken as staging folders by
// recoverableGameStaging.
constexpr std::string_view kStagingPrefix = "Game-staging-";
// Limits for the clone, unpacking the updater and the updater run: 30 minutes, 2 minutes and 2
// hours.
constexpr auto kCopyLimit = 1800s;
constexpr auto kUnpackLimit = 120s;
constexpr auto kUpdaterLimit = 7200s;
const std::set<int> kSuccess{0};
const std::map<std::string, std::string> kNoVariables;

const QString kLinkedFiles = QStringLiteral(
    "This game contains linked files. Import a self-contained copy so updates cannot change files outside "
    "it.");

// Lexical only, with no links resolved: "/a/b/" becomes "/a/b", while "/" stays "/".
std::string standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Links resolved where the path exists, written out without "." or "..".
std::string resolved(const fs::path& path) {
  return resolveExisting(path).string();
}

// Whether `inner` lies below `outer` (both resolved).
bool below(const std::string& inner, const std::string& outer) {
  // The added slash keeps siblings apart: "/x/root2" is not below "/x/root", and no folder is
  // below itself.
  return inner.starts_with(outer == "/" ? outer : outer + "/") && inner != outer;
}

Result<void> copyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy(source, target, fs::copy_options::recursive, ec);
  if (ec) return fail(LauncherError::system(ec, "copy", source));
  return {};
}

Result<void> copyFile(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // An existing file at the target is overwritten.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(LauncherError::system(ec, "copy", source));
  return {};
}

bool present(const fs::path& path) {
  std::error_code ec;
  // Uses the name's own status, so a link that leads nowhere still counts as present; a failed
  // status counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

// The game's OpenVR plugin becomes the pinned OpenComposite build; the game's own plugin is kept
// once as the vendor's.
Result<void> swapPlugin(const fs::path& staging, const fs::path& openComposite) {
  const fs::path plugins = staging / "Kyv_Data/Plugins";
  const fs::path plugin = plugins / "openvr_api.dll";
  const fs::path vendor = plugins / "openvr_api.vendor.dll";
  // The vendor copy is made once; when it already exists it is kept, so a later run never
  // overwrites it with the plugin present then.
  if (!present(vendor) && present(plugin)) {
    if (auto copied = copyFile(plugin, vendor); !copied) return copied;
  }
  // The old plugin is removed first, so the copy makes a new file in place of whatever was at that
  // name.
  if (present(plugin)) {
    std::error_code ec;
    fs::remove(plugin, ec);
    if (ec) return fail(LauncherError::system(ec, "remove", plugin));
  }
  if (auto copied = copyFile(openComposite, plugin); !copied) return copied;
  // The copy must match the OpenComposite pin, or the switch fails.
  return PinnedArtifact::openComposite().verify(plugin);
}

}  // namespace

Result<void> SetupController::validateGame(const fs::path& folder) {
  std::error_code ec;
  // The walk does not follow links, and a single link anywhere in the tree rejects the game.
  fs::recursive_directory_iterator entries(folder, fs::directory_options::none, ec);
  if (ec) return fail(QStringLiteral("Cannot inspect the game folder."));
  // A failing increment sets ec and ends the loop; the error is reported after it.
  for (; entries != fs::recursive_directory_iterator(); entries.increment(ec)) {
    const fs::file_status status = entries->symlink_status(ec);
    if (ec) return fail(LauncherError::system(ec, "inspect", entries->path()));
    if (fs::is_symlink(status)) return fail(kLinkedFiles);
  }
  if (ec) return fail(LauncherError::system(ec, "inspect", folder));

  // A game is checked against this build's pins, which may not know the release's files: the
  // sentence names them rather than speak of a download.
  QStringList unpinned;
  // Every pin must carry a size and digest before any file is hashed, so such a build rejects each
  // game alike, naming the unpinned files.
  for (const PinnedArtifact& pin : pinnedGameFiles())
    if (!pin.pinned()) unpinned.push_back(QString::fromStdString(pin.name));
  if (!unpinned.isEmpty())
    return fail(
        QStringLiteral("This build cannot verify the game files: it has no pinned size and digest for %1.")
            .arg(unpinned.join(QStringLiteral(", "))));
  for (const PinnedArtifact& pin : pinnedGameFiles()) {
    const fs::path file = folder / pin.name;
    // Each pinned path must resolve inside the copy before it is hashed.
    if (!staysInside(file, folder))
      return fail(QStringLiteral("Game files must stay inside the imported copy."));
    if (auto verified = pin.verify(file); !verified) return verified;
  }
  if (!present(folder / "Kyv_Data/Plugins"))
    return fail(QStringLiteral("The Kyv plugins folder is missing."));
  return {};
}

std::optional<fs::path> SetupController::recoverableGameStaging() const {
  const fs::path root = layout_.root();
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path path = entries->path();
    const std::string name = path.filename().string();
    // Other entries of the root are ignored.
    if (!name.starts_with(kStagingPrefix) ||
        !isUuidText(std::string_view(name).substr(kStagingPrefix.size())))
      continue;
    if (standardized(path.parent_path()) != standardized(root)) continue;
    std::error_code statusError;
    const fs::file_status status = entries->symlink_status(statusError);
    // Links and non-folders are skipped, and each candidate is fully validated, which hashes its
    // pinned files.
    if (statusError || !fs::is_directory(status)) continue;
    if (!validateGame(path)) continue;
    const auto modified = fs::last_write_time(path, statusError);
    // A candidate whose time can't be read ranks last.
    candidates.emplace_back(statusError ? fs::file_time_type::min() : modified, path);
  }
  if (candidates.empty()) return std::nullopt;
  // The newest; of equal times the first found.
  return std::max_element(candidates.begin(), candidates.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; })
      ->second;
}

Task<void> SetupController::installGame(fs::path resources, std::optional<fs::path> importing, bool update) {
  if (busy_ || refuseWhileRecordUntrusted()) co_return;
  // An update may proceed without the windows step recorded when Wine and the prefix's system.reg
  // are already there; a fresh install or an import needs the step completed.
  const bool preparedEnvironment =
      isExecutableFile(layout_.wine()) && fileExists(layout_.prefix() / "system.reg");
  if (!completed_.contains(InstallationStep::windows) && !(update && preparedEnvironment)) {
    setMessage(QStringLiteral("Prepare the Windows environment before updating Kyv."));
    co_return;
  }
  beginStep(InstallationStep::game);
  auto lock = InstallationLock::acquire(layout_, true);
  Result<void> outcome;
  if (lock) {
    // The lock is held for the whole locked install and released before a failure is reported.
    outcome = co_await installGameLocked(std::move(resources), std::move(importing), update);
    lock->release();
  } else {
    outcome = fail(lock.error());
  }
  if (!outcome) failed(outcome.error());
  endStep();
}

Task<Result<void>> SetupController::installGameLocked(fs::path resources, std::optional<fs::path> importing,
                                                      bool update) {
  // An interrupted earlier switch is recovered before the game folder is looked at.
  if (auto recovered = GameTransaction(layout_).recover(); !recovered) co_return recovered;
  // Without update, an existing game folder, even a link at its name, refuses the run.
  if (!update && present(layout_.game()))
    co_return fail(QStringLiteral("A game is already installed. Use Update Kyv to preserve it safely."));

  // A leftover staging folder is resumed only when not importing, since an import must copy the
  // chosen game.
  const std::optional<fs::path> resumed = importing ? std::nullopt : recoverableGameStaging();
  const fs::path staging =
      resumed ? *resumed : layout_.root() / (std::string(kStagingPrefix) + newUuidText());
  // An update copies from the installed game and an import from the chosen folder; a fresh install
  // has no source and starts from an empty staging folder.
  const std::optional<fs::path> source = update ? std::optional(layout_.game()) : importing;
  // The game folder is updated from and moved at the end, the staging folder filled: before any of it.
  for (const fs::path& folder : {layout_.game(), staging}) {
    if (auto guarded = guardManagedPath(folder, layout_.root()); !guarded) co_return guarded;
  }

  if (resumed) {
    setMessage(
        QStringLiteral("Complete Kyv files found from the previous updater run. Resuming VR setup without "
                       "downloading the game again\u2026"));
  } else if (!source) {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) co_return fail(LauncherError::system(ec, "create", staging));
  } else {
    const std::string from = resolved(*source);
    const std::string root = resolved(layout_.root());
    // For an import, the chosen folder and the root, both resolved, must not contain one another
    // or be the same: with root /L, choosing /L/Game or / is refused.
    if (!update && (below(root, from) || below(from, root) || root == from))
      co_return fail(QStringLiteral("Choose a game outside the launcher's installation folder."));
    // Hashing and copying run on a worker thread: the game is hundreds of megabytes.
    std::function<Result<void>()> checkSource = [from] { return validateGame(from); };
    auto checkingSource = onWorkerThread(std::move(checkSource));
    if (auto valid = co_await checkingSource; !valid) co_return valid;
    setMessage(QStringLiteral("Making a separate copy of your game, scenes and add-ons\u2026"));
    // A platform clone is tried first; on any failure the partial staging folder is removed and a
    // plain recursive copy runs on a worker thread.
    const auto copy = platform::cloneCopy(from, staging);
    auto cloned =
        co_await command(copy.program, copy.arguments, kNoVariables, kCopyLimit, std::nullopt, kSuccess);
    if (!cloned) {
      // Whatever made the clone fail, the plain copy decides.
      std::error_code ec;
      fs::remove_all(staging, ec);
      if (ec) co_return fail(LauncherError::system(ec, "remove", staging));
      std::function<Result<void>()> plainCopy = [from, staging] { return copyTree(from, staging); };
      auto copying = onWorkerThread(std::move(plainCopy));
      if (auto copied = co_await copying; !copied) co_return copied;
    }
  }

  // The updater runs for a fresh install or an update, not for a plain import or a resumed folder;
  // it is unpacked into staging and run there under Wine.
  if ((!importing || update) && !resumed) {
    auto archive = co_await download(PinnedArtifact::updater());
    if (!archive) co_return fail(archive.error());
    const auto unpack = platform::unpackZip(*archive, staging);
    auto unpacked = co_await command(unpack.program, unpack.arguments, kNoVariables, kUnpackLimit,
                                     std::nullopt, kSuccess);
    if (!unpacked) co_return fail(unpacked.error());
    setMessage(
        QStringLiteral("Kyv Updater is running. When it says installation is complete, close the updater "
                       "window completely. Do "
                       "not press Launch. This launcher continues automatically after the updater closes."));
    const auto environment =
        DevelopmentConfiguration(layout_, resources).wineEnvironment(VRGraphicsMode::performance);
    const std::vector<std::string> updater{(staging / "Kyv_Updater.exe").string()};
    auto updated = co_await command(layout_.wine(), updater, environment, kUpdaterLimit, staging, kSuccess);
    if (!updated) co_return fail(updated.error());
  }

  // However staging was filled, it is validated again before it can be switched in.
  std::function<Result<void>()> checkStaging = [staging] { return validateGame(staging); };
  auto checkingStaging = onWorkerThread(std::move(checkStaging));
  if (auto valid = co_await checkingStaging; !valid) co_return valid;
  auto openComposite = co_await download(PinnedArtifact::openComposite());
  if (!openComposite) co_return fail(openComposite.error());
  // The plugin's swap hashes it, and the switch prunes older backups of the whole game.
  std::function<Result<void>()> switchIn = [staging, plugin = *openComposite, layout = layout_] {
    if (auto swapped = swapPlugin(staging, plugin); !swapped) return swapped;
    return GameTransaction(layout).commit(staging);
  };
  auto switching = onWorkerThread(std::move(switchIn));
  if (auto committed = co_await switching; !committed) co_return committed;
  // The step is marked only after the commit succeeded.
  if (auto marked = mark(InstallationStep::game); !marked) co_return marked;
  setMessage(
      QStringLiteral("Kyv is installed. Only the most recent game backup is kept; older backups are removed "
                     "after a successful "
                     "update."));
  co_return Result<void>{};
}

}  // namespace kyv::launcher
