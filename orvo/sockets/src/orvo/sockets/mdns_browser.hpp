#pragma once

// Browsing one DNS-SD service type over mDNS through the dns_sd API. The browser runs on a thread
// of its own and hands its events over through a queue; it stops when it is dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvo/common/channel.hpp"
#include "orvo/common/error.hpp"
#include "orvo/net/ip_address.hpp"

namespace orvo_sockets {

struct MdnsService {
  std::string instance;   // the service instance name
  std::string host_name;  // the advertised host, "name.local."
  std::uint16_t port = 0;
  // IPv4 addresses first, then IPv6, each in the order they were learnt.
  std::vector<orvo_net::IpAddress> addresses;
  // TXT properties; a key without a value maps to an empty text.
  std::map<std::string, std::string> properties;
};

struct MdnsEvent {
  enum class Kind : std::uint8_t {
    // The service's host, port, properties and at least one address are known (again, after a change).
    Resolved,
    Removed,
  };
  Kind kind;
  MdnsService service;
};

class MdnsBrowser {
 public:
  // Starts browsing `service_type` ("_orvo._tcp") in the default domain. Fails when the mDNS
  // service of the system cannot be reached.
  static orvo::Result<std::pair<std::unique_ptr<MdnsBrowser>, orvo::Receiver<MdnsEvent>>> start(
      const std::string& service_type);

  ~MdnsBrowser();
  MdnsBrowser(const MdnsBrowser&) = delete;
  MdnsBrowser& operator=(const MdnsBrowser&) = delete;

  struct Impl;

 private:
  explicit MdnsBrowser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvo_sockets
