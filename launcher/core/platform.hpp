#pragma once

// What the launcher asks of the operating system, in one table. The product targets macOS; on this
// machine each entry has a Linux stand-in, noted where it differs.

#include <QLoggingCategory>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kyv::launcher::platform {

// The current user's home folder as the user database records it (not $HOME, which the launcher's
// own environment may change).
std::filesystem::path homeFolder();

// Tests give the launcher a home folder of their own for as long as the object lives.
class HomeFolderOverride {
 public:
  explicit HomeFolderOverride(std::filesystem::path home);
  ~HomeFolderOverride();
  HomeFolderOverride(const HomeFolderOverride&) = delete;
  HomeFolderOverride& operator=(const HomeFolderOverride&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

// The engine library in the application's "Engine" folder ("libkyv_mac_orvo.dylib" on macOS).
inline constexpr char kEngineLibraryName[] = "libkyv_mac_orvo.so";

// Whether a streamer only counts as ready with a hardware encoder. macOS has one; here the streamer
// encodes with x264 and says "hardwareEncoder":false.
inline constexpr bool kReadinessNeedsHardwareEncoder = false;

// The system log: one logging category per part of the launcher, named subsystem + "." + category.
Q_DECLARE_LOGGING_CATEGORY(usageLog)  // "com.kyvformac.launcher.usage"

// The system programs the launcher runs, with the program that stands in for each here. The list is
// in tools.def.
enum class Tool {
#define KYV_TOOL(name, macos_program, program_here) name,
#include "core/tools.def"
#undef KYV_TOOL
};

// A program and the arguments that come before the caller's.
struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// The program that runs for `tool` on this machine.
std::filesystem::path toolProgram(Tool tool);
// The program that `tool` is on macOS, for messages that name it.
std::string_view macosToolProgram(Tool tool);

// "ditto -xk <archive> <folder>": unpacks a zip archive into a folder (here: unzip -q -o).
ToolCommand unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder);
// "cp -cR <source> <target>": copies a folder, cloning the files where the file system can (GNU cp
// has no -c; --reflink=auto clones where possible and copies otherwise).
ToolCommand cloneCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Tests put a recording or failing program in place of a tool for as long as the object lives.
class ToolOverride {
 public:
  ToolOverride(Tool tool, std::filesystem::path program);
  ~ToolOverride();
  ToolOverride(const ToolOverride&) = delete;
  ToolOverride& operator=(const ToolOverride&) = delete;

 private:
  Tool tool_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace kyv::launcher::platform
