#pragma once

// An installation as setup leaves it for a VR session, for the system tests that start one on the
// real programs: Debian's Wine (with its wineserver beside it, as in the Libraries), Wine's own
// Direct3D DLLs with the runtime's winemetal.dll, the test game as Kyv.exe, and the runtime copied
// to drive C of the prefix (already a prepared copy) and registered there.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/environment/installation_layout.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

// Empty when done, else what failed.
inline std::string installForSession(const InstallationLayout& layout,
                                     const std::filesystem::path& windowsBuild,
                                     const std::filesystem::path& resources,
                                     const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  const fs::path wineWindowsDlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  fs::create_directories(layout.wine().parent_path());
  fs::create_symlink("/usr/bin/wine", layout.wine());
  // The session's clean-up ends the prefix's server with the wineserver beside wine.
  fs::create_symlink("/usr/bin/wineserver", layout.wine().parent_path() / "wineserver");
  const fs::path dxmt = layout.libraries() / "DXMT/x64";
  fs::create_directories(dxmt);
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    fs::copy_file(wineWindowsDlls / dll, dxmt / dll);
  fs::copy_file(windowsBuild / "winemetal.dll", dxmt / "winemetal.dll");
  fs::create_directories(layout.game());
  fs::copy_file(windowsBuild / "kyv_test_game.exe", layout.game() / "Kyv.exe");
  for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
    fs::copy_file(resources / "Engine" / file, layout.prefix() / "drive_c" / file);
  kyv::test::ChildProcess reg({layout.wine().string(), "reg", "add", "HKLM\\Software\\Khronos\\OpenXR\\1",
                               "/v", "ActiveRuntime", "/t", "REG_SZ", "/d", "C:\\kyv_openxr.json", "/f"},
                              {"WINEPREFIX=" + layout.prefix().string(), "WINEDEBUG=-all",
                               "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml="},
                              scratch / "reg");
  if (reg.wait(std::chrono::seconds(300)) != 0) return "registering the runtime failed: " + reg.err();
  return {};
}

// The session folder as the engine prepares it, with the headset simulator a trusted client at
// 127.0.0.1. Empty when done, else what failed.
inline std::string trustHeadsetSimulator(const InstallationLayout& layout,
                                         const std::filesystem::path& resources,
                                         const std::filesystem::path& scratch,
                                         const std::vector<std::string>& environment) {
  kyv::test::ChildProcess prepare(
      {(resources / "Engine/kyv-streamer").string(), (resources / "Engine/libkyv_mac_orvo.so").string(),
       layout.pairing().string(), (scratch / "prepare.bin").string(), "wifi", "--prepare-only"},
      environment, scratch / "prepare");
  if (prepare.wait(std::chrono::seconds(120)) != 0)
    return "preparing the session folder failed: " + prepare.err();
  auto session = orvo::json::parse(readFile(layout.pairing() / "session.json"));
  if (!session || !session->is_object()) return "the prepared session.json is no object";
  (*session)["client_connections"]["headset.simulator"] = {{"display_name", "Headset simulator"},
                                                           {"current_ip", nullptr},
                                                           {"manual_ips", {"127.0.0.1"}},
                                                           {"trusted", true},
                                                           {"connection_state", "Disconnected"}};
  writeFile(layout.pairing() / "session.json",
            orvo::json::print(*session, orvo::json::TextWriter::Layout::Indented));
  return {};
}

}  // namespace kyv::launcher::testing
