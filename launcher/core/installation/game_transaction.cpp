/*
 * Replaces the game folder with a staging folder and keeps the previous game as a backup. A small
 * JSON journal in the root names both folders before anything moves, so an interrupted switch can
 * be undone later. commit checks the staging folder's place and name and refuses while a journal
 * exists. It then writes the journal, moves game to backup, moves stage to game, and deletes the
 * journal. recover reads that journal at a later start, puts the backup back when the game folder
 * is absent, and removes the journal. After a finished switch, both prune the other
 * "Game-backup-<UUID>" folders in the root.
 */
#include "core/installation/game_transaction.hpp"

#include <cstdio>

#include "core/base/files.hpp"
#include "core/base/uuid_text.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagePrefix = "Game-staging-";
constexpr std::string_view kBackupPrefix = "Game-backup-";
// Passed as the read limit when loading the journal, which holds only two folder names.
constexpr std::size_t kJournalReadLimit = 64 * 1024;

// The path written out, without "." and ".." steps or a trailing separator; links stay as they are.
std::string standardized(const fs::path& path) {
  // lexically_normal keeps a trailing separator, so the loop strips it; the size check keeps a
  // lone "/". Example: "/r/./Game-staging-a/" becomes "/r/Game-staging-a/", then
  // "/r/Game-staging-a", whose filename() is "Game-staging-a" rather than empty.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The entry itself is there (a link counts, whatever it leads to).
bool present(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present.
  return fs::exists(fs::symlink_status(path, ec));
}

Result<void> removeTree(const fs::path& path) {
  std::error_code ec;
  // remove_all on a path that does not exist removes nothing and reports no error.
  fs::remove_all(path, ec);
  if (ec) return fail(LauncherError::system(ec, "remove", path));
  return {};
}

Result<void> removeFile(const fs::path& path) {
  // ENOENT counts as success, so removing a journal that is already gone does not fail.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    return fail(LauncherError::system({errno, std::generic_category()}, "remove", path));
  return {};
}

// Names only, relative to the installation root; recover rebuilds the paths under the layout's
// root.
struct Journal {
  std::string stage;
  std::string backup;
};

// Compact text of the form {"stage":"Game-staging-…","backup":"Game-backup-…"}.
std::string encoded(const Journal& journal) {
  orvo::json::TextWriter writer(orvo::json::TextWriter::Layout::Compact);
  writer.begin_object();
  writer.key("stage");
  writer.string(journal.stage);
  writer.key("backup");
  writer.string(journal.backup);
  writer.end_object();
  return std::move(writer).text();
}

Result<Journal> readJournal(const fs::path& file) {
  const auto text = readWholeFile(file, kJournalReadLimit);
  if (!text) return fail(text.error());
  const auto parsed = orvo::json::parse(*text);
  const QString name = QString::fromStdString(file.string());
  if (!parsed)
    return fail(LauncherError::content(QStringLiteral("The update journal %1 is not valid JSON: %2.")
                                           .arg(name, QString::fromStdString(parsed.error().text()))));
  // The returned pointer points into parsed, which outlives its use; a non-object document or a
  // missing or non-string member gives null, which becomes the "damaged" failure.
  auto text_of = [&](const char* key) -> const std::string* {
    if (!parsed->is_object()) return nullptr;
    const auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* stage = text_of("stage");
  const std::string* backup = text_of("backup");
  if (!stage || !backup)
    return fail(LauncherError::content(
        QStringLiteral("The update journal %1 is damaged: it needs the texts \"stage\" and \"backup\".")
            .arg(name)));
  return Journal{*stage, *backup};
}

// Every folder and file of a switch is the root's own before anything moves.
Result<void> guarded(const fs::path& root, std::initializer_list<fs::path> paths) {
  for (const fs::path& path : paths) {
    if (auto checked = guardManagedPath(path, root); !checked) return checked;
  }
  return {};
}

// Journal names come from a file on disk. The prefix, no "/" and no ".." keep root / name a single
// entry directly in the root. For example, "Game-backup-../x" is refused.
bool safeName(const std::string& name, std::string_view prefix) {
  return name.starts_with(prefix) && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace

GameTransaction::GameTransaction(InstallationLayout layout, Move move)
    : layout_(std::move(layout)), move_(std::move(move)) {}

Result<void> GameTransaction::move(const fs::path& from, const fs::path& to) const {
  // An injected function replaces the rename; an empty one falls through to fs::rename.
  if (move_) return move_(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(LauncherError::system(ec, "move", from));
  return {};
}

Result<void> GameTransaction::commit(const fs::path& stage) {
  const fs::path root = layout_.root();
  const std::string stageName = fs::path(standardized(stage)).filename().string();
  // The check is textual and follows no links. Stage "/r/sub/Game-staging-a" with root "/r" has
  // parent "/r/sub", which is refused, as is any filename without the staging prefix.
  if (standardized(fs::path(standardized(stage)).parent_path()) != standardized(root) ||
      !stageName.starts_with(kStagePrefix))
    return fail(QStringLiteral("Invalid update staging folder."));
  // A journal left over names the backup of an interrupted switch; writing a new one would lose
  // those names, so recover() has to run first.
  if (present(journal())) return fail(QStringLiteral("Recover the interrupted update first."));

  // A fresh UUID keeps the name apart from older backups and gives it the prefix-plus-UUID form
  // that removeOlderBackups recognises.
  const std::string backupName = std::string(kBackupPrefix) + newUuidText();
  const fs::path backup = root / backupName;
  const fs::path game = layout_.game();
  // All four paths are checked before the journal is written, so a refusal here leaves the root
  // unchanged.
  if (auto checked = guarded(root, {root / stageName, game, backup, journal()}); !checked) return checked;
  // The journal must exist before the first move; otherwise an interruption between the two moves
  // would leave no record of where the previous game went.
  if (auto written = writeAtomically(journal(), encoded({stageName, backupName}), kPrivateFile); !written)
    return written;

  // On a first install there is no game folder, so no backup is made and only the staging move
  // runs.
  auto switched = [&]() -> Result<void> {
    if (present(game)) {
      if (auto moved = move(game, backup); !moved) return moved;
    }
    if (auto moved = move(root / stageName, game); !moved) return moved;
    return removeFile(journal());
  }();
  // Game absent with backup present means the first move happened and the second failed. If only
  // the journal removal failed, the game is in place, nothing is restored, and the journal is left
  // for recover.
  if (!switched) {
    if (!present(game) && present(backup)) {
      // Put the previous game back; when even that fails the journal stays for recover().
      if (auto restored = move(backup, game); !restored) return restored;
      (void)removeFile(journal());
    }
    // The original failure is returned even when the restore succeeded.
    return switched;
  }
  // Without a backup (first install) older backups are left alone.
  if (present(backup)) return removeOlderBackups(backup);
  return {};
}

Result<void> GameTransaction::recover() {
  if (!present(journal())) return {};
  const auto journal_ = readJournal(journal());
  if (!journal_) return fail(journal_.error());
  // The names build paths under the root, so they are checked before any path is formed from them.
  if (!safeName(journal_->stage, kStagePrefix) || !safeName(journal_->backup, kBackupPrefix))
    return fail(QStringLiteral("Invalid update recovery record. Your game folders were preserved."));

  const fs::path backup = layout_.root() / journal_->backup;
  const fs::path game = layout_.game();
  if (auto checked = guarded(layout_.root(), {game, backup, journal()}); !checked) return checked;
  // Game absent means the switch stopped after game→backup; the backup is moved back. With neither
  // folder present, the journal stays and the step fails.
  const bool gamePresent = present(game);
  if (!gamePresent) {
    if (!present(backup))
      return fail(QStringLiteral("Interrupted update needs recovery. Your staging folder was preserved."));
    if (auto moved = move(backup, game); !moved) return moved;
  }
  // Removed only once a game folder is in place, whichever way it got there.
  if (auto removed = removeFile(journal()); !removed) return removed;
  // Game already present with a backup means the switch had finished, so that backup is kept and
  // older ones go. After a restore the backup has become the game, so nothing is pruned.
  if (gamePresent && present(backup)) return removeOlderBackups(backup);
  return {};
}

Result<void> GameTransaction::removeOlderBackups(const fs::path& keeping) const {
  const std::string kept = standardized(keeping);
  std::error_code ec;
  fs::directory_iterator entries(layout_.root(), ec);
  if (ec) return fail(LauncherError::system(ec, "list", layout_.root()));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return fail(LauncherError::system(ec, "list", layout_.root()));
    const fs::path path = entries->path();
    if (standardized(path) == kept) continue;
    const std::string name = path.filename().string();
    // Only names that are exactly the backup prefix followed by UUID text are candidates; any
    // other entry in the root is skipped.
    if (!name.starts_with(kBackupPrefix) || !isUuidText(std::string_view(name).substr(kBackupPrefix.size())))
      continue;
    const fs::file_status status = entries->symlink_status(ec);
    if (ec) return fail(LauncherError::system(ec, "inspect", path));
    // A link named like a backup is skipped, so neither the link nor its target is deleted.
    if (!fs::is_directory(status)) continue;  // a link's own status is never a folder
    // Stops at the first folder that cannot be removed; the new game is already in place, hence
    // the wording.
    if (!removeTree(path)) {
      return fail(
          QStringLiteral("Kyv was updated successfully, but an older backup could not be removed: %1. "
                         "The latest backup is safe.")
              .arg(QString::fromStdString(name)));
    }
  }
  // Catches an error from the last increment, which the loop condition ended before the in-loop
  // check could see it.
  if (ec) return fail(LauncherError::system(ec, "list", layout_.root()));
  return {};
}

}  // namespace kyv::launcher
