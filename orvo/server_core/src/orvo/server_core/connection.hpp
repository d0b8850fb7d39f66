#pragma once

// The life of one headset connection: the handshake on the control socket, the negotiation of the
// stream, the stream socket, the ten worker threads, the running state and the shutdown. It runs on
// the connection thread that the handshake loop starts once a client's control socket is open.

#include <cstdint>
#include <memory>
#include <string>

#include "orvo/common/connection_result.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/lifecycle.hpp"
#include "orvo/sockets/control_socket.hpp"

namespace orvo_server_core {

// Under the session's read lock: the client list has the host name, Streaming.
bool is_streaming(const std::string& hostname);

bool is_loopback(const orvo_net::IpAddress& address);

// Runs the pipeline, logs its failure, then sets the client Disconnected (or removes it when its
// removal was asked for meanwhile). The handshake loop relies on that last step.
void connection_thread(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                       orvo_sockets::ProtoControlSocket control_socket, std::string hostname,
                       orvo_net::IpAddress client_ip);

// Success also covers a handshake that stops early without an error (client in standby, another
// protocol, nothing received in time).
orvo::ConnectionResult<void> connection_pipeline(std::shared_ptr<ConnectionContext> context,
                                                 std::shared_ptr<const Lifecycle> lifecycle,
                                                 orvo_sockets::ProtoControlSocket control_socket,
                                                 const std::string& hostname, orvo_net::IpAddress client_ip);

}  // namespace orvo_server_core
