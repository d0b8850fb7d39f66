#pragma once

// The known headset clients: `ClientConnectionConfig`, one entry of the session's client list (a
// map from the client's name to its entry). An entry's JSON form is an object with "display_name",
// "current_ip" (address text or null), "manual_ips" (address texts, each once), "trusted" and
// "connection_state" (the state's name); the launcher writes the same form.

#include <map>
#include <optional>
#include <string>

#include "orvo/common/states.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/record/declare.hpp"

namespace orvo_session {

using IpAddressSet = orvo::record::Set<orvo_net::IpAddress>;

#define ORVO_SECTION_FILE "orvo/session/clients.def"
#define ORVO_SECTION_NAME clients
#include "orvo/record/declare_section.hpp"

// The client list: client name to entry.
using ClientConnections = std::map<std::string, ClientConnectionConfig>;

}  // namespace orvo_session
