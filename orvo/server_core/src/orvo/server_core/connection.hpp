#pragma once

// The life of one headset connection: the handshake on the control socket, the negotiation of the
// stream, the stream socket, the ten worker threads, the running state and the shutdown. It runs on
// the connection thread that the handshake loop starts once a client's control socket is open.
//
// A connection keeps its own state (`Connection`): its workers ask it, not the session, whether
// the headset still streams, and it carries the signal that ends the connection. The session stays
// the record of each client's state (Connecting, Streaming, Disconnecting, Disconnected), written
// in short holds of its lock; nothing waits on the network while holding it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvo/common/connection_result.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/lifecycle.hpp"
#include "orvo/sockets/control_socket.hpp"

namespace orvo_server_io {
class ServerSessionManager;
}

namespace orvo_server_core {

// One connection's own state: Starting while the pipeline sets it up, Streaming, then Ending; and
// its disconnect signal, which any worker raises and the pipeline waits for.
class Connection {
 public:
  explicit Connection(std::string hostname);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& hostname() const { return hostname_; }

  // Every worker's test: waits while the connection starts, then true until it ends.
  bool streaming() const;
  // Pauses up to `duration`; false when the connection ended before or meanwhile.
  bool pause(std::chrono::nanoseconds duration) const;

  void start_streaming();
  // Ends the connection: every worker's test turns false and every pause returns.
  void end();

  // The disconnect signal: one raise is enough, later ones change nothing.
  void request_disconnect();
  void wait_for_disconnect() const;
  bool disconnect_requested() const;

 private:
  enum class State : std::uint8_t { Starting, Streaming, Ending };

  std::string hostname_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::Starting;
  bool disconnect_ = false;
};

// The test over the session: the client list has the host name, Streaming.
bool is_streaming(const std::string& hostname);

// Claims the client's entry for a new connection, before its connection thread starts: only an
// entry that is Disconnected can be claimed, and it becomes Connecting with the address at once, so
// no later step or pass of the handshake loop reaches the same headset again. The id names the
// connection from then on; the connection changes the entry (its display name, Streaming,
// Disconnecting, and Disconnected or removed at its end) only while the entry is still its own, so
// the end of one connection never ends another that the entry belongs to by then. Nothing when the
// entry is missing or not Disconnected, or when the server core no longer runs (a connect that was
// under way when the stop began claims nothing once the stop has marked the clients).
std::optional<std::uint64_t> claim_client(const std::string& hostname, const orvo_net::IpAddress& address,
                                          const Lifecycle& lifecycle);
// The same within a hold of SESSION_MANAGER's write lock that the caller keeps (`session` is what it
// holds), so that other changes of the entry go together with the claim.
std::optional<std::uint64_t> claim_client(orvo_server_io::ServerSessionManager& session,
                                          const std::string& hostname, const orvo_net::IpAddress& address,
                                          const Lifecycle& lifecycle);

bool is_loopback(const orvo_net::IpAddress& address);

// Runs the pipeline of the connection `claim` names, logs its failure, then, while the entry is
// still its own, sets the client Disconnected (or removes it when its removal was asked for
// meanwhile). The handshake loop relies on that last step.
void connection_thread(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                       orvo_sockets::ProtoControlSocket control_socket, std::string hostname,
                       orvo_net::IpAddress client_ip, std::uint64_t claim);

// Success also covers a handshake that stops early without an error (client in standby, another
// protocol, nothing received in time, a peer that closed at once).
orvo::ConnectionResult<void> connection_pipeline(std::shared_ptr<ConnectionContext> context,
                                                 std::shared_ptr<const Lifecycle> lifecycle,
                                                 orvo_sockets::ProtoControlSocket control_socket,
                                                 const std::string& hostname, orvo_net::IpAddress client_ip,
                                                 std::uint64_t claim);

}  // namespace orvo_server_core
