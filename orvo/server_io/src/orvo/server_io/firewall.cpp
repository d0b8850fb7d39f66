/*
 * Builds netsh command lines for the firewall rule and runs them as a script with administrator
 * rights. firewall_rules chooses the delete command, or one add command each for the win64 and
 * win32 server programs under the runtime folder, writes the script into a fresh private temporary
 * folder, hands its path to the runner and turns the outcome into an exit-code result. The folder,
 * with the script, is removed when its owner leaves scope after the run.
 */
#include "orvo/server_io/firewall.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "atomic_write.hpp"
#include "orvo/json/source.hpp"
#include "orvo/server_io/openvr_paths.hpp"
#include "orvo/text/utf8.hpp"

namespace orvo_server_io::firewall {

namespace fs = std::filesystem;

namespace {

// A folder of its own in the temporary folder, open to this user only, removed with what it holds.
class PrivateFolder {
 public:
  static orvo::Result<PrivateFolder> create() {
    std::error_code error;
    const auto temporary = fs::temp_directory_path(error);
    if (error) return std::unexpected(orvo::Error(error));
    // mkdtemp replaces the six X's in this buffer with a unique suffix and creates the folder with
    // mode 0700, so the same string gives the pattern and receives the name.
    std::string pattern = (temporary / "orvo-firewall-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // mkdtemp reports its failure through errno.
      return std::unexpected(orvo::Error(std::error_code(errno, std::generic_category())));
    }
    return PrivateFolder(pattern);
  }
  // The source is left with an empty path, so only the last owner's destructor removes the folder.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    // A destructor cannot report, so a failed removal is ignored.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The text inside the double quotation marks of a shell command; none when it cannot stay there.
// Between double quotation marks the shell still expands "$" and "`", and a backslash escapes
// these, itself and the quotation mark: each of the four gets a backslash before it.
std::optional<std::string> shell_quoted_content(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Bytes below 0x20 and DEL are refused; bytes of 0x80 and above pass unchanged because the
    // comparison is made on the unsigned value.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    // For example, a$b"c becomes a\$b\"c.
    if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

orvo::Result<std::string> add_rule_for(const char* architecture) {
  auto root = steamvr_root_dir();
  if (!root) return std::unexpected(std::move(root.error()));
  // A runtime root of /x/SteamVR gives /x/SteamVR/bin/win64/vrserver.exe for "win64".
  return netsh_add_rule_command_string(RULE_NAME, *root / "bin" / architecture / "vrserver.exe");
}

}  // namespace

orvo::Result<std::string> netsh_add_rule_command_string(std::string_view rule_name,
                                                        const fs::path& program_path) {
  // The native path bytes are turned into UTF-8 text first, and that text is what gets quoted and
  // shown in the error.
  const auto program = orvo::utf8_lossy(program_path.native());
  const auto quoted = shell_quoted_content(program);
  if (!quoted) {
    return orvo::fail(fmt::format("The path {} holds a control character; it is not passed to the firewall",
                                  orvo::json::quoted_text(program)));
  }
  return fmt::format("netsh advfirewall firewall add rule name=\"{}\" dir=in program=\"{}\" action=allow",
                     rule_name, *quoted);
}

std::string netsh_delete_rule_command_string(std::string_view rule_name) {
  return fmt::format("netsh advfirewall firewall delete rule name=\"{}\"", rule_name);
}

FirewallResult firewall_rules(FirewallRulesAction action, const ElevatedRunner& run, std::stop_token stop) {
  std::string script;
  if (action == FirewallRulesAction::Remove) {
    script = netsh_delete_rule_command_string(RULE_NAME);
  } else {
    auto win64 = add_rule_for("win64");
    // Every failure before the script runs, whatever its cause, becomes -1.
    if (!win64) return std::unexpected(-1);
    auto win32 = add_rule_for("win32");
    if (!win32) return std::unexpected(-1);
    // One command per line, so the shell runs the win64 rule and then the win32 rule.
    script = *win64 + "\n" + *win32;
  }

  auto folder = PrivateFolder::create();
  if (!folder) return std::unexpected(-1);
  const auto script_path = folder->path() / SCRIPT_NAME;
  // The call returns an error code that tests true only on failure.
  if (orvo::write_file_atomically(script_path, script)) return std::unexpected(-1);

  // The folder is still alive here, so the script file exists for the whole run.
  auto ended = run(script_path, std::move(stop));
  if (!ended) return std::unexpected(-1);
  if (ended->success()) return {};
  // A missing exit code means a signal ended the script: signal 15 gives 143.
  if (ended->exit_code) return std::unexpected(*ended->exit_code);
  return std::unexpected(128 + ended->signal);
}

}  // namespace orvo_server_io::firewall
