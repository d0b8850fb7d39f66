#pragma once

// The wired (USB) connection: the headset client listens on the headset, and adb forwards the
// engine's TCP ports from the headset to this computer, after which the engine connects to
// 127.0.0.1. Before that, `setup` checks that a suitable client app is installed, runs and is in
// the foreground, and can start it. Only the headset whose serial is in `KYV_ADB_SERIAL` is
// considered; adb itself comes from `KYV_ADB_PATH`.
//
// The forwards live in the adb server and outlast the `WiredConnection`; the server is never
// stopped here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvo/adb/commands.hpp"
#include "orvo/common/error.hpp"
#include "orvo/system_info/client_flavor.hpp"

namespace orvo_adb {

// The ports are forwarded and the client app runs in the foreground: the caller may connect.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
// Not yet; `reason` is a plain text for the log.
struct NotReady {
  std::string reason;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
using WiredConnectionStatus = std::variant<Ready, NotReady>;

// The adb path in `KYV_ADB_PATH`, which the launcher sets for USB sessions only: absent gives
// "Install verified ADB through the launcher first"; anything but the absolute path of an existing
// file gives "Invalid launcher ADB path".
orvo::Result<std::filesystem::path> require_adb();

class WiredConnection {
 public:
  // With the adb of `require_adb`, whose error is passed up unchanged.
  static orvo::Result<WiredConnection> create();
  explicit WiredConnection(Adb adb) : adb_(std::move(adb)) {}

  // Queries the headset afresh on every call; the first failing adb command ends it with its error.
  orvo::Result<WiredConnectionStatus> setup(std::uint16_t control_port, std::uint16_t stream_port,
                                            const orvo::ClientFlavor& client_type,
                                            bool client_autolaunch) const;

  const Adb& adb() const { return adb_; }

 private:
  Adb adb_;
};

// The client packages that `client_type` allows, in the order they are tried; `stable_engine`
// is whether the engine's version is a stable one.
std::vector<std::string> client_package_candidates(const orvo::ClientFlavor& client_type, bool stable_engine);

// The first candidate package installed on the device. A failed package query counts as not
// installed for that candidate, and a name that is not a package name is skipped, so this never
// fails.
std::optional<std::string> get_process_name(const Adb& adb, std::string_view device_serial,
                                            const orvo::ClientFlavor& client_type);

}  // namespace orvo_adb
