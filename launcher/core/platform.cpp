/*
 * Answers which program runs for each tool and where the user's home folder is, and lets tests
 * swap either one for a scope. Both lookups read one shared override state under a single mutex.
 * Override objects swap their value in on construction and restore the displaced value on
 * destruction, so nested overrides unwind in reverse order.
 */
#include "core/platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace kyv::launcher::platform {

Q_LOGGING_CATEGORY(usageLog, "com.kyvformac.launcher.usage")

namespace {

struct ToolEntry {
  const char* macos;
  const char* here;
};

// Expanded from tools.def in the same order as the Tool enum, so an enumerator's value is its row
// here.
constexpr ToolEntry kTools[] = {
#define KYV_TOOL(name, macos_program, program_here) {macos_program, program_here},
#include "core/tools.def"
#undef KYV_TOOL
};
constexpr std::size_t kToolCount = std::size(kTools);

// Overrides are set by tests before the code under test runs; the lock keeps a background reader
// from seeing a half-assigned path.
std::mutex overrides_mutex;
std::optional<std::filesystem::path> home_override;
std::array<std::optional<std::filesystem::path>, kToolCount> tool_overrides;

std::size_t index(Tool tool) {
  return static_cast<std::size_t>(tool);
}

std::filesystem::path homeFromUserDatabase() {
  // When sysconf reports no size (-1), the buffer starts at 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // On ERANGE the buffer doubles while under 1 MiB (16384, 32768, … up to 1048576), after which
  // the last result stands.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // With no entry for the user, or no home folder recorded, the root folder is returned.
  if (found == nullptr || found->pw_dir == nullptr) return "/";
  return found->pw_dir;
}

}  // namespace

std::filesystem::path homeFolder() {
  {
    std::lock_guard lock(overrides_mutex);
    // The lock covers only the override check, and the user-database lookup runs without it.
    if (home_override) return *home_override;
  }
  return homeFromUserDatabase();
}

HomeFolderOverride::HomeFolderOverride(std::filesystem::path home) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(home_override, std::move(home));
}

HomeFolderOverride::~HomeFolderOverride() {
  std::lock_guard lock(overrides_mutex);
  home_override = previous_;
}

std::filesystem::path toolProgram(Tool tool) {
  std::lock_guard lock(overrides_mutex);
  if (const auto& program = tool_overrides[index(tool)]) return *program;
  return kTools[index(tool)].here;
}

std::string_view macosToolProgram(Tool tool) {
  return kTools[index(tool)].macos;
}

ToolCommand unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  return {toolProgram(Tool::Ditto), {"-q", "-o", archive.string(), "-d", folder.string()}};
}

ToolCommand cloneCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  return {toolProgram(Tool::Cp), {"-R", "--reflink=auto", source.string(), target.string()}};
}

ToolOverride::ToolOverride(Tool tool, std::filesystem::path program) : tool_(tool) {
  std::lock_guard lock(overrides_mutex);
  previous_ = std::exchange(tool_overrides[index(tool)], std::move(program));
}

ToolOverride::~ToolOverride() {
  std::lock_guard lock(overrides_mutex);
  tool_overrides[index(tool_)] = previous_;
}

}  // namespace kyv::launcher::platform
