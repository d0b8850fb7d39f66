// How the test game finds the OpenXR runtime: as the Khronos loader does on Windows.
#pragma once

#include <expected>
#include <string>

namespace kyv::test_game {

// The registry value ActiveRuntime under "HKLM\Software\Khronos\OpenXR\1" names the runtime's
// manifest; the manifest's "runtime" "library_path" names the library. A library path with a
// separator ("\" or "/") is taken relative to the manifest's folder unless it is absolute; a bare
// file name is left to the DLL search order, which does not include the manifest's folder.
// Returns what to hand to LoadLibrary, or why there is nothing to load.
std::expected<std::string, std::string> active_runtime_library();

// The rule for the library path alone, given the manifest's own path.
std::string library_to_load(const std::string& manifest_path, const std::string& library_path);

}  // namespace kyv::test_game
