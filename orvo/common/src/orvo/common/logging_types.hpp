#pragma once

// The declared logging values (LogSeverity, LogEntry, DebugGroupsConfig and their stored forms)
// without the logging functions: what the settings sections include, so that a declaration header
// does not pull in the formatting library.

#include <cstdint>
#include <string>

#include "orvo/record/declare.hpp"

namespace orvo {

// The debug groups a user can switch on one by one, in the order of their flags:
// G(X, flag, NAME, label). A debug record belongs to a group when its target is exactly the label.
// X is passed through so that the same list declares the fields of DebugGroupsConfig (logging.def).
#define ORVO_DEBUG_GROUPS(G, X)                 \
  G(X, server_impl, SERVER_IMPL, "SERVER IMPL") \
  G(X, client_impl, CLIENT_IMPL, "CLIENT IMPL") \
  G(X, server_core, SERVER_CORE, "SERVER CORE") \
  G(X, client_core, CLIENT_CORE, "CLIENT CORE") \
  G(X, connection, CONNECTION, "CONNECTION")    \
  G(X, sockets, SOCKETS, "SOCKETS")             \
  G(X, server_gfx, SERVER_GFX, "SERVER GFX")    \
  G(X, client_gfx, CLIENT_GFX, "CLIENT GFX")    \
  G(X, encoder, ENCODER, "ENCODER")             \
  G(X, decoder, DECODER, "DECODER")

// The debug groups are read once, when logging is set up: a change needs a restart.
#define ORVO_DEBUG_GROUP_FIELD_(X, flag, NAME, label) X(flag, bool, .flags = ::orvo::record::steamvr_restart)

#define ORVO_SECTION_FILE "orvo/common/logging.def"
#define ORVO_SECTION_NAME logging
#include "orvo/record/declare_section.hpp"

}  // namespace orvo
