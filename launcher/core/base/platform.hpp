#pragma once

// What the launcher asks of the operating system, in one table. The product targets macOS; on this
// machine each entry has a Linux stand-in, noted where it differs.

#include <QLoggingCategory>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"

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
bool readinessNeedsHardwareEncoder();

// Tests ask for the macOS answer for as long as the object lives.
class HardwareEncoderRequirementOverride {
 public:
  explicit HardwareEncoderRequirementOverride(bool required);
  ~HardwareEncoderRequirementOverride();
  HardwareEncoderRequirementOverride(const HardwareEncoderRequirementOverride&) = delete;
  HardwareEncoderRequirementOverride& operator=(const HardwareEncoderRequirementOverride&) = delete;

 private:
  std::optional<bool> previous_;
};

// The system log: one logging category per part of the launcher, named subsystem + "." + category.
Q_DECLARE_LOGGING_CATEGORY(usageLog)  // "com.kyvformac.launcher.usage"

// The system programs the launcher runs, with the program that stands in for each here. The list is
// in tools.def.
enum class Tool {
#define KYV_TOOL(name, macos_program, program_here) name,
#include "core/base/tools.def"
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

// "arch -x86_64 <program> [arguments]": runs the program as an x86-64 program (through Rosetta 2 on
// Apple Silicon; here the stand-in runs it as it is).
ToolCommand runAsX86_64(const std::filesystem::path& program, const std::vector<std::string>& arguments = {});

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

// The running system's version. This machine stands in for a supported macOS and reports 15.0.
struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const SystemVersion&, const SystemVersion&) = default;
};
SystemVersion systemVersion();

// The free space of the volume that holds a path, as the system reports it. macOS knows two
// capacities (the one it would make free for important work, and the plain available one); statvfs
// knows the second only: the blocks available to unprivileged users.
struct VolumeCapacity {
  std::optional<std::int64_t> importantUsage = std::nullopt;
  std::optional<std::int64_t> available = std::nullopt;
};
// The system's error when the volume cannot be asked.
Result<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);
// The file system's own free size (statvfs: every free block); none when it cannot be read.
std::optional<std::int64_t> fileSystemFreeSize(const std::filesystem::path& path);

// Tests choose what the system reports for as long as the object lives.
class SystemVersionOverride {
 public:
  explicit SystemVersionOverride(SystemVersion version);
  ~SystemVersionOverride();
  SystemVersionOverride(const SystemVersionOverride&) = delete;
  SystemVersionOverride& operator=(const SystemVersionOverride&) = delete;

 private:
  std::optional<SystemVersion> previous_;
};

struct VolumeSpace {
  std::function<Result<VolumeCapacity>(const std::filesystem::path&)> capacity;
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> fileSystemFree;
};
class VolumeSpaceOverride {
 public:
  explicit VolumeSpaceOverride(VolumeSpace space);
  ~VolumeSpaceOverride();
  VolumeSpaceOverride(const VolumeSpaceOverride&) = delete;
  VolumeSpaceOverride& operator=(const VolumeSpaceOverride&) = delete;

 private:
  std::optional<VolumeSpace> previous_;
};

}  // namespace kyv::launcher::platform
