/*
 * Helpers for the session controller tests. A gtest printer names session states, and a
 * recorded-usage count matches kind and error code. Bridge heads are built as little-endian bytes
 * at the bridge struct's field offsets. The session lock and process liveness are probed from
 * outside, through flock and /proc. Two layout helpers write the files a session checks for,
 * linking the program `standIn` as Wine (and, for the regular installation, as kyv-streamer).
 */
#include "session_test_support.hpp"

#include <fstream>
#include <ostream>

#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "kyv/bridge.hpp"
#include "test_support.hpp"

namespace kyv::launcher {

// gtest finds this printer by argument-dependent lookup. The names are indexed by the kind's
// integer value, so their order has to follow the enum's.
void PrintTo(const VRSessionState& state, std::ostream* out) {
  static const char* const kNames[] = {"failed", "idle", "starting", "running", "stopping"};
  *out << kNames[static_cast<int>(state.kind())];
  if (state.is(VRSessionState::Kind::failed)) *out << "(\"" << state.sentence().toStdString() << "\")";
}

namespace testing {

// Both the kind and the error code must match exactly, so the default empty code counts only
// entries recorded without a code.
int RecordedUsage::count(UsageEvent::Kind kind, const QString& errorCode) const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.kind == kind && entry.errorCode == errorCode;
  }));
}

// Starts from kSnapshotBytes zero bytes and writes each field little-endian at its offsetof in
// KyvBridge. For example, put(o, 0x0102, 4) writes 02 01 00 00, and a bool becomes 1 or 0 in four
// bytes.
std::string BridgeHeadBytes::bytes() const {
  std::string head(bridge::kSnapshotBytes, '\0');
  const auto put = [&head](std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) head[offset + i] = static_cast<char>(value >> (8 * i));
  };
  // A magic of zero is replaced by the bridge's own kMagic.
  put(offsetof(bridge::KyvBridge, magic), magic != 0 ? magic : bridge::kMagic, 4);
  put(offsetof(bridge::KyvBridge, version), bridge::kVersion, 4);
  put(offsetof(bridge::KyvBridge, connected), connected, 4);
  put(offsetof(bridge::KyvBridge, stopped), stopped, 4);
  put(offsetof(bridge::KyvBridge, framesWritten), written, 8);
  put(offsetof(bridge::KyvBridge, framesEncoded), encoded, 8);
  return head;
}

// With -n, flock gives up at once instead of waiting when the lock is held. It takes the lock only
// for as long as `true` runs.
int tryLock(const std::filesystem::path& lockFile) {
  return runProgram({"flock", "-n", lockFile.string(), "true"});
}

// An unreadable stat file counts as a missing process. Otherwise the state letter sits two
// characters after the last ')', as in "12 (a) b) R", and 'Z' counts as gone.
bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the name in parentheses, which may itself hold spaces and parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A missing file gives an empty list, and the line breaks are dropped.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

void layOutStandInInstallation(const InstallationLayout& layout,
                               const DevelopmentConfiguration& configuration,
                               const std::filesystem::path& standIn) {
  namespace fs = std::filesystem;
  fs::create_directories(layout.wine().parent_path());
  fs::create_symlink(standIn, layout.wine());
  writeFile(layout.game() / "Kyv.exe", "MZ");
  writeFile(layout.prefix() / "system.reg", "WINE REGISTRY Version 2\n");
  writeFile(layout.prefix() / "drive_c/kyv_openxr.dll", "runtime");
  fs::create_directories(layout.prefix() / "drive_c/windows/system32");
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
    writeFile(layout.libraries() / "DXMT/x64" / dll, dll);
  // The engine copy has the same content as drive C's runtime, so a runtime sync finds the two in
  // step.
  writeFile(configuration.engine() / "kyv_openxr.dll", "runtime");
  writeFile(configuration.engine() / platform::kEngineLibraryName, "engine");
  fs::create_symlink(standIn, configuration.engine() / "kyv-streamer");
  writeFile(layout.pairing() / "session.json", "{}");
}

void layOutStandInNormalHair(const DevelopmentConfiguration& configuration,
                             const std::filesystem::path& standIn) {
  namespace fs = std::filesystem;
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(configuration);
  const fs::path wine = hair.wine();
  fs::create_directories(wine.parent_path());
  fs::create_symlink(standIn, wine);
  for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
    writeFile(wine.parent_path().parent_path() / "lib/wine/x86_64-windows" / dll, dll);
  writeFile(hair.prefix() / "system.reg", "WINE REGISTRY Version 2\n");
  writeFile(hair.prefix() / "drive_c/kyv_openxr.dll", "runtime");
  writeFile(hair.prefix() / ".apple-engine-3-initialized", "Game-Porting-Toolkit-3.0-3");
  fs::create_directories(hair.prefix() / "drive_c/windows/system32");
}

}  // namespace testing
}  // namespace kyv::launcher
