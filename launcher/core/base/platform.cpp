/*
 * Answers platform questions (home folder, tool programs, system version, volume space,
 * hardware-encoder need). Each answer comes from a process-wide override if one is set, otherwise
 * from the system or a fixed default. Every override is an object that swaps its value in under
 * one mutex and restores the previous value on destruction, so nested overrides unwind in reverse
 * order. Tool commands are built on toolProgram, so overriding a tool also reaches unpackZip,
 * cloneCopy and runAsX86_64.
 */
#include "core/base/platform.hpp"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <mutex>

namespace kyv::launcher::platform {

Q_LOGGING_CATEGORY(usageLog, "com.kyvformac.launcher.usage")

namespace {

struct ToolEntry {
  const char* macos;
  const char* here;
};

// index() uses a Tool's numeric value as its place in this array, so the entries must follow the
// enum's order. Each KYV_TOOL line becomes a pair of its macOS program and the program run here.
constexpr ToolEntry kTools[] = {
#define KYV_STAND_IN(file) KYV_LAUNCHER_STAND_INS "/" file
#define KYV_TOOL(name, macos_program, program_here) {macos_program, program_here},
#include "core/base/tools.def"
#undef KYV_TOOL
#undef KYV_STAND_IN
};
constexpr std::size_t kToolCount = std::size(kTools);

// Overrides are set by tests before the code under test runs; the lock keeps a background reader
// from seeing a half-assigned path.
std::mutex overrides_mutex;
std::optional<std::filesystem::path> home_override;
// One slot per tool, indexed the same way as kTools.
std::array<std::optional<std::filesystem::path>, kToolCount> tool_overrides;
std::optional<SystemVersion> version_override;
std::optional<VolumeSpace> volume_override;
std::optional<bool> hardware_encoder_override;

std::size_t index(Tool tool) {
  return static_cast<std::size_t>(tool);
}

std::filesystem::path homeFromUserDatabase() {
  // sysconf returns -1 when there is no fixed bound; 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small. It is doubled until the lookup fits or the buffer
  // reaches 1 MiB.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // No entry for the user, or no home folder in it, falls back to "/".
  if (found == nullptr || found->pw_dir == nullptr) return "/";
  return found->pw_dir;
}

}  // namespace

std::filesystem::path homeFolder() {
  {
    std::lock_guard lock(overrides_mutex);
    // The override is copied out under the lock; the user database is read outside it.
    if (home_override) return *home_override;
  }
  return homeFromUserDatabase();
}

HomeFolderOverride::HomeFolderOverride(std::filesystem::path home) {
  std::lock_guard lock(overrides_mutex);
  // `previous_` keeps whatever override was in force, possibly none, for the destructor to
  // restore.
  previous_ = std::exchange(home_override, std::move(home));
}

HomeFolderOverride::~HomeFolderOverride() {
  std::lock_guard lock(overrides_mutex);
  home_override = previous_;
}

bool readinessNeedsHardwareEncoder() {
  std::lock_guard lock(overrides_mutex);
  // Without an override, the hardware encoder is not required.
  return hardware_encoder_override.value_or(false);
}

HardwareEncoderRequirementOverride::HardwareEncoderRequirementOverride(bool required) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(hardware_encoder_override, required);
}

HardwareEncoderRequirementOverride::~HardwareEncoderRequirementOverride() {
  std::lock_guard lock(overrides_mutex);
  hardware_encoder_override = previous_;
}

std::filesystem::path toolProgram(Tool tool) {
  std::lock_guard lock(overrides_mutex);
  // A program set by a test takes precedence over the table's.
  if (const auto& program = tool_overrides[index(tool)]) return *program;
  return kTools[index(tool)].here;
}

std::string_view macosToolProgram(Tool tool) {
  // Not overridable: it always returns the table's macOS program.
  return kTools[index(tool)].macos;
}

ToolCommand unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  return {toolProgram(Tool::Ditto), {"-q", "-o", archive.string(), "-d", folder.string()}};
}

ToolCommand cloneCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  // --reflink=auto asks for a copy-on-write clone where the file system allows one, and a plain
  // copy otherwise.
  return {toolProgram(Tool::Cp), {"-R", "--reflink=auto", source.string(), target.string()}};
}

ToolCommand runAsX86_64(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The architecture flag comes first, then the program, then its own arguments in order.
  ToolCommand command{toolProgram(Tool::Arch), {"-x86_64", program.string()}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  return command;
}

ToolOverride::ToolOverride(Tool tool, std::filesystem::path program) : tool_(tool) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(tool_overrides[index(tool)], std::move(program));
}

ToolOverride::~ToolOverride() {
  std::lock_guard lock(overrides_mutex);
  tool_overrides[index(tool_)] = previous_;
}

namespace {

std::optional<struct statvfs> volumeOf(const std::filesystem::path& path, int& error) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  return info;
}

std::int64_t bytes(fsblkcnt_t blocks, unsigned long blockSize) {
  // Multiplied in 64 bits: 1,000,000 blocks of 4096 bytes give 4,096,000,000 bytes, which is
  // beyond 32 bits.
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(blockSize);
}

}  // namespace

SystemVersion systemVersion() {
  std::lock_guard lock(overrides_mutex);
  // Without an override the answer is 15.0.0; the system itself is not asked.
  return version_override.value_or(SystemVersion{15, 0, 0});
}

Result<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
  // The injected function is copied out under the lock and called after it is released, so the
  // function runs without holding the mutex.
  std::function<Result<VolumeCapacity>(const std::filesystem::path&)> injected;
  {
    std::lock_guard lock(overrides_mutex);
    if (volume_override) injected = volume_override->capacity;
  }
  if (injected) return injected(path);
  int error = 0;
  const auto volume = volumeOf(path, error);
  if (!volume) return fail(LauncherError::system({error, std::generic_category()}, "inspect", path));
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; the first field
  // stays empty here.
  return VolumeCapacity{std::nullopt, bytes(volume->f_bavail, volume->f_frsize)};
}

std::optional<std::int64_t> fileSystemFreeSize(const std::filesystem::path& path) {
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> injected;
  {
    std::lock_guard lock(overrides_mutex);
    if (volume_override) injected = volume_override->fileSystemFree;
  }
  if (injected) return injected(path);
  int error = 0;
  const auto volume = volumeOf(path, error);
  if (!volume) return std::nullopt;
  // f_bfree also counts blocks reserved for the superuser, so this can exceed the available figure
  // from volumeCapacity.
  return bytes(volume->f_bfree, volume->f_frsize);
}

SystemVersionOverride::SystemVersionOverride(SystemVersion version) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(version_override, version);
}

SystemVersionOverride::~SystemVersionOverride() {
  std::lock_guard lock(overrides_mutex);
  version_override = previous_;
}

VolumeSpaceOverride::VolumeSpaceOverride(VolumeSpace space) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(volume_override, std::move(space));
}

VolumeSpaceOverride::~VolumeSpaceOverride() {
  std::lock_guard lock(overrides_mutex);
  volume_override = previous_;
}

}  // namespace kyv::launcher::platform
