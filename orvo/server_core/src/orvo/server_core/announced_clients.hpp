#pragma once

// What the handshake loop makes of announced names. Announcements may come from anyone on the
// network, so what they can do to the client list is bounded:
// - a name announced from an address that an entry has (one of its manual addresses, or the
//   address its headset is connected at now; compared as hosts, so an IPv4-mapped IPv6 address is
//   its IPv4 form) is left out: it is that headset under a name of its own, and a second entry
//   would open a second connection to it;
// - an address adds one name at a time: a name from an address that announced another name
//   recently is left out (one peer announcing many names gets one entry); once that address has
//   been quiet for ANNOUNCED_RECENTLY, a new name from it is added beside the old entry, which
//   stays, so no name heard from a headset's address can push the headset out;
// - the list holds at most MAX_CLIENT_LIST_ENTRIES entries; when it is full, the announced entry
//   heard longest ago gives way, if it has not been announced recently, so names announced once in
//   a burst give way to a headset that announces itself now;
// - only entries that are discovery's own (`ClientEditor`: no person edited them, their headset
//   never streamed) ever give way; an entry a person trusted, named or gave an address, or whose
//   headset has streamed, stays;
// - with `auto_trust_clients`, at most one name is trusted per AUTO_TRUST_INTERVAL, about as fast
//   as a person pairs a headset. Such a trust is discovery's: the entry may still give way, and it
//   is saved untrusted until its headset completes a handshake or a person trusts it, so a flood of
//   names never becomes a list of trusted clients that outlives the engine.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvo/net/ip_address.hpp"
#include "orvo/server_io/session_manager.hpp"

namespace orvo_server_core {

inline constexpr std::size_t MAX_CLIENT_LIST_ENTRIES = 64;
// A headset announces itself about once a second; one not heard for this long has gone quiet.
inline constexpr std::chrono::seconds ANNOUNCED_RECENTLY{5};
inline constexpr std::chrono::seconds AUTO_TRUST_INTERVAL{10};

class AnnouncedClients {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    // Applied in one save, as discovery's edits.
    std::vector<orvo_server_io::ClientListEdit> edits;
    // Announced names not added this time.
    std::size_t left_out = 0;
  };

  // The edits for one pass's announcements heard at `now`, given the session as it is.
  Decision record(const std::map<std::string, orvo_net::IpAddress>& announced,
                  const orvo_server_io::ServerSessionManager& session, bool auto_trust,
                  Clock::time_point now);

 private:
  struct Seen {
    orvo_net::IpAddress address;
    Clock::time_point last;
  };
  // The entries that announcements added, while they are in the list.
  std::map<std::string, Seen> added_;
  std::optional<Clock::time_point> last_trusted_;
};

}  // namespace orvo_server_core
