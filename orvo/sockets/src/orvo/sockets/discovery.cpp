/*
 * Builds and recognises the 56-byte announcement datagrams and turns both datagrams and mDNS
 * resolutions into one map from host name to address. `open` starts the UDP socket first and the
 * mDNS browser second, so a browser failure can be judged by whether datagrams are still heard.
 * `recv_all` drains the non-blocking socket until it would block, then the browser's event queue
 * until it is empty, inserting both into the same map. A source that failed to start is skipped,
 * and neither loop blocks.
 */
#include "orvo/sockets/discovery.hpp"

#include <algorithm>
#include <cstring>

#include "orvo/common/log.hpp"
#include "orvo/common/version.hpp"
#include "orvo/json/source.hpp"
#include "orvo/packets/codec.hpp"

namespace orvo_sockets {

namespace {

constexpr std::string_view DISCOVERY_TARGET = "orvo_sockets::discovery";

// Leading bytes of announcements in older formats. A match against the start of the receive buffer
// only logs an upgrade warning and adds no client.
constexpr std::array<std::uint8_t, 16> OUTDATED_FORM = {0, 0, 0, 0, 4,   0,   0,   0,
                                                        0, 0, 0, 0, 'O', 'R', 'V', 'O'};
constexpr std::array<std::uint8_t, 5> OUTDATED_SHORT_FORM = {1, 'O', 'R', 'V', 'O'};

// Accepts only the current layout: exactly 56 bytes, "ORVO" at 0..3 and zeros at 4..15. The
// protocol id and name are not checked here, so a mismatching id still passes and the caller warns
// about it.
bool is_discovery_datagram(std::span<const std::uint8_t> datagram) {
  return datagram.size() == DISCOVERY_DATAGRAM_SIZE && std::memcmp(datagram.data(), "ORVO", 4) == 0 &&
         std::all_of(datagram.begin() + 4, datagram.begin() + 16, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Both are development builds: matching nightly versions. Only the client: nightly server or
// stable client. Only the server: stable server or nightly client. Neither: matching stable
// versions.
std::string compatibility_hint(bool server_dev, bool client_dev) {
  if (server_dev && client_dev) return "Please use matching nightly versions.";
  if (client_dev) return "Please use nightly server or stable client.";
  if (server_dev) return "Please use stable server or nightly client.";
  return "Please use matching stable versions.";
}

// The value-initialised array supplies the zero bytes 4..15 and pads a name shorter than 32 bytes.
// The id goes least significant byte first: 0x0102 puts 0x02 at byte 16 and 0x01 at byte 17, the
// order recv_all reads it back in.
std::array<std::uint8_t, DISCOVERY_DATAGRAM_SIZE> discovery_datagram(std::uint64_t protocol_id,
                                                                     std::string_view host_name) {
  std::array<std::uint8_t, DISCOVERY_DATAGRAM_SIZE> datagram{};
  std::memcpy(datagram.data(), "ORVO", 4);
  for (int i = 0; i < 8; ++i) datagram[16 + i] = static_cast<std::uint8_t>(protocol_id >> (8 * i));
  std::memcpy(datagram.data() + 24, host_name.data(), std::min<std::size_t>(host_name.size(), 32));
  return datagram;
}

// The socket is bound before the browser starts because the browser's failure is logged as a
// warning only when port() already reports a bound socket. Otherwise it is logged as an error.
WelcomeSocket WelcomeSocket::open(std::uint16_t port) {
  WelcomeSocket welcome;
  auto report = [&](orvo::Error error) {
    orvo::log::error(DISCOVERY_TARGET, "Failed to start client discovery: {}", error);
    welcome.start_errors_.push_back(std::move(error));
  };
  // Listens on every IPv4 interface. Non-blocking is needed because recv_all reads until the
  // socket reports it would block.
  auto socket = UdpSocket::bind({IpAddress::v4(0, 0, 0, 0), port});
  if (socket && socket->set_nonblocking()) {
    welcome.socket_.emplace(std::move(*socket));
  } else {
    const std::error_code e = socket ? socket->set_nonblocking().error() : socket.error();
    report(orvo::Error(e).context("listening for announcements on UDP port " + std::to_string(port)));
  }
  auto browser = MdnsBrowser::start(MDNS_SERVICE_TYPE);
  if (browser) {
    welcome.browser_ = std::move(browser->first);
    welcome.mdns_events_ = std::move(browser->second);
  } else if (const auto listening = welcome.port()) {
    // A machine without an mDNS daemon still finds its headsets: they announce themselves by
    // datagram too.
    orvo::log::warn(DISCOVERY_TARGET,
                    "mDNS browsing is unavailable; announced headsets are still heard by datagram on UDP "
                    "port {} ({})",
                    *listening, browser.error());
    welcome.start_errors_.push_back(std::move(browser.error()));
  } else {
    report(std::move(browser.error()));
  }
  return welcome;
}

// Asks the bound socket instead of returning the requested port, so an open with port 0 reports
// the port the system chose. A failed address lookup reads as not listening.
std::optional<std::uint16_t> WelcomeSocket::port() const {
  if (!socket_) return std::nullopt;
  auto address = socket_->local_address();
  if (!address) return std::nullopt;
  return address->port;
}

WelcomeSocket::WelcomeSocket(WelcomeSocket&&) noexcept = default;
WelcomeSocket& WelcomeSocket::operator=(WelcomeSocket&&) noexcept = default;
WelcomeSocket::~WelcomeSocket() = default;

orvo::Result<std::map<std::string, IpAddress>> WelcomeSocket::recv_all() {
  std::map<std::string, IpAddress> clients;

  // Any receive failure other than would-block ends the call with that error before the mDNS
  // events are read. Those events stay queued for the next call.
  while (socket_) {
    auto received = orvo::handle_try_again(socket_->recv_from(buffer_));
    if (!received) {
      if (received.error().is_try_again()) break;  // nothing more waiting
      return std::unexpected(std::move(received.error()).error());
    }
    const auto [length, sender] = *received;
    const std::span<const std::uint8_t> datagram(buffer_.data(), length);
    if (is_discovery_datagram(datagram)) {
      std::uint64_t protocol_id = 0;
      // Reassembles the little-endian id from bytes 16..23, the inverse of discovery_datagram. A
      // mismatch is only warned about; the client is still added.
      for (int i = 0; i < 8; ++i) protocol_id |= std::uint64_t{buffer_[16 + i]} << (8 * i);
      if (protocol_id != orvo::protocol_id_u64())
        orvo::log::warn(DISCOVERY_TARGET,
                        "Found incompatible client! Upgrade or downgrade\nExpected protocol ID {}, Found {}",
                        orvo::protocol_id_u64(), protocol_id);
      // The 32-byte name field, bytes 24..55. Zero padding is valid UTF-8, so it does not fail the
      // check below.
      const std::span<const std::uint8_t> name_bytes = datagram.subspan(24, 32);
      std::string name(name_bytes.begin(), name_bytes.end());
      if (auto text = orvo_packets::check_utf8(name); !text) {
        // One bad sender must not hide the good ones heard in the same pass.
        orvo::log::warn(DISCOVERY_TARGET, "Skipped an announcement whose host name is not UTF-8: {}",
                        text.error().message());
        continue;
      }
      // Strips the zero padding. For "pc" followed by 30 zero bytes, the last non-zero byte is at
      // index 1, which leaves "pc".
      name.erase(name.find_last_not_of('\0') + 1);
      clients.insert_or_assign(std::move(name), sender.ip);
    } else if (std::equal(OUTDATED_FORM.begin(), OUTDATED_FORM.end(), buffer_.begin()) ||
               std::equal(OUTDATED_SHORT_FORM.begin(), OUTDATED_SHORT_FORM.end(), buffer_.begin())) {
      // Compared on the buffer: behind a short datagram it still holds earlier bytes.
      orvo::log::warn(DISCOVERY_TARGET, "Found old client. Please upgrade");
    } else {
      orvo::log::warn(DISCOVERY_TARGET, "Found unrelated packet during discovery");
    }
  }

  // Runs after the datagram loop, so an advertisement overwrites a datagram entry of the same
  // name.
  while (browser_) {
    auto event = mdns_events_.try_recv();
    if (!event) {
      if (event.error() == orvo::TryRecvError::Empty) break;
      // Browsing ended (the mDNS daemon went away): say so once and go on with datagrams alone.
      orvo::log::error(DISCOVERY_TARGET,
                       "Client discovery over mDNS stopped; announcement datagrams are still heard");
      browser_.reset();
      break;
    }
    // Removed events are read and dropped; the map holds only what was heard during this call.
    if (event->kind != MdnsEvent::Kind::Resolved) continue;
    const MdnsService& service = event->service;
    auto device_id = service.properties.find("device_id");
    // A device_id TXT property, when present, names the client in place of the advertised host.
    std::string host_name = device_id != service.properties.end() ? device_id->second : service.host_name;
    if (auto text = orvo_packets::check_utf8(host_name); !text) {
      orvo::log::warn(DISCOVERY_TARGET, "Skipped an advertisement whose host name is not UTF-8: {}",
                      text.error().message());
      continue;
    }
    auto protocol = service.properties.find("protocol");
    if (service.addresses.empty() || protocol == service.properties.end()) {
      orvo::log::warn(DISCOVERY_TARGET, "Skipped the advertisement of {}: it has no {}",
                      orvo::json::escaped_text(host_name),
                      service.addresses.empty() ? "address" : "protocol");
      continue;
    }
    // The browser keeps IPv4 addresses ahead of IPv6 ones, so front() is an IPv4 address whenever
    // one is known.
    const IpAddress address = service.addresses.front();
    const std::string& client_protocol = protocol->second;
    const std::string server_protocol = orvo::protocol_id();
    if (client_protocol != server_protocol) {
      const bool client_dev = client_protocol.find("-dev") != std::string::npos;
      const bool server_dev = server_protocol.find("-dev") != std::string::npos;
      orvo::log::warn(DISCOVERY_TARGET, "Found incompatible client {}! {}\nProtocols: server={}, client={}",
                      orvo::json::escaped_text(host_name), compatibility_hint(server_dev, client_dev),
                      server_protocol, orvo::json::escaped_text(client_protocol));
    }
    clients.insert_or_assign(std::move(host_name), address);
  }
  return clients;
}

}  // namespace orvo_sockets
