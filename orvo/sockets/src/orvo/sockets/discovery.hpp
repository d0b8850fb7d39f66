#pragma once

// Finding headset clients on the local network: their announcement datagrams to UDP port 9943 and
// their mDNS advertisements of "_orvo._tcp.local.". The handshake loop calls `recv_all` once a
// second; it drains both sources without blocking.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/sockets/mdns_browser.hpp"

namespace orvo_sockets {

inline constexpr std::uint16_t DISCOVERY_PORT = 9943;
inline constexpr const char* MDNS_SERVICE_TYPE = "_orvo._tcp";
inline constexpr std::size_t DISCOVERY_DATAGRAM_SIZE = 56;

// An announcement: "ORVO", twelve zero bytes, the client's protocol id (little-endian), and its
// host name padded with zero bytes to 32 bytes (a longer name is cut).
std::array<std::uint8_t, DISCOVERY_DATAGRAM_SIZE> discovery_datagram(std::uint64_t protocol_id,
                                                                     std::string_view host_name);

// The advice logged for a client whose protocol text differs from the engine's, by which of the
// two are development builds.
std::string compatibility_hint(bool server_dev, bool client_dev);

class WelcomeSocket {
 public:
  // Starts listening for datagrams on `port` and browsing over mDNS. A source that cannot start
  // (the port taken, no mDNS daemon) is listed in start_errors() and logged: as a warning when only
  // mDNS browsing is missing (datagrams still find the headsets), as an error otherwise. The other
  // one still runs, and the caller's wired and manual connections do not depend on either.
  static WelcomeSocket open(std::uint16_t port = DISCOVERY_PORT);

  WelcomeSocket(WelcomeSocket&&) noexcept;
  WelcomeSocket& operator=(WelcomeSocket&&) noexcept;
  ~WelcomeSocket();

  const std::vector<orvo::Error>& start_errors() const { return start_errors_; }
  bool listens_for_datagrams() const { return socket_.has_value(); }
  // The UDP port listened on, when listening.
  std::optional<std::uint16_t> port() const;
  bool browses() const { return browser_ != nullptr; }

  // The clients announced since the last call, by host name; an advertisement wins over a datagram
  // of the same name. Incompatible, outdated and unrelated senders are reported as warnings; an
  // announcement whose name is not UTF-8 and an advertisement without address or protocol are
  // skipped with a warning, and the others of the call are kept.
  orvo::Result<std::map<std::string, IpAddress>> recv_all();

 private:
  WelcomeSocket() = default;

  std::optional<UdpSocket> socket_;
  // Reused for every datagram and never cleared.
  std::array<std::uint8_t, DISCOVERY_DATAGRAM_SIZE> buffer_{};
  std::unique_ptr<MdnsBrowser> browser_;
  orvo::Receiver<MdnsEvent> mdns_events_;
  std::vector<orvo::Error> start_errors_;
};

}  // namespace orvo_sockets
