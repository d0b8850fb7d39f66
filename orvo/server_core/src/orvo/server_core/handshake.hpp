#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orvo/common/connection_result.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/lifecycle.hpp"
#include "orvo/sockets/control_socket.hpp"
#include "orvo/sockets/discovery.hpp"

namespace orvo_server_core {

struct HandshakeOptions {
  // The headsets' control port. Tests on loopback pick their own, so that parallel tests do not meet.
  std::uint16_t control_port = orvo_sockets::CONTROL_PORT;
  // Where announcements are heard.
  std::uint16_t discovery_port = orvo_sockets::DISCOVERY_PORT;
};

// The handshake thread's body: once a second it looks for headsets (the wired one, the manual
// addresses of known clients, announced clients) and starts a connection thread for each that
// answers, until the lifecycle reads Stopping; then it joins the connection threads it started.
// Its pauses end as soon as the context stops, so stopping takes at most the current attempt.
void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle);
void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                    const HandshakeOptions& options);

// Opens the control socket to every candidate client that answers (within 1 s for all of them) and
// starts a connection thread for each one it can claim. Success means at least one was started.
orvo::ConnectionResult<void> try_connect(const std::shared_ptr<ConnectionContext>& context,
                                         const std::shared_ptr<const Lifecycle>& lifecycle,
                                         std::map<orvo_net::IpAddress, std::string> candidates,
                                         std::uint16_t control_port);

}  // namespace orvo_server_core
