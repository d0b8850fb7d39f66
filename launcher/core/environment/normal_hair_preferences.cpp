#include "core/environment/normal_hair_preferences.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/exact_json.hpp"
#include "core/base/files.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using orvo::json::TextWriter;

namespace {

// The launcher's values, walked in this order by both operations.
const struct {
  const char* key;
  const char* value;
} kLauncherValues[] = {
    {"shaderLOD", "High"}, {"renderScale", "1"},  // a string, not the number 1
};

constexpr char kPreferences[] = "prefs.json";
constexpr char kBackup[] = "prefs-before-hair.json";
constexpr char kRenderScaleBackup[] = "prefs.before-render-scale-reset.json";

std::mutex& preferenceEdits() {
  static std::mutex edits;
  return edits;
}

QString limitText() {
  return QStringLiteral("%1 MiB").arg(kGamePreferencesLimit >> 20);
}

// The whole file, or a sentence that names it and the bound.
Result<std::string> readPreferenceText(const fs::path& path) {
  auto text = readWholeFile(path, kGamePreferencesLimit);
  if (!text && text.error().code() == std::errc::file_too_large)
    return fail(QStringLiteral("The Kyv settings file %1 is larger than %2, more than game settings ever "
                               "take. It was left unchanged.")
                    .arg(QString::fromStdString(path.string()), limitText()));
  return text;
}

// The game's file and the backup are read so that what the launcher does not change is written
// back exactly: numbers and strings keep their text.
Result<ExactJson> readJson(const fs::path& path) {
  auto text = readPreferenceText(path);
  if (!text) return fail(std::move(text.error()));
  return ExactJson::parse(*text);
}

// The text a rewrite writes: pretty-printed, which can be larger than the file read. One over the
// bound is not written, so every file the launcher leaves can be read back for the restore.
Result<std::string> rewritten(const fs::path& path, const ExactJson& preferences) {
  std::string text = preferences.print(TextWriter::Layout::Indented) + "\n";
  if (text.size() > kGamePreferencesLimit)
    return fail(QStringLiteral("The Kyv settings file %1 would be larger than %2 once rewritten, more than "
                               "game settings ever take. It was left unchanged.")
                    .arg(QString::fromStdString(path.string()), limitText()));
  return text;
}

// The game's own file keeps its permissions when the launcher rewrites it.
fs::perms permissionsOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return kSharedFile;
  return fs::perms(info.st_mode & 0777);
}

Result<void> writePreferences(const fs::path& path, const std::string& text) {
  return writeAtomically(path, text, permissionsOf(path));
}

// The game folder and the hair root are managed folders of the installation that holds them:
// neither may be a link that would carry these writes out of it.
Result<void> guardFolders(std::initializer_list<fs::path> folders) {
  for (const fs::path& folder : folders) {
    if (auto guarded = guardManagedPath(folder, removingLastComponents(folder, 1)); !guarded) return guarded;
  }
  return {};
}

Result<void> restoreHeld(const fs::path& game, const fs::path& hairRoot);

}  // namespace

std::unique_lock<std::mutex> holdGamePreferences() {
  return std::unique_lock(preferenceEdits());
}

Result<void> NormalHairPreferences::prepare(const fs::path& game, const fs::path& hairRoot) {
  const auto held = holdGamePreferences();
  if (auto restored = restoreHeld(game, hairRoot); !restored) return restored;
  const fs::path preferencesFile = game / kPreferences;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(preferencesFile, ec))) return {};

  const auto attributes = linkAttributes(preferencesFile);
  if (!attributes) return fail(attributes.error());
  if (!attributes->regularFile || attributes->symbolicLink)
    return fail(QStringLiteral("Kyv settings must be a regular file inside the installed game."));
  auto preferences = readJson(preferencesFile);
  if (!preferences) return fail(std::move(preferences.error()));
  if (!preferences->isObject()) return fail(QStringLiteral("Kyv settings could not be read."));

  ExactJson backup = ExactJson::object();
  for (const auto& [key, value] : kLauncherValues) {
    const ExactJson* current = preferences->find(key);
    backup.set(key, current ? *current : ExactJson::null());
  }
  for (const auto& [key, value] : kLauncherValues) preferences->set(key, ExactJson::string(value));
  const auto text = rewritten(preferencesFile, *preferences);
  if (!text) return fail(text.error());
  if (auto guarded = guardFolders({game, hairRoot}); !guarded) return guarded;
  if (auto made = createFolders(hairRoot); !made) return made;
  // The backup is on disk before prefs.json changes.
  if (auto saved =
          writeAtomically(hairRoot / kBackup, backup.print(TextWriter::Layout::Compact), kPrivateFile);
      !saved)
    return saved;
  return writePreferences(preferencesFile, *text);
}

Result<void> NormalHairPreferences::applyToCopy(const fs::path& game) {
  const auto held = holdGamePreferences();
  const fs::path preferencesFile = game / kPreferences;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(preferencesFile, ec))) return {};
  const auto attributes = linkAttributes(preferencesFile);
  if (!attributes) return fail(attributes.error());
  if (attributes->symbolicLink)
    return fail(QStringLiteral("Copied Kyv settings must not link to another installation."));
  auto preferences = readJson(preferencesFile);
  if (!preferences) return fail(std::move(preferences.error()));
  if (!preferences->isObject()) return fail(QStringLiteral("The copied Kyv settings could not be read."));
  if (auto guarded = guardFolders({game}); !guarded) return guarded;
  for (const auto& [key, value] : kLauncherValues) preferences->set(key, ExactJson::string(value));
  const auto text = rewritten(preferencesFile, *preferences);
  if (!text) return fail(text.error());
  return writePreferences(preferencesFile, *text);
}

Result<void> NormalHairPreferences::restore(const fs::path& game, const fs::path& hairRoot) {
  const auto held = holdGamePreferences();
  return restoreHeld(game, hairRoot);
}

namespace {

Result<void> restoreHeld(const fs::path& game, const fs::path& hairRoot) {
  const fs::path backupFile = hairRoot / kBackup;
  const fs::path preferencesFile = game / kPreferences;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(backupFile, ec))) return {};
  if (auto guarded = guardFolders({game, hairRoot}); !guarded) return guarded;

  const auto attributes = linkAttributes(preferencesFile);
  if (!attributes) {
    // The game was reset and its preferences are gone: there is nothing to put back, and keeping
    // the backup would make every later start fail here.
    if (attributes.error().code() == std::errc::no_such_file_or_directory) {
      if (::unlink(backupFile.c_str()) != 0 && errno != ENOENT)
        return fail(LauncherError::system({errno, std::generic_category()}, "remove", backupFile));
      return {};
    }
    return fail(attributes.error());
  }
  if (!attributes->regularFile || attributes->symbolicLink)
    return fail(QStringLiteral("Kyv settings could not be restored safely."));
  auto preferences = readJson(preferencesFile);
  if (!preferences) return fail(std::move(preferences.error()));
  // The backup is hidden in the launcher's folder: its sentence names it and how to go on, or every
  // start would fail without saying where.
  const auto backup = readJson(backupFile);
  if (!backup || !backup->isObject())
    return fail(QStringLiteral("The saved Kyv graphics settings in %1 could not be read (%2). Remove that "
                               "file, then start VR again.")
                    .arg(QString::fromStdString(backupFile.string()),
                         backup ? QStringLiteral("not a JSON object") : backup.error().description()));
  if (!preferences->isObject()) return fail(QStringLiteral("Saved Kyv graphics settings could not be read."));

  for (const auto& [key, value] : kLauncherValues) {
    const ExactJson* current = preferences->find(key);
    // Only what the launcher wrote goes back; anything else is the user's (or the game's) doing.
    if (current == nullptr || !current->isString(value)) continue;
    const ExactJson* saved = backup->find(key);
    if (saved != nullptr && !saved->isNull()) {
      preferences->set(key, *saved);
    } else {
      preferences->erase(key);
    }
  }
  const auto text = rewritten(preferencesFile, *preferences);
  if (!text) return fail(text.error());
  if (auto written = writePreferences(preferencesFile, *text); !written) return written;
  if (::unlink(backupFile.c_str()) != 0)
    return fail(LauncherError::system({errno, std::generic_category()}, "remove", backupFile));
  return {};
}

}  // namespace

Result<void> GameRenderScale::reset(const fs::path& game) {
  const auto held = holdGamePreferences();
  const fs::path preferencesFile = game / kPreferences;
  const auto attributes = linkAttributes(preferencesFile);
  if (!attributes) return fail(attributes.error());
  if (!attributes->regularFile || attributes->symbolicLink)
    return fail(QStringLiteral("Kyv settings must be a regular file inside the installed game."));
  auto original = readPreferenceText(preferencesFile);
  if (!original) return fail(std::move(original.error()));
  auto preferences = ExactJson::parse(*original);
  if (!preferences) return fail(std::move(preferences.error()));
  if (!preferences->isObject()) return fail(QStringLiteral("Kyv preferences are not a valid JSON object."));

  const ExactJson* scale = preferences->find("renderScale");
  if (scale != nullptr && scale->isString("1")) return {};
  preferences->set("renderScale", ExactJson::string("1"));
  const auto text = rewritten(preferencesFile, *preferences);
  if (!text) return fail(text.error());
  if (auto guarded = guardFolders({game}); !guarded) return guarded;
  // Only the first reset keeps a copy: later ones would save the game's own values over it.
  const fs::path backupFile = game / kRenderScaleBackup;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(backupFile, ec))) {
    if (auto saved = writeAtomically(backupFile, *original, permissionsOf(preferencesFile)); !saved)
      return saved;
  }
  return writePreferences(preferencesFile, *text);
}

}  // namespace kyv::launcher
