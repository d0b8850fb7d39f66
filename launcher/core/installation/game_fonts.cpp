// The game's menu fonts: Arial from the pinned installer, Tahoma from Wine, and their registry
// values in the private Windows environment.

#include "core/installation/game_fonts.hpp"

#include <QString>

#include "core/base/files.hpp"
#include "core/base/uuid_text.hpp"
#include "core/download/pinned_artifact.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const QString kOutsidePrefix = QStringLiteral("Font files must stay inside the private Windows environment.");
const QString kMissingFonts = QStringLiteral(
    "Game menu fonts are missing or invalid. Use Repair fonts in Setup; Verify does not download files.");
const QString kInvalidTahoma = QStringLiteral("Invalid Tahoma font.");
const char* const kFontsKey = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr std::string_view kTrueTypeVersion("\x00\x01\x00\x00", 4);
// Font files are a few hundred kilobytes; Wine's Tahoma well below this.
constexpr std::size_t kFontReadLimit = 64u << 20;
const std::set<int> kSuccess{0};
// The installer asks for a restart with 194.
const std::set<int> kInstallerSuccess{0, 194};
// cabextract gets no extra variables, unlike the Wine commands, which get the Wine environment.
const std::map<std::string, std::string> kNoVariables;

// Lowers ASCII letters only, passing each byte through unsigned char so that bytes above 127 never
// reach std::tolower as negative values.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Removes a folder when the run that made it ends, however it ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path folder) : folder_(std::move(folder)) {}
  ~RemovedAtEnd() {
    // Errors are dropped so that a failed removal never replaces the result the run returns.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path folder_;
};

// Puts `content` at `file` in place of whatever is there (a link is replaced, never followed).
Result<void> replaceWith(const fs::path& file, std::string_view content) {
  std::error_code ec;
  // A failed status reads as no file, so the write below is tried as if nothing were there.
  const auto status = fs::symlink_status(file, ec);
  // Only a directory is cleared here; a file or link of that name is left for writeAtomically to
  // write over.
  if (fs::is_directory(status)) {
    fs::remove_all(file, ec);
    if (ec) return fail(LauncherError::system(ec, "remove", file));
  }
  return writeAtomically(file, content, kSharedFile);
}

}  // namespace

namespace GameFonts {

fs::path fontsFolder(const fs::path& prefix) {
  return prefix / "drive_c/windows/Fonts";
}

Result<void> verifyArial(const fs::path& prefix) {
  // Stops at the first font that leaves the prefix or fails its pin, returning that font's error.
  for (const PinnedFont& font : arialFonts()) {
    const fs::path file = fontsFolder(prefix) / font.artifact.name;
    if (!staysInside(file, prefix)) return fail(kOutsidePrefix);
    if (auto verified = font.artifact.verify(file); !verified) return verified;
  }
  return {};
}

bool acceptableTahoma(const fs::path& file, const fs::path& prefix) {
  // The same tests verify() applies to Tahoma, reduced to yes or no: any failed read counts as
  // unacceptable, so installGameFonts replaces the file.
  if (!staysInside(file, prefix) || !isRegularFileNotLink(file)) return false;
  const auto content = readWholeFile(file, kFontReadLimit);
  return content && content->starts_with(kTrueTypeVersion);
}

Result<void> verify(const fs::path& prefix) {
  // A failed Arial check is reported as missing fonts, dropping its own error, so the message
  // always points to Repair.
  if (!verifyArial(prefix)) return fail(kMissingFonts);
  const fs::path tahoma = fontsFolder(prefix) / "Tahoma.ttf";
  // The attributes describe the name itself, not a link's target: no attributes means missing,
  // while a link, a non-regular file or a path outside the prefix means invalid.
  const auto attributes = linkAttributes(tahoma);
  if (!attributes) return fail(kMissingFonts);
  if (!staysInside(tahoma, prefix) || !attributes->regularFile || attributes->symbolicLink)
    return fail(kInvalidTahoma);
  const auto content = readWholeFile(tahoma, kFontReadLimit);
  // An unreadable file counts as missing; a readable one with another header counts as invalid.
  if (!content) return fail(kMissingFonts);
  if (!content->starts_with(kTrueTypeVersion)) return fail(kInvalidTahoma);
  return {};
}

}  // namespace GameFonts

Task<Result<void>> SetupController::installGameFonts(std::map<std::string, std::string> environment) {
  const fs::path prefix = layout_.prefix();
  const fs::path fonts = GameFonts::fontsFolder(prefix);
  // Before any file is removed or written there: a linked fonts folder would lead elsewhere.
  if (!staysInside(fonts, prefix)) co_return fail(kOutsidePrefix);
  // The guard must also pass before any change, and its error becomes the result.
  if (auto guarded = guardManagedPath(fonts, layout_.root()); !guarded) co_return fail(guarded.error());

  // The Arial installer and its restart run only when some pinned file is absent or off its pin.
  if (!GameFonts::verifyArial(prefix)) {
    auto placed = co_await placeArialFonts(environment);
    if (!placed) co_return placed;
  }

  // An acceptable Tahoma stays; anything else there (a link, a short or foreign file) is replaced
  // as a whole, so that a repair can mend it.
  const fs::path tahoma = fonts / "Tahoma.ttf";
  if (!GameFonts::acceptableTahoma(tahoma, prefix)) {
    // Wine's own Tahoma is read from share/wine/fonts under the folder removingLastComponents
    // gives for the Wine program with 2.
    const fs::path source = removingLastComponents(layout_.wine(), 2) / "share/wine/fonts/tahoma.ttf";
    const auto content = readWholeFile(source, kFontReadLimit);
    if (!content) co_return fail(content.error());
    if (auto made = createFolders(fonts, fs::perms(0755)); !made) co_return made;
    // The check and guard are repeated after createFolders, which may just have made the folders,
    // before anything is written into them.
    if (!staysInside(fonts, prefix)) co_return fail(kOutsidePrefix);
    if (auto guarded = guardManagedPath(fonts, layout_.root()); !guarded) co_return fail(guarded.error());
    if (auto written = replaceWith(tahoma, *content); !written) co_return written;
  }
  // The full verify() runs before any registry value is set, so a placed file that still fails
  // stops the run there.
  if (auto verified = GameFonts::verify(prefix); !verified) co_return verified;

  std::vector<std::pair<QString, std::string>> values;
  for (const PinnedFont& font : arialFonts()) values.emplace_back(font.registryName, font.artifact.name);
  values.emplace_back(QStringLiteral("Tahoma"), "Tahoma.ttf");
  // One value per font, the pinned Arial names and then Tahoma; for Tahoma the value "Tahoma
  // (TrueType)" gets the data "Tahoma.ttf", and /f overwrites an existing value without asking.
  for (const auto& [name, file] : values) {
    const std::vector<std::string> arguments{
        "reg", "add",    kFontsKey, "/v", (name + QStringLiteral(" (TrueType)")).toStdString(),
        "/t",  "REG_SZ", "/d",      file, "/f"};
    auto added = co_await command(layout_.wine(), arguments, environment, 120s, std::nullopt, kSuccess);
    // The first failed reg call ends the run; values already added stay.
    if (!added) co_return fail(added.error());
  }
  co_return Result<void>{};
}

Task<Result<void>> SetupController::placeArialFonts(std::map<std::string, std::string> environment) {
  auto installer = co_await download(PinnedArtifact::arial());
  if (!installer) co_return fail(installer.error());

  setMessage(QStringLiteral(
      "Follow the Microsoft Arial installer. If it asks to restart, choose Restart later or No; "
      "the launcher will restart the private Windows environment safely."));
  const std::vector<std::string> installerArguments{installer->string()};
  // The installer runs under Wine for up to 30 minutes; the restart it may ask for is done right
  // after with wineboot --restart.
  auto installed = co_await command(layout_.wine(), installerArguments, environment, 1800s, std::nullopt,
                                    kInstallerSuccess);
  if (!installed) co_return fail(installed.error());
  setMessage(QStringLiteral("Restarting the private Windows environment after font installation\u2026"));
  const std::vector<std::string> restart{"wineboot", "--restart"};
  auto restarted = co_await command(layout_.wine(), restart, environment, 300s, std::nullopt, kSuccess);
  if (!restarted) co_return fail(restarted.error());

  setMessage(QStringLiteral("Checking and placing all four Arial font files\u2026"));
  const fs::path cabextract = layout_.whisky() / "Contents/Resources/cabextract";
  // Without an executable extraction tool the run fails before the staging folder is made.
  if (!isExecutableFile(cabextract))
    co_return fail(
        QStringLiteral("The verified font extraction tool is missing. Reinstall Whisky from this launcher, "
                       "then retry Prepare."));
  // A new UUID keeps this run's folder apart from leftovers of earlier runs, and RemovedAtEnd
  // deletes it on every co_return below, success or failure.
  const fs::path extraction = layout_.root() / ("Font-staging-" + newUuidText());
  if (auto made = createFolders(extraction); !made) co_return made;
  const RemovedAtEnd removed(extraction);
  const std::vector<std::string> extract{"-q", "-d", extraction.string(), installer->string()};
  auto extracted = co_await command(cabextract, extract, kNoVariables, 120s, std::nullopt, kSuccess);
  if (!extracted) co_return fail(extracted.error());

  const fs::path prefix = layout_.prefix();
  const fs::path fonts = GameFonts::fontsFolder(prefix);
  if (!staysInside(fonts, prefix)) co_return fail(kOutsidePrefix);
  if (auto guarded = guardManagedPath(fonts, layout_.root()); !guarded) co_return fail(guarded.error());
  if (auto made = createFolders(fonts, fs::perms(0755)); !made) co_return made;
  std::vector<fs::path> entries;
  std::error_code ec;
  // Listing stops at the first iteration error, which fails the run rather than searching a
  // partial list.
  for (fs::directory_iterator it(extraction, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  if (ec) co_return fail(LauncherError::system(ec, "list", extraction));

  for (const PinnedFont& font : arialFonts()) {
    const std::string& name = font.artifact.name;
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const fs::path& path) {
      // The lowered file name is compared with the pinned name as it is, so an extracted ARIAL.TTF
      // matches a pin named arial.ttf but never one with capitals.
      return lowered(path.filename().string()) == name;
    });
    if (entry == entries.end() || !isRegularFileNotLink(*entry))
      co_return fail(QStringLiteral("The verified font installer did not contain %1. Retry Prepare.")
                         .arg(QString::fromStdString(name)));
    // The extracted file is checked against its pin before anything in the fonts folder is
    // touched.
    if (auto verified = font.artifact.verify(*entry); !verified) co_return verified;
    // A link of this name (one leading out of the prefix included) is removed, never written through.
    const fs::path target = fonts / name;
    std::error_code removeError;
    // fs::remove deletes a link itself, not its target, and reports no error when nothing is
    // there; copy_file below has no overwrite option and fails on an existing target.
    fs::remove(target, removeError);
    if (removeError) co_return fail(LauncherError::system(removeError, "remove", target));
    fs::copy_file(*entry, target, removeError);
    if (removeError) co_return fail(LauncherError::system(removeError, "copy", *entry));
  }
  // The copies are checked again where they now lie.
  if (auto verified = GameFonts::verifyArial(prefix); !verified) co_return verified;
  co_return Result<void>{};
}

Task<void> SetupController::repairGameFonts(fs::path resources) {
  // A busy controller or an untrusted record returns without starting a step.
  if (busy_ || refuseWhileRecordUntrusted()) co_return;
  beginStep(InstallationStep::windows);
  auto lock = InstallationLock::acquire(layout_, true);
  Result<void> outcome;
  if (!lock) {
    outcome = fail(lock.error());
  } else if (!fileExists(layout_.prefix() / "system.reg")) {
    outcome = fail(QStringLiteral("Prepare the Windows environment first."));
  } else {
    outcome = co_await installGameFonts(
        DevelopmentConfiguration(layout_, resources).wineEnvironment(VRGraphicsMode::performance));
  }
  // The lock is released before the outcome is reported, and endStep() follows beginStep() on
  // every path.
  if (lock) lock->release();
  if (outcome) {
    clearFailureOf(InstallationStep::windows);
    setProgress(1.0);
    setMessage(QStringLiteral("Game menu fonts are installed. Restart Kyv to use them."));
  } else {
    failed(outcome.error());
  }
  endStep();
}

}  // namespace kyv::launcher
