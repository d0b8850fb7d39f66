/*
 * Decides, using adb commands only, whether a USB headset is ready for the engine to connect.
 * `create` finds adb through `require_adb`. `setup` then picks the allowed online device and
 * forwards any missing ports. It finds the first installed client package through
 * `get_process_name` and `client_package_candidates`, then checks whether that client runs and is
 * resumed, starting it when asked. Conditions the user can change come back as `NotReady` with a
 * reason, while failing adb commands come back as errors.
 */
#include "orvo/adb/wired_connection.hpp"

#include <cstdlib>
#include <set>
#include <system_error>

#include "kyv/contract.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"
#include "orvo/json/source.hpp"

namespace orvo_adb {
namespace {

constexpr std::string_view LOG_TARGET = "orvo_adb";

// The online device whose serial the launcher chose.
std::optional<std::string> allowed_serial(const std::vector<parse::Device>& devices) {
  for (const auto& device : devices) {
    // Devices that are not fully online, or whose serial adb left out, are never chosen, even when
    // the wanted serial would match.
    if (device.connection_state != parse::AdbConnectionState::Device || !device.serial) continue;
    // Read for each candidate, as the launcher may change it between sessions of one process.
    const char* wanted = std::getenv(kyv::contract::kAdbSerialVariable);
    // An unset variable matches no device, so `setup` then reports that no wired device was found.
    if (wanted != nullptr && *device.serial == wanted) return device.serial;
  }
  return std::nullopt;
}

}  // namespace

orvo::Result<std::filesystem::path> require_adb() {
  const char* value = std::getenv(kyv::contract::kAdbPathVariable);
  if (value == nullptr) return orvo::fail("Install verified ADB through the launcher first");
  const std::filesystem::path path(value);
  // The error_code overload stops a filesystem failure from throwing; such a path then counts as
  // not a regular file.
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
    return orvo::fail("Invalid launcher ADB path");
  }
  return path;
}

orvo::Result<WiredConnection> WiredConnection::create() {
  auto path = require_adb();
  if (!path) return std::unexpected(std::move(path.error()));
  return WiredConnection(Adb{std::move(*path)});
}

std::vector<std::string> client_package_candidates(const orvo::ClientFlavor& client_type,
                                                   bool stable_engine) {
  std::vector<std::string> candidates;
  // A custom package is tried first, ahead of the built-in names.
  if (const auto* custom = std::get_if<orvo::ClientFlavor::Custom>(&client_type.value)) {
    candidates.push_back(custom->value);
  }
  // A non-stable engine tries "orvo.client.dev" after any custom name. A stable engine with the
  // Github flavor tries "orvo.client.stable" then "orvo.client"; any other flavor tries them in
  // reverse order.
  if (!stable_engine) {
    candidates.push_back("orvo.client.dev");
  } else if (std::holds_alternative<orvo::ClientFlavor::Github>(client_type.value)) {
    candidates.insert(candidates.end(), {"orvo.client.stable", "orvo.client"});
  } else {
    candidates.insert(candidates.end(), {"orvo.client", "orvo.client.stable"});
  }
  return candidates;
}

std::optional<std::string> get_process_name(const Adb& adb, std::string_view device_serial,
                                            const orvo::ClientFlavor& client_type) {
  for (auto& candidate : client_package_candidates(client_type, orvo::is_stable())) {
    if (!is_package_name(candidate)) {
      orvo::log::warn(LOG_TARGET, "The wired client {} is not an Android package name; it is skipped",
                      orvo::json::quoted_text(candidate));
      continue;
    }
    auto installed = commands::is_package_installed(adb, device_serial, candidate);
    if (installed && *installed) return std::move(candidate);
  }
  return std::nullopt;
}

orvo::Result<WiredConnectionStatus> WiredConnection::setup(std::uint16_t control_port,
                                                           std::uint16_t stream_port,
                                                           const orvo::ClientFlavor& client_type,
                                                           bool client_autolaunch) const {
  auto devices = commands::list_devices(adb_);
  if (!devices) return std::unexpected(std::move(devices.error()));
  const auto serial = allowed_serial(*devices);
  if (!serial) return NotReady{"No wired devices found"};

  auto forwards = commands::list_forwarded_ports(adb_, *serial);
  if (!forwards) return std::unexpected(std::move(forwards.error()));
  std::set<std::uint16_t> forwarded;
  // Existing forwards are matched by their local port only.
  for (const auto& forward : *forwards) forwarded.insert(forward.local);
  // The set removes a repeat, so equal control and stream ports are forwarded once.
  for (const std::uint16_t port : std::set<std::uint16_t>{control_port, stream_port}) {
    if (forwarded.contains(port)) continue;
    if (auto done = commands::forward_port(adb_, *serial, port); !done)
      return std::unexpected(std::move(done.error()));
    orvo::dbg_connection("setup_wired_connection: Forwarded port {} of device {}", port, *serial);
  }

  const auto process_name = get_process_name(adb_, *serial, client_type);
  if (!process_name) return NotReady{"No suitable ORVO client is installed"};

  auto process_id = commands::get_process_id(adb_, *serial, *process_name);
  if (!process_id) return std::unexpected(std::move(process_id.error()));
  // A running process counts as Ready only when its activity is resumed; a missing process leads
  // to the autolaunch branch.
  if (*process_id) {
    auto resumed = commands::is_activity_resumed(adb_, *serial, *process_name);
    if (!resumed) return std::unexpected(std::move(resumed.error()));
    if (*resumed) return Ready{};
    return NotReady{"ORVO client is paused"};
  }
  if (client_autolaunch) {
    if (auto started = commands::start_application(adb_, *serial, *process_name); !started) {
      return std::unexpected(std::move(started.error()));
    }
    // The start is not waited for: a later `setup` call finds the process and checks it.
    return NotReady{"Starting ORVO client"};
  }
  return NotReady{"ORVO client is not running"};
}

}  // namespace orvo_adb
