// The Windows environment step: the private Wine prefix with everything the game and a VR session
// need inside it.

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

namespace {

// The release number of .NET Framework 4.8.
constexpr std::uint32_t kDotNet48Release = 528040;

const char kDotNetKey[] = "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const char kVisualCKey[] = "HKLM\\Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";

struct RegistryValue {
  const char* key;
  const char* name;
  const char* type;
  const char* data;
};
// Written in this order, each replacing what is there.
constexpr RegistryValue kRegistryValues[] = {
    {"HKCU\\Software\\Wine\\Mac Driver", "RetinaMode", "REG_SZ", "y"},
    {"HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD", "96"},
    {"HKCU\\Software\\Microsoft\\Avalon.Graphics", "DisableHWAcceleration", "REG_DWORD", "1"},
    {"HKCU\\Software\\Wine", "Version", "REG_SZ", "win10"},
    {"HKLM\\Software\\Khronos\\OpenXR\\1", "ActiveRuntime", "REG_SZ", "C:\\kyv_openxr.json"},
};

// Wine's menu builder would turn the installers' shortcuts and file types into entries of the user's
// own menus and file associations, and winetricks waits for it to end before it goes on: setup
// commands run without it.
constexpr char kNoMenuBuilder[] = "winemenubuilder.exe=d";

// Winetricks is a shell script.
const fs::path kShell = "/bin/sh";

// The pinned .NET installers winetricks finds in its cache, by verb.
struct CachedInstaller {
  PinnedArtifact (*artifact)();
  const char* verb;
};
constexpr CachedInstaller kCachedInstallers[] = {
    {&PinnedArtifact::dotnet40, "dotnet40"},
    {&PinnedArtifact::dotnet48, "dotnet48"},
};

// The cache's copy of a verified download, whole or not at all: copied under a temporary name
// beside it and renamed into place, so that a copy cut short (a full disk) never stands under the
// installer's name. A copy already there stays when it matches its pin and is replaced when it does
// not. Blocking: hashing and copying run on a worker thread.
Result<void> placeInCache(const PinnedArtifact& artifact, const fs::path& downloaded,
                          const fs::path& cached) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(cached, ec)) && artifact.verify(cached)) return {};
  const fs::path temporary = cached.parent_path() / ("." + cached.filename().string() + "-" + newUuidText());
  auto copied = [&]() -> Result<void> {
    fs::copy_file(downloaded, temporary, ec);
    if (ec) return fail(LauncherError::system(ec, "copy", downloaded));
    // The copy itself, not only the downloaded file, must match the pin.
    if (auto verified = artifact.verify(temporary); !verified) return verified;
    fs::rename(temporary, cached, ec);
    if (ec) return fail(LauncherError::system(ec, "move", temporary));
    return {};
  }();
  if (!copied) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return copied;
}

// Replaces the file on drive C with the engine folder's, whole or not at all.
Result<void> placeRuntimeFile(const fs::path& from, const fs::path& to) {
  const auto content = readWholeFile(from);
  if (!content) return fail(content.error());
  return writeAtomically(to, *content, kSharedFile);
}

}  // namespace

Task<void> SetupController::prepareWindows(fs::path resources) {
  if (busy_ || refuseWhileRecordUntrusted()) co_return;
  if (!completed_.contains(InstallationStep::whisky)) {
    setMessage(QStringLiteral("Install or verify Whisky before preparing Windows."));
    co_return;
  }
  beginStep(InstallationStep::windows);
  setMessage(QStringLiteral("Starting Windows setup\u2026"));
  // The lock is released when the step's own task ends, before its outcome is shown.
  const auto prepared = co_await prepareWindowsLocked(std::move(resources));
  if (prepared)
    setMessage(QStringLiteral("Private Windows environment prepared. You can install or import Kyv."));
  else
    failed(prepared.error());
  endStep();
}

Task<Result<void>> SetupController::prepareWindowsLocked(fs::path resources) {
  auto lock = InstallationLock::acquire(layout_, true);
  if (!lock) co_return fail(lock.error());
  // Wine makes and changes the environment there, the step writes into it.
  if (auto guarded = guardManagedPath(layout_.prefix(), layout_.root()); !guarded)
    co_return fail(guarded.error());

  setMessage(QStringLiteral("Checking Rosetta 2 for the Windows compatibility tools\u2026"));
  const auto x86 = platform::runAsX86_64("/usr/bin/true");
  if (auto ran = co_await command(x86.program, x86.arguments, {}, 30s); !ran) {
    setRosettaRequired(true);
    co_return fail(
        QStringLiteral("Rosetta 2 is required for Wine on this Mac. Use Install Rosetta 2 below, then click "
                       "Prepare again. Details: %1")
            .arg(ran.error().description()));
  }
  setRosettaRequired(false);

  if (auto libraries = co_await installWineLibraries(); !libraries) co_return libraries;

  setMessage(QStringLiteral("Creating your private Windows environment\u2026"));
  const DevelopmentConfiguration configuration(layout_, resources);
  const fs::path wine = layout_.wine();
  const fs::path wineFolder = wine.parent_path();
  const Environment performance = configuration.wineEnvironment(VRGraphicsMode::performance);
  Environment environment = performance;
  environment["PATH"] = wineFolder.string() + ":" + (layout_.whisky() / "Contents/Resources").string() +
                        ":/usr/bin:/bin:/usr/sbin:/sbin";
  environment["WINE"] = wine.string();
  environment["WINESERVER"] = (wineFolder / "wineserver").string();
  environment["WINEARCH"] = "win64";
  environment["LC_ALL"] = "en_US.UTF-8";
  // No Mono installer prompt while the prefix is made: .NET comes from Microsoft's installer.
  environment["WINEDLLOVERRIDES"] = std::string("mscoree=d;") + kNoMenuBuilder;
  const std::vector<std::string> boot{"wineboot", "--init"};
  if (auto booted = co_await command(wine, boot, environment, 300s); !booted) co_return fail(booted.error());

  if (const auto overrides = performance.find("WINEDLLOVERRIDES"); overrides != performance.end())
    environment["WINEDLLOVERRIDES"] = overrides->second + ";" + kNoMenuBuilder;
  else
    environment["WINEDLLOVERRIDES"] = kNoMenuBuilder;
  setMessage(QStringLiteral("Installing the Metal graphics components\u2026"));
  if (auto placed = configuration.selectGraphicsMode(VRGraphicsMode::performance); !placed) co_return placed;

  const fs::path cache = layout_.downloads() / "winetricks";
  for (const auto& [artifactOf, verb] : kCachedInstallers) {
    const PinnedArtifact artifact = artifactOf();
    const auto downloaded = co_await download(artifact);
    if (!downloaded) co_return fail(downloaded.error());
    const fs::path folder = cache / verb;
    if (auto guarded = guardManagedPath(folder, layout_.root()); !guarded) co_return fail(guarded.error());
    if (auto made = createFolders(folder); !made) co_return made;
    std::function<Result<void>()> place = [artifact, from = *downloaded, cached = folder / artifact.name] {
      return placeInCache(artifact, from, cached);
    };
    auto placing = onWorkerThread(std::move(place));
    if (auto placed = co_await placing; !placed) co_return placed;
  }

  environment["W_CACHE"] = cache.string();
  setMessage(QStringLiteral(
      "Follow the Microsoft .NET installer windows. Microsoft license acceptance is your choice."));
  const std::vector<std::string> tricksArguments{
      (layout_.whisky() / "Contents/Resources/winetricks").string(), "dotnet48"};
  if (auto tricks = co_await command(kShell, tricksArguments, environment, 3600s); !tricks) {
    co_return fail(tricks.error());
  }

  const auto visualC = co_await download(PinnedArtifact::vcRuntime());
  if (!visualC) co_return fail(visualC.error());
  setMessage(QStringLiteral("Follow the Microsoft Visual C++ installer window, then return here."));
  const std::vector<std::string> visualCArguments{visualC->string(), "/norestart"};
  if (auto installed = co_await command(wine, visualCArguments, environment, 1800s); !installed)
    co_return fail(installed.error());

  setMessage(QStringLiteral("Installing fonts for the game menus\u2026"));
  if (auto fonts = co_await installGameFonts(environment); !fonts) co_return fonts;

  setMessage(QStringLiteral("Configuring Windows and the VR runtime\u2026"));
  for (const auto& value : kRegistryValues) {
    const std::vector<std::string> add{"reg", "add",      value.key, "/v",       value.name,
                                       "/t",  value.type, "/d",      value.data, "/f"};
    if (auto added = co_await command(wine, add, environment, 120s); !added) {
      co_return fail(added.error());
    }
  }

  const fs::path driveC = layout_.prefix() / "drive_c";
  if (auto guarded = guardManagedPath(driveC, layout_.root()); !guarded) co_return fail(guarded.error());
  // Copied on a worker thread: the runtime library is no small file.
  std::function<Result<void>()> runtimeFiles = [engine = configuration.engine(), driveC] {
    for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"}) {
      if (auto placed = placeRuntimeFile(engine / file, driveC / file); !placed) return placed;
    }
    return Result<void>{};
  };
  auto placingRuntime = onWorkerThread(std::move(runtimeFiles));
  if (auto placed = co_await placingRuntime; !placed) co_return placed;

  setMessage(QStringLiteral("Checking that .NET and Visual C++ installed successfully\u2026"));
  const std::vector<std::string> dotNetQuery{"reg", "query", kDotNetKey, "/v", "Release"};
  const auto dotNet = co_await command(wine, dotNetQuery, environment, 120s);
  if (!dotNet) co_return fail(dotNet.error());
  if (const auto release = registryDWORD(*dotNet); !release || *release < kDotNet48Release)
    co_return fail(QStringLiteral(".NET 4.8 verification failed. Retry the Microsoft installer."));
  const std::vector<std::string> visualCQuery{"reg", "query", kVisualCKey, "/v", "Installed"};
  const auto runtime = co_await command(wine, visualCQuery, environment, 120s);
  if (!runtime) co_return fail(runtime.error());
  if (registryDWORD(*runtime) != 1u) co_return fail(QStringLiteral("Visual C++ installation is incomplete."));

  co_return mark(InstallationStep::windows);
}

std::optional<std::uint32_t> SetupController::registryDWORD(const QString& output) {
  const QStringList pieces = output.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const auto found = std::find(pieces.begin(), pieces.end(), QStringLiteral("REG_DWORD"));
  if (found == pieces.end() || std::next(found) == pieces.end()) return std::nullopt;
  QString value = *std::next(found);
  int base = 10;
  if (value.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
    value = value.mid(2);
    base = 16;
  }
  // Digits of the base only: no sign, no spaces, no second prefix.
  if (value.isEmpty()) return std::nullopt;
  for (const QChar c : value) {
    const char16_t u = c.unicode();
    const bool digit =
        (u >= '0' && u <= '9') || (base == 16 && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
    if (!digit) return std::nullopt;
  }
  bool ok = false;
  const qulonglong number = value.toULongLong(&ok, base);
  if (!ok || number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace kyv::launcher
