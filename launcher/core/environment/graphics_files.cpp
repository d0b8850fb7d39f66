// The Wine environment of each graphics mode and the placing of its Direct3D DLLs.

#include <vector>

#include "core/base/files.hpp"
#include "core/environment/development_configuration.hpp"
#include "kyv/contract.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// OpenVR's DLL is always the game's own; the C++ runtime the game's or Wine's.
#define KYV_COMMON_OVERRIDES "openvr_api=n;msvcp140=n,b;vcruntime140=n,b;vcruntime140_1=n,b;"

struct GraphicsFiles {
  fs::path folder;
  std::vector<const char*> names;
};

struct Placed {
  fs::path target;
  std::optional<std::string> previous;  // none: the file was not there
};

}  // namespace

std::map<std::string, std::string> DevelopmentConfiguration::wineEnvironment(VRGraphicsMode mode) const {
  if (appleRenderer_) {
    return {
        {"WINEPREFIX", prefix_.string()},
        {"WINEDLLOVERRIDES", KYV_COMMON_OVERRIDES "d3d11,dxgi,d3d10core=n,b"},
        {"WINEESYNC", "1"},
        {"WINEDEBUG", "err+all"},
        {contract::kEyeSizeVariable, "960"},
    };
  }
  const bool dxvk = mode == VRGraphicsMode::hairCompatibility;
  std::map<std::string, std::string> environment = {
      {"WINEPREFIX", prefix_.string()},
      {"WINEDLLOVERRIDES", dxvk ? KYV_COMMON_OVERRIDES "d3d11=n,b;dxgi=b;d3d10core=n,b;winemetal=b"
                                : KYV_COMMON_OVERRIDES "d3d11=n,b;dxgi=n,b;d3d10core=n,b;winemetal=b"},
      {"WINEMSYNC", "1"},
      {"WINEESYNC", "0"},
      {"WINEFSYNC", "0"},
      {"WINEDEBUG", "err+all"},
      {"MTL_HUD_ENABLED", "0"},
      {"MVK_CONFIG_LOG_LEVEL", "0"},
  };
  if (dxvk) environment.emplace("DXVK_NO_VR", "1");
  return environment;
}

Result<void> DevelopmentConfiguration::selectGraphicsMode(VRGraphicsMode mode) const {
  return selectGraphicsMode(mode, writeAtomically);
}

Result<void> DevelopmentConfiguration::selectGraphicsMode(VRGraphicsMode mode,
                                                          const FileWriter& write) const {
  GraphicsFiles files;
  if (appleRenderer_) {
    files = {removingLastComponents(wine_, 2) / "lib/wine/x86_64-windows",
             {"d3d11.dll", "dxgi.dll", "d3d10core.dll"}};
  } else if (mode == VRGraphicsMode::hairCompatibility) {
    files = {graphicsLibraries() / "DXVK/x64", {"d3d11.dll", "d3d10core.dll"}};
  } else {
    files = {graphicsLibraries() / "DXMT/x64", {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"}};
  }

  const fs::path system32 = prefix_ / "drive_c/windows/system32";
  if (!staysInside(system32, prefix_))
    return fail(
        QStringLiteral("Graphics files must stay inside this launcher's private Windows environment."));
  // The environment itself, or a folder on the way, may be a link into another prefix.
  if (auto guarded = guardManagedPath(system32, root_); !guarded) return guarded;
  std::error_code ec;
  if (!fs::is_directory(system32, ec))
    return fail(QStringLiteral("The private Windows environment is incomplete. Open Setup and run Verify."));

  std::vector<std::string> contents;
  for (const char* name : files.names) {
    const fs::path source = files.folder / name;
    if (!fileExists(source))
      return fail(QStringLiteral(
          "The graphics compatibility files are incomplete. Open Setup and prepare Windows again."));
    auto content = readWholeFile(source);
    if (!content) return fail(std::move(content.error()));
    contents.push_back(std::move(*content));
  }

  std::vector<Placed> placed;
  for (const char* name : files.names) {
    Placed entry{system32 / name, std::nullopt};
    // A link counts as there: a dangling one fails the read, and nothing is written.
    if (fs::exists(fs::symlink_status(entry.target, ec))) {
      auto previous = readWholeFile(entry.target);
      if (!previous) return fail(std::move(previous.error()));
      entry.previous = std::move(*previous);
    }
    placed.push_back(std::move(entry));
  }

  for (std::size_t i = 0; i < placed.size(); ++i) {
    auto written = write(placed[i].target, contents[i], kSharedFile);
    if (written) continue;
    // Back to the state before the call, as far as that works; the write's error is what counts.
    for (std::size_t j = 0; j <= i; ++j) {
      if (placed[j].previous) {
        (void)writeAtomically(placed[j].target, *placed[j].previous, kSharedFile);
      } else {
        fs::remove(placed[j].target, ec);
      }
    }
    return fail(std::move(written.error()));
  }
  return {};
}

}  // namespace kyv::launcher
