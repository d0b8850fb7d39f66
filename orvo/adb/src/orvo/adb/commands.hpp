#pragma once

// One function per adb invocation. Each runs the adb executable with its argument list and nothing
// else (the engine's environment, no working folder of its own, standard input closed), bounded by
// the tool's time limit, and reads standard output as UTF-8 with invalid bytes replaced. Only
// `forward_port` looks at adb's exit status; the others go by what adb printed.
//
// Names of Android packages reach the headset's shell, which splits the command line adb hands it
// into words: every function that passes one refuses a name that is not a package name, so the
// name is always one plain word there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/adb/parse.hpp"
#include "orvo/common/error.hpp"

namespace orvo_adb {

// Long enough for adb to start its server and for a command on the headset; short enough that a
// hanging adb does not hold the handshake thread for long.
inline constexpr std::chrono::milliseconds ADB_COMMAND_TIMEOUT{10'000};
// More than any answer of the commands used here (the package list of a full headset is well below
// it): an adb that writes past it is stopped and its command fails.
inline constexpr std::size_t ADB_OUTPUT_LIMIT = 1u << 20;

struct Adb {
  std::filesystem::path path;
  std::chrono::milliseconds timeout = ADB_COMMAND_TIMEOUT;
};

// Android's rule for application package names: at least two dot-separated parts, each a letter
// followed by letters, digits or underscores.
bool is_package_name(std::string_view name);

}  // namespace orvo_adb

namespace orvo_adb::commands {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
Command get_command(const Adb& adb, std::vector<std::string> arguments);

orvo::Result<std::vector<parse::Device>> list_devices(const Adb& adb);
orvo::Result<std::set<std::string>> list_installed_packages(const Adb& adb, std::string_view device_serial);
orvo::Result<bool> is_package_installed(const Adb& adb, std::string_view device_serial,
                                        std::string_view package);
// The forwards of that device only.
orvo::Result<std::vector<parse::ForwardedPorts>> list_forwarded_ports(const Adb& adb,
                                                                      std::string_view device_serial);
// Forwards the local TCP port to the same port on the device.
orvo::Result<void> forward_port(const Adb& adb, std::string_view device_serial, std::uint16_t port);
// None when the process does not run.
orvo::Result<std::optional<std::uint64_t>> get_process_id(const Adb& adb, std::string_view device_serial,
                                                          std::string_view process_name);
orvo::Result<bool> is_activity_resumed(const Adb& adb, std::string_view device_serial,
                                       std::string_view activity_name);
orvo::Result<void> start_application(const Adb& adb, std::string_view device_serial,
                                     std::string_view application_name);

}  // namespace orvo_adb::commands
