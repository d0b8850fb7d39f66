#pragma once

// Firewall rules that let the VR runtime's server program accept incoming connections, or take
// that permission away: a script of the Windows netsh tool, run with administrator rights. Where
// netsh is missing the script fails, and its exit code says so.
//
// The program path comes from the VR runtime's registry file, which any program of the user may
// write, and goes into a script that runs with administrator rights. The script is run by the
// POSIX shell (elevation.hpp), so the path is quoted for that shell: between double quotation
// marks, with the dollar sign, backquote, backslash and quotation mark each escaped by a
// backslash, so that it stays one literal word however it was named. A path
// with a control character (a line break would end the command) is refused before anything runs.
// The script is written to a file of its own in a folder only this user can enter, and removed
// with that folder once it has run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "orvo/common/error.hpp"
#include "orvo/web_requests/web_requests.hpp"
#include "orvo/server_io/elevation.hpp"

namespace orvo_server_io::firewall {

// Add or Remove, as the web API's request names it.
using orvo_web_requests::FirewallRulesAction;

inline constexpr std::string_view RULE_NAME = "SteamVR ORVO vrserver";
inline constexpr std::string_view SCRIPT_NAME = "orvo_firewall_rules.bat";

// netsh advfirewall firewall add rule name="<rule>" dir=in program="<path>" action=allow
// An error when the path holds a control character.
orvo::Result<std::string> netsh_add_rule_command_string(std::string_view rule_name,
                                                        const std::filesystem::path& program_path);
// netsh advfirewall firewall delete rule name="<rule>"
std::string netsh_delete_rule_command_string(std::string_view rule_name);

// Success, or a code: -1 when the runtime's folder cannot be found, the script cannot be written
// or started (or ran past the runner's time limit, or was stopped); otherwise the script's exit
// code, or 128 plus the signal that ended it.
using FirewallResult = std::expected<void, std::int32_t>;

// `stop` goes to the runner: once requested, the prompt or script in progress is ended.
FirewallResult firewall_rules(FirewallRulesAction action, const ElevatedRunner& run = run_elevated,
                              std::stop_token stop = {});

}  // namespace orvo_server_io::firewall
