/*
 * Finds the library of the active OpenXR runtime in three steps. The registry value gives the
 * manifest path, the manifest's JSON gives runtime.library_path, and library_to_load turns that
 * into a path to load. Each failure becomes a readable message in the expected's error, not an
 * exception.
 */
#include "runtime_lookup.hpp"

#include <windows.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kyv::test_game {
namespace {

constexpr char kRuntimeKey[] = "Software\\Khronos\\OpenXR\\1";
constexpr char kRuntimeValue[] = "ActiveRuntime";

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// "C:\...", "C:/..." or a UNC or root path "\..." / "/...".
bool is_absolute(const std::string& path) {
  if (!path.empty() && is_separator(path[0])) return true;
  // "C:\x" is absolute, while "C:x" (drive-relative) and "bin\x.dll" are not.
  return path.size() >= 3 && path[1] == ':' && is_separator(path[2]);
}

std::expected<std::string, std::string> registry_manifest() {
  // RRF_RT_REG_SZ rejects any other value type. A path longer than this buffer makes the call
  // fail, and the error code is reported below.
  char value[MAX_PATH * 4] = {};
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueA(HKEY_LOCAL_MACHINE, kRuntimeKey, kRuntimeValue, RRF_RT_REG_SZ, nullptr, value, &size);
  if (status != ERROR_SUCCESS) {
    return std::unexpected("no runtime registered: HKLM\\" + std::string(kRuntimeKey) + " " + kRuntimeValue +
                           " (error " + std::to_string(status) + ")");
  }
  return std::string(value);
}

}  // namespace

std::string library_to_load(const std::string& manifest_path, const std::string& library_path) {
  const bool has_separator = library_path.find_first_of("\\/") != std::string::npos;
  // A manifest "C:\rt\rt.json" with "bin\rt.dll" gives "C:\rt\bin\rt.dll". A manifest path without
  // a separator uses "." as its folder.
  if (!has_separator || is_absolute(library_path)) return library_path;
  const size_t folder_end = manifest_path.find_last_of("\\/");
  const std::string folder = folder_end == std::string::npos ? "." : manifest_path.substr(0, folder_end);
  return folder + "\\" + library_path;
}

std::expected<std::string, std::string> active_runtime_library() {
  auto manifest_path = registry_manifest();
  if (!manifest_path) return std::unexpected(manifest_path.error());
  std::ifstream in(*manifest_path, std::ios::binary);
  if (!in) return std::unexpected("cannot read the runtime manifest " + *manifest_path);
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value. Each key is checked before it is
  // indexed, because indexing a const json at a missing key is not allowed.
  const nlohmann::json manifest = nlohmann::json::parse(text.str(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("runtime") ||
      !manifest["runtime"].is_object() || !manifest["runtime"].contains("library_path") ||
      !manifest["runtime"]["library_path"].is_string()) {
    return std::unexpected("the runtime manifest " + *manifest_path + " has no runtime library_path");
  }
  return library_to_load(*manifest_path, manifest["runtime"]["library_path"].get<std::string>());
}

}  // namespace kyv::test_game
